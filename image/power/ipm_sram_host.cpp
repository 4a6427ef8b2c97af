// Host twin of ipm_sram.S: the deep-idle routine that runs from on-chip SRAM, the drain and
// wait routines it calls through their SRAM addresses, and the call of the SRAM copy.
// The image really copies the routines' bytes into the SRAM model; before running a copy
// the twin checks that the bytes at that SRAM address are the routine it stands for, so a
// wrong address, a short copy or a stale copy stops the run as it would crash the board.
#include "hal/hal.h"
#include "power/ipm_dfm.h"
#include "power/sram_code.h"

namespace {

template <class F>
void checkCopy(DWORD va, F* routine, DWORD bytes, const char* what) {
    if (!SramHoldsCode(va, CodeOf(routine), bytes)) hal::halt(what);
}

void callDrain(DWORD va) {
    checkCopy(va, &OALDrainWriteBuffer, IPM_SRAM_SMALL_BYTES, "deep idle: the SRAM drain routine is not what was copied");
    OALDrainWriteBuffer();
}

void callWait(DWORD va) {
    checkCopy(va, &IPM_DFM_WaitForInterrupt, IPM_SRAM_SMALL_BYTES,
              "deep idle: the SRAM wait routine is not what was copied");
    IPM_DFM_WaitForInterrupt();
}

}  // namespace

extern "C" {

void OALDrainWriteBuffer() { hal::cp15Write<0, 7, 10, 4>(0); }

void IPM_DFM_WaitForInterrupt() {
    hal::cp15Write<0, 7, 10, 4>(0);
    hal::waitForInterrupt();
}

void IPM_DFM_SramIdle(DWORD dmcu1D0, DWORD dmcu1E0, DWORD dmcu7E0, DWORD drain, DWORD swSlpType, DWORD /*slpReqAp*/,
                      DWORD wait, DWORD dmcu120) {
    const DWORD kept1D0 = hal::read32(dmcu1D0);
    const DWORD kept1E0 = hal::read32(dmcu1E0);
    callDrain(drain);
    // DRAM into self-refresh, then wait.
    hal::write32(dmcu7E0, 1);
    hal::write32(swSlpType, 0);
    hal::modify32(dmcu120, 0, 0x01000040);
    hal::write32(dmcu1D0, 0x10000009);
    hal::write32(dmcu1E0, 0);
    callWait(wait);
    // DRAM back.
    hal::write32(swSlpType, 0);
    hal::modify32(dmcu120, 0, 0x0C);
    hal::write32(dmcu1D0, kept1D0);
    hal::write32(dmcu1E0, kept1E0);
    hal::write32(dmcu7E0, 0);
    callDrain(drain);
}

void IPM_DFM_CallSram(DWORD entryVa, const IPM_SRAM_IDLE_ARGS* a) {
    const IPM_SRAM_IDLE_ARGS args = *a;
    checkCopy(entryVa, &IPM_DFM_SramIdle, IPM_SRAM_IDLE_BYTES, "deep idle: the SRAM idle routine is not what was copied");
    IPM_DFM_SramIdle(args.dmcu1D0, args.dmcu1E0, args.dmcu7E0, args.drain, args.swSlpType, args.slpReqAp, args.wait,
                     args.dmcu120);
}

}  // extern "C"
