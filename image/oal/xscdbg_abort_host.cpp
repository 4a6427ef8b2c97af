// Host twin of xscdbg_abort.S: the same decisions through the HAL. The kernel stand-in
// takes the data-abort exception by calling the vector's handler, and a handler "returns to
// the interrupted instruction" by returning.
#include "hal/hal.h"
#include "oal/xscdbg.h"

extern "C" void XSCDBG_DataAbortHook() {
    if ((hal::cp15Read<0, 5, 0, 0>() & XSCDBG_FSR_DEBUG_EVENT) != 0 &&
        (hal::cp14Read<0, 10, 0, 0>() & XSCDBG_DCSR_MOE) == XSCDBG_MOE_BUFFER_FULL) {
        XSCDBG_CaptureRecord();
        return;
    }
    // Any other abort, and any other debug event, is the kernel's.
    reinterpret_cast<void (*)()>(static_cast<uintptr_t>(g_XscDbgDesc.prevDataAbort))();
}
