// The image's segment in this process: the image libraries' code, data and bss, linked at
// the image's board address (virtual 0x80001000, cmake/host-image.ld). A pristine copy is
// taken when the process starts, before any image code runs; a cold boot writes it into
// simulated DRAM at the load address and the board maps that DRAM over the segment, so the
// image's statics sit at their board addresses and every cold boot starts from fresh ones.
// The rest of the kernel window (0x80000000-0xBFFFFFFF) is reserved at start too, so no
// library or allocation of the process lands where the board maps its rows.
#pragma once
#include <cstdint>

namespace sim {

inline constexpr uint32_t kImageVa = 0x80001000;        // where the image is linked
inline constexpr uint32_t kImageMegabyteVa = 0x80000000; // the first megabyte that holds it
inline constexpr uint32_t kImageLoadOffset = 0x1000;    // its offset within that megabyte
inline constexpr uint32_t kMegabyte = 0x00100000;
inline constexpr uint32_t kWindowVa = 0x80000000;       // the kernel's static mappings
inline constexpr uint32_t kWindowBytes = 0x40000000;

uint32_t imageBytes();      // size of the segment (page-rounded)
uint32_t imageMegabytes();  // the megabytes from kImageMegabyteVa that hold it (1 or more)
// Writes the pristine segment to dst (imageBytes() bytes). Where dst is the machine's DRAM,
// a zero page of the segment that lands on a page of the memory file never written is not
// written either (it reads zero as it is).
void copyPristineImage(uint8_t* dst);
// The same into memory file fd at fdOffset (mapped at dst); fd -1: every page written.
void copyPristineImage(uint8_t* dst, int fd, uint64_t fdOffset);
// Maps a memory file from `fdOffset` over the image's megabytes, readable, writable and
// executable (the image's code runs from there).
void mapImageMegabytes(int fd, uint32_t fdOffset);
// The memory file mapped over the image's megabytes now (-1: none, private memory there).
int imageMemoryFile();
// Fresh statics without a board: the image's megabytes become private memory holding the
// pristine segment (tests that call image functions directly start from it): a private
// mapping of a memory file that holds it, whose pages are copied only when written.
void reloadImageInPlace();

}  // namespace sim
