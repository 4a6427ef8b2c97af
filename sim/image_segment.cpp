#include "sim/image_segment.h"

#include "sim/machine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" char __kimage_start[];
extern "C" char __kimage_end[];

namespace sim {
namespace {

// Never destroyed: the reload at exit below runs after the process's static objects went.
std::vector<uint8_t>& pristine() {
    static std::vector<uint8_t>* bytes = new std::vector<uint8_t>;
    return *bytes;
}

uint32_t startVa() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__kimage_start)); }
uint32_t endVa() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__kimage_end)); }

// The segment holds the redzones AddressSanitizer puts around the image's globals: copy it
// with a loop the sanitizer does not instrument, a word at a time (the segment starts and
// ends on page boundaries).
__attribute__((no_sanitize("address"))) void rawCopy(volatile uint8_t* dst, const volatile uint8_t* src, uint32_t n) {
    uint32_t i = 0;
    if ((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) % 4 == 0) {
        auto* d = reinterpret_cast<volatile uint32_t*>(dst);
        auto* s = reinterpret_cast<const volatile uint32_t*>(src);
        for (; i + 4 <= n; i += 4) d[i / 4] = s[i / 4];
    }
    for (; i < n; ++i) dst[i] = src[i];
}

void reserve(uint32_t va, uint32_t bytes) {
    if (bytes == 0) return;
    void* at = reinterpret_cast<void*>(static_cast<uintptr_t>(va));
    void* m = mmap(at, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (m != at) {
        std::fprintf(stderr, "simulated board: the kernel window at 0x%08x (+0x%x) is not free in this process\n", va,
                     bytes);
        std::abort();
    }
}

// Before main and before any image code: keep the pristine bytes, reserve the window.
__attribute__((constructor(101))) void takeImage() {
    // The image may span a few megabytes (an instrumented build is larger), but stays well
    // inside DRAM's first row.
    constexpr uint32_t kMostVa = kImageMegabyteVa + 16 * kMegabyte;
    if (startVa() != kImageVa || endVa() < startVa() || endVa() > kMostVa) {
        std::fprintf(stderr, "simulated board: the image segment lies at 0x%08x-0x%08x, not in 0x%08x-0x%08x\n",
                     startVa(), endVa(), kImageVa, kMostVa);
        std::abort();
    }
    pristine().resize(endVa() - startVa());
    rawCopy(pristine().data(), reinterpret_cast<const volatile uint8_t*>(__kimage_start), endVa() - startVa());
    reserve(kWindowVa, kImageVa - kWindowVa);
    reserve(endVa(), kWindowVa + kWindowBytes - endVa());
}

// At exit the sanitizers' module destructors of the image libraries (and the descriptors of
// the image's globals they unregister) run from the segment, which may then be simulated
// DRAM that a power loss emptied: the pristine segment goes back first. Destructors of a
// lower priority run later, and the sanitizers' run at 99. Without the sanitizers nothing of
// the image runs at exit.
__attribute__((destructor(101))) void restoreImage() {
#if defined(__SANITIZE_ADDRESS__)
    if (!pristine().empty()) reloadImageInPlace();
#endif
}

}  // namespace

uint32_t imageBytes() { return static_cast<uint32_t>(pristine().size()); }

uint32_t imageMegabytes() { return (kImageLoadOffset + imageBytes() + kMegabyte - 1) / kMegabyte; }

namespace {
// Maps the pages of [p, p + n) in one call instead of a fault per page on first touch (the
// image's pages are all touched at once: the copy, then its code and statics). A kernel that
// does not know the advice leaves the faults to happen.
void populate(void* p, uint32_t n) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4095);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n + 4095) & ~uintptr_t(4095);
    (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)n;
#endif
}
}  // namespace

namespace {
constexpr uint32_t kPage = 4096;

// Pages of the pristine segment that hold only zeros (its bss and zero-filled tables): a
// page of a memory file that was never written reads zero already.
const std::vector<bool>& zeroPages() {
    static const std::vector<bool> zero = [] {
        const std::vector<uint8_t>& p = pristine();
        std::vector<bool> z((p.size() + kPage - 1) / kPage);
        for (size_t i = 0; i < z.size(); ++i) {
            const size_t at = i * kPage, n = std::min<size_t>(kPage, p.size() - at);
            z[i] = std::all_of(p.begin() + at, p.begin() + at + n, [](uint8_t b) { return b == 0; });
        }
        return z;
    }();
    return zero;
}

// Whether [off, off + n) of the memory file holds no page at all (a hole reads zero).
bool hole(int fd, uint64_t off, uint64_t n) {
    const off_t data = lseek(fd, static_cast<off_t>(off), SEEK_DATA);
    return data < 0 || static_cast<uint64_t>(data) >= off + n;
}
}  // namespace

void copyPristineImage(uint8_t* dst, int fd, uint64_t fdOffset) {
    const std::vector<uint8_t>& p = pristine();
    const std::vector<bool>& zero = zeroPages();
    // Runs of pages that must be written (their pages mapped in one call), and zero pages
    // that land on a hole of the file, which are left as they are.
    const bool known = fd >= 0 && fdOffset % kPage == 0 && reinterpret_cast<uintptr_t>(dst) % kPage == 0;
    size_t i = 0;
    while (i < zero.size()) {
        const size_t at = i * kPage;
        if (known && zero[i] && hole(fd, fdOffset + at, kPage)) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < zero.size() && !(known && zero[j] && hole(fd, fdOffset + j * kPage, kPage))) ++j;
        const size_t end = std::min(p.size(), j * kPage);
        populate(dst + at, static_cast<uint32_t>(end - at));
        std::memcpy(dst + at, p.data() + at, end - at);
        i = j;
    }
}

void copyPristineImage(uint8_t* dst) {
    if (haveMachine()) {
        const Memory& dram = machine().dram;
        if (dst >= dram.host() && dst + imageBytes() <= dram.host() + dram.bytes())
            return copyPristineImage(dst, dram.fd(), static_cast<uint64_t>(dst - dram.host()));
    }
    copyPristineImage(dst, -1, 0);
}

namespace {
int g_imageFile = -1;
}

int imageMemoryFile() { return g_imageFile; }

void mapImageMegabytes(int fd, uint32_t fdOffset) {
    void* at = reinterpret_cast<void*>(static_cast<uintptr_t>(kImageMegabyteVa));
    void* m = mmap(at, imageMegabytes() * kMegabyte, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_SHARED | MAP_FIXED, fd,
                   fdOffset);
    if (m != at) throw std::runtime_error("mapping DRAM over the image's megabytes");
    g_imageFile = fd;
}

namespace {
// The image's megabytes as the process started, in a memory file of their own (the segment at
// its offset in the first megabyte, zeros around it): mapped privately, a reload shares its
// pages until the image writes one, instead of copying the whole segment.
int pristineFile() {
    static const int fd = [] {
        const int f = memfd_create("kimage", 0);
        const std::vector<uint8_t>& p = pristine();
        if (f < 0 || ftruncate(f, static_cast<off_t>(imageMegabytes()) * kMegabyte) != 0 ||
            pwrite(f, p.data(), p.size(), kImageLoadOffset) != static_cast<ssize_t>(p.size()))
            throw std::runtime_error("memory file of the pristine image");
        return f;
    }();
    return fd;
}
}  // namespace

void reloadImageInPlace() {
    void* at = reinterpret_cast<void*>(static_cast<uintptr_t>(kImageMegabyteVa));
    void* m = mmap(at, imageMegabytes() * kMegabyte, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_FIXED,
                   pristineFile(), 0);
    if (m != at) throw std::runtime_error("mapping fresh memory over the image's megabytes");
    g_imageFile = -1;
}

}  // namespace sim
