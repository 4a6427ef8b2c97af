// Host twin of startup.S: the same steps in the same order, through the HAL.
#include "hal/hal.h"
#include "nkservices.h"
#include "oal/cache.h"
#include "oal/startup.h"

extern "C" {

// As in startup.S: the image's initialised data, never bss, so that a start-up that clears
// bss after the store cannot lose it.
[[gnu::section(".data")]] DWORD g_CmdLinePA = 0;

void StartUp(DWORD /*r0*/, DWORD r1) {
    // The board's StartUp stores relative to the code it runs from, as the MMU is off; the
    // host runs the image where it was linked, so the plain store is the same word.
    g_CmdLinePA = r1;
    hal::writeCpsrControl(0xD3);  // supervisor mode, IRQ and FIQ masked

    hal::cp15Write<0, 15, 1, 0>(0x3FFF);  // coprocessors 0-13 accessible
    hal::cpWait();
    hal::cp15Write<0, 1, 0, 0>(0x78);     // MMU, caches, alignment checks, prediction off
    hal::cpWait();
    hal::cp15Write<0, 8, 7, 0>(0);        // invalidate both TLBs
    hal::cp15Write<0, 7, 7, 0>(0);        // both caches and the BTB
    hal::cp15Write<0, 7, 10, 4>(0);       // drain the write buffer
    hal::cp15Write<0, 3, 0, 0>(0xFFFFFFFF);  // all domains manager

    hal::write32(0xD405000C, 0x80E50FFF);  // pmum_pocr
    hal::write32(0xD4051024, 0xFFFFFFFF);  // pmum_acgr: all clocks
    hal::write32(0xD4015034, 0x33);        // OS-timer unit clocks on
    hal::write32(0xD4015034, 4);           // unit in reset
    hal::write32(0xD4015034, 0x33);        // reset released

    hal::setStackPointer(0x076E0000);
    OALClearCiuBit4();
    if (OALArgsCheckL2Enable() != 0) OALL2Enable(1, 0);

    // The table is reached at its physical address, relative to where this code runs.
    const DWORD here = hal::executingAddress();
    const DWORD table = static_cast<DWORD>(reinterpret_cast<uintptr_t>(OEMAddressTable)) -
                        static_cast<DWORD>(reinterpret_cast<uintptr_t>(&StartUp)) + here;
    hal::write32(table + 4, here & 0xFFF00000);
    KernelStart(table);
    hal::halt("KernelStart returned");
}

}  // extern "C"
