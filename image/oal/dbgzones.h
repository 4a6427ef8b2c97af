// The image's log-zone record and its zone bits.
#pragma once
#include "oal_types.h"

// The layout is fixed: 32 two-byte characters for the name and for each of sixteen zone names make
// 17 * 64 bytes, and the mask adds 4, 1092 in all.
struct DBGPARAM {
    WCHAR lpszName[32];
    WCHAR rglpszZones[16][32];
    ULONG ulZoneMask;
};
static_assert(sizeof(DBGPARAM) == 17 * 64 + 4);

inline constexpr ULONG ZONE_BIT_ERROR = 0x0001;
inline constexpr ULONG ZONE_BIT_WARNING = 0x0002;
inline constexpr ULONG ZONE_BIT_FUNCTION = 0x0004;
inline constexpr ULONG ZONE_BIT_INFO = 0x0008;
inline constexpr ULONG ZONE_BIT_ARGS = 0x0010;
inline constexpr ULONG ZONE_BIT_CACHE = 0x0020;
inline constexpr ULONG ZONE_BIT_RTC = 0x0040;
inline constexpr ULONG ZONE_BIT_POWER = 0x0080;
inline constexpr ULONG ZONE_BIT_PCI = 0x0100;
inline constexpr ULONG ZONE_BIT_MEMORY = 0x0200;
inline constexpr ULONG ZONE_BIT_IO = 0x0400;
inline constexpr ULONG ZONE_BIT_TIMER = 0x0800;
inline constexpr ULONG ZONE_BIT_IOCTL = 0x1000;
inline constexpr ULONG ZONE_BIT_FLASH = 0x2000;
inline constexpr ULONG ZONE_BIT_INTR = 0x4000;
inline constexpr ULONG ZONE_BIT_VERBOSE = 0x8000;

extern "C" DBGPARAM dpCurSettings;

// Needs every bit passed, not just one: with a mask of 0x0001, asking for ERROR and WARNING
// together (0x0003) gives false.
inline bool zoneOn(ULONG bits) { return (dpCurSettings.ulZoneMask & bits) == bits; }
