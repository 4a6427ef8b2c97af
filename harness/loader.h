// Boot-loader stand-in: leaves what the board's loader leaves before it starts the image
// (the BSP_ARGS page at physical 0, the boot command line, the clocks and core voltage of
// the operating point the page reports), copies the image into DRAM at
// its load address (a fresh copy at every cold boot: the image's statics start anew), then
// enters StartUp there with r1 = the command line's physical address (0 when there is none).
// The page is written by this file's own code, never by the image's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "harness/loader_nand.h"
#include "sim/machine.h"

namespace sim {

struct LoaderOptions {
    std::optional<std::vector<uint8_t>> bspArgs;  // a 4096-byte page given by the user
    std::optional<std::string> cmdline;
    // The settings script at BSP_ARGS +0x800 (at most 2048 bytes, NUL-filled behind a shorter
    // text). Without one, a factory page gets the export of the monitor's built-in settings
    // at their defaults and a given page keeps its own.
    std::optional<std::string> script;
    uint32_t cmdlinePa = 0x00F00000;  // the loader's own buffer, well past the image
    uint32_t loadPa = 0x00001000;     // 0x1000 past a megabyte boundary: the image runs at 0x80001000
    LoaderNandSettings nand;          // the NAND as the loader leaves it
    // On a chip the loader provisions: the MBR, the boot section and an empty NandDisk
    // (harness/loader_fat.h).
    bool bootVolume = true;
    // The operating point (0-5) the loader runs at a power-up after a suspend before it looks
    // at the resume record (default: none, the core stays at its reset clock).
    std::optional<uint32_t> resumeOp;
};

// What the loader found in the resume record at physical 0 (and the save area it names).
struct ResumeCheck {
    bool resume = false;
    std::string why;  // why not, when not
    uint32_t entryPa = 0, areaPa = 0;
};
// The loader's own checks, as the board's loader makes them with the MMU off: the
// signature, the save area inside DRAM with its word count, its own address in its address
// word, and its checksum.
ResumeCheck checkResumeRecord(const Board& b, const LoaderOptions& o);

// What the loader stand-in did at its starts: resumes (the resume entry was called),
// refusals (the resume entry answered 1), cold starts, and the last decision in words.
struct LoaderStats {
    uint64_t resumes = 0, refusals = 0, coldStarts = 0;
    std::string lastDecision;
};
LoaderStats& loaderStats();

// The loader at a power-up after a suspend (the board logic's wake): it times its waits with
// the OS timers, runs LoaderOptions::resumeOp, checks the record and calls the resume entry;
// a refused resume or a bad record makes it start the image cold (a fresh kernel).

void writeFactoryArgs(uint8_t* page);
// Refuses (std::invalid_argument) a load address the image cannot run from, a command line
// outside DRAM or over the image.
void checkLoaderOptions(const Machine& m, const LoaderOptions& o);
// The loader's start after a reset or a power-up: a valid resume record resumes the image,
// anything else loads it afresh and enters StartUp.
void loadAndEnter(Board& b, const LoaderOptions& o);
void loaderPowerOn(Board& b, const LoaderOptions& o);
// The clocks and core supply of the operating point the page reports (ipmCurrentOP), set
// through the power units' registers and the PMIC's, as the loader does before it starts
// the image.
void loaderOperatingPoint(Board& b, const uint8_t* bspArgs);

}  // namespace sim
