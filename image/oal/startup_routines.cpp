// The start-up memory map and the routines that live beside the reset entry: the MMU-off
// L2 check, the highest pending GPIO edge, count-leading-zeros and the main-ID read. The
// command-line word is in the start-up file itself (startup.S, startup_host.cpp).
#include "hal/hal.h"
#include "oal/startup.h"

extern "C" {

// Row 0's physical base is patched by StartUp to the megabyte the image runs in.
constinit ADDRESS_TABLE_ROW OEMAddressTable[kAddressTableRows] = {
    {0x80000000, 0x00000000, 439},  // DRAM: BSP_ARGS, image, main memory, high region
    {0x9B700000, 0x88000000, 64},
    {0x9F700000, 0x8FF00000, 1},    // board logic (CPLD)
    {0x9F800000, 0xB0000000, 1},    // DRAM controller
    {0x9F900000, 0xC0400000, 1},
    {0x9FA00000, 0xC0800000, 1},    // MFU Ethernet controller
    {0x9FB00000, 0xD1000000, 1},    // on-chip SRAM
    {0x9FC00000, 0xD1200000, 1},
    {0x9FD00000, 0xD4000000, 3},    // SoC peripherals 0xD4000000-0xD42FFFFF
    {0, 0, 0},
};

// Runs with the MMU off: the boot-arguments page is read at physical 0.
DWORD OALArgsCheckL2Enable() {
    if (hal::read32(0x0C) != 0x53475241 || hal::read16(0x10) != 1 || hal::read16(0x12) != 26 ||
        hal::read32(0x14) != 4096)
        return 0;
    return hal::read32(0x7C);
}

int OALFindHighestGpioEdge(DWORD* bankBase, DWORD* mask) {
    // Edge-detect status per bank through the fixed uncached view of the GPIO block.
    constexpr DWORD kBankBase[4] = {0xBFD19000, 0xBFD19004, 0xBFD19008, 0xBFD19100};
    constexpr DWORD kStatus = 0x48;
    for (int bank = 3; bank >= 0; --bank) {
        const DWORD status = hal::read32(kBankBase[bank] + kStatus);
        if (status == 0) continue;
        const DWORD bit = 31 - hal::countLeadingZeros(status);
        *bankBase = kBankBase[bank];
        *mask = 1u << bit;
        hal::write32(kBankBase[bank] + kStatus, *mask);  // acknowledge only this edge
        return bank * 32 + static_cast<int>(bit);
    }
    *bankBase = kBankBase[0];
    *mask = 0;
    hal::write32(kBankBase[0] + kStatus, 0);
    return -1;
}

DWORD OALCountLeadingZeros(DWORD x) { return hal::countLeadingZeros(x); }

DWORD OALReadMainId() { return hal::cp15Read<0, 0, 0, 0>(); }

}  // extern "C"
