// provisional: stand-ins for the idle step and the idle profiler (see provisional.h). They
// are weak, so the real definitions take their place as soon as they are linked in.
#include "power/provisional.h"

#include "hal/hal.h"

extern "C" {

// provisional: the idle step without low-power levels: a plain wait for interrupt.
__attribute__((weak)) void OALCpuIdle() { hal::waitForInterrupt(); }

// provisional: no idle-profiler window runs yet.
__attribute__((weak)) DWORD IPM_SuspendIdleProfiler() { return 0; }
__attribute__((weak)) DWORD IPM_ResetIdleProfiler() { return 0; }
__attribute__((weak)) DWORD IPM_WindowDone() { return 0; }

// provisional: power profiling records nothing yet.
__attribute__((weak)) void OALProfIdleDone(DWORD) {}

}  // extern "C"
