// Byte copies and fills of the image's own memory (flash buffers, records, save areas):
// byte by byte, so a region may start and end at any alignment. The regions of a copy do
// not overlap.
#pragma once
#include "oal_types.h"

inline void CopyBytes(void* to, const void* from, DWORD n) {
    BYTE* d = static_cast<BYTE*>(to);
    const BYTE* s = static_cast<const BYTE*>(from);
    for (DWORD i = 0; i < n; ++i) d[i] = s[i];
}

inline void FillBytes(void* to, BYTE value, DWORD n) {
    BYTE* d = static_cast<BYTE*>(to);
    for (DWORD i = 0; i < n; ++i) d[i] = value;
}
