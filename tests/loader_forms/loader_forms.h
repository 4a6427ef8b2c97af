// The boot loader's own forms of the services the monitor's words call, which the tests of
// the words' real paths link in place of the kernel image's fixed answers (as the kernel
// stand-in plays the kernel): the volume query answers the volume of the last successful
// mount of that device, a jump ends the run naming its address, raw flash writes and sector
// reads go to the NAND chip model, and the TIM, the saved boot arguments, the menu and the
// Ethernet set-up are kept where a test can look at them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "oal_types.h"

namespace loader {

struct TimStore {
    bool present = false;           // LoadTim finds a TIM
    std::vector<uint8_t> packages;  // {id, size, data} records back to back
};

struct Record {
    std::vector<std::string> calls;  // every service call, in order, with its arguments
    std::vector<uint8_t> savedArgs;  // the page SaveBspArgs saved last
    TimStore tim;
    uint64_t flashPages = 0, flashErases = 0;  // pages programmed and blocks erased by FlashWriteBlocks
};

Record& record();
void reset();  // a fresh record (every fixture starts with one)

// A TIM package {id, size, data} appended to the TIM store.
void addPackage(uint32_t id, const std::vector<uint8_t>& data);

}  // namespace loader
