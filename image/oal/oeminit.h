// Board initialisation and the other start-up entries of the kernel.
#pragma once
#include "oal_types.h"

extern "C" {
extern const DWORD gpdwHPM_BASE;
void OEMInit();
BOOL OEMGetExtensionDRAM(LPDWORD start, LPDWORD length);
}
