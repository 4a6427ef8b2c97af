// The board's IOCTL table as the common OAL library's dispatcher walks it.
#pragma once
#include "oal_types.h"

using PFN_IOCTL_HANDLER = BOOL (*)(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);

struct IOCTL_TABLE_ENTRY {
    DWORD code;
    DWORD flags;  // bit 0: call outside the dispatcher's critical section
    PFN_IOCTL_HANDLER pfnHandler;
};
static_assert(sizeof(IOCTL_TABLE_ENTRY) == 12);

inline constexpr DWORD IOCTL_HAL_POSTINIT = 0x010100B4;

extern "C" const IOCTL_TABLE_ENTRY g_oalIoCtlTable[];
