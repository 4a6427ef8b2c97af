// Boot-loader stand-in: leaves what the board's loader leaves before it starts the image
// (the BSP_ARGS page at physical 0, the boot command line), then enters StartUp at the load
// address with r1 = the command line's physical address (0 when there is none).
// The page is written by this file's own code, never by the image's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/loader_nand.h"

namespace sim {

struct LoaderOptions {
    std::optional<std::vector<uint8_t>> bspArgs;  // a 4096-byte page given by the user
    std::optional<std::string> cmdline;
    // The settings script at BSP_ARGS +0x800 (at most 2048 bytes, NUL-filled behind a shorter
    // text). Without one, a factory page gets the export of the monitor's built-in settings
    // at their defaults and a given page keeps its own.
    std::optional<std::string> script;
    uint32_t cmdlinePa = 0x000FF000;
    uint32_t loadPa = 0x00001000;
    LoaderNandSettings nand;  // the NAND as the loader leaves it
};

void writeFactoryArgs(uint8_t* page);
void loadAndEnter(Board& b, const LoaderOptions& o);

}  // namespace sim
