// IOCTL handlers of power management: IPM commands (0x01013E84) and the power-profiling
// snapshot and reset (0x01013EF8).
#pragma once
#include "oal_ioctl.h"  // IOCTL_IPM_COMMAND, IOCTL_PROF_SYSTEM
#include "oal_types.h"

extern "C" {
BOOL OALIOCtlIPM(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlSystemProf(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
}
