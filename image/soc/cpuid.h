// CPU identification from the CPU-interface block's chip word and the CP15 main ID.
#pragma once
#include "oal_types.h"

inline constexpr DWORD PXA_CPU_UNSUPPORTED = 4;

extern "C" DWORD PXA_GetCpuId();
extern "C" DWORD PXA_ReadCpuMainId();  // CP15 c0, c0, 0
