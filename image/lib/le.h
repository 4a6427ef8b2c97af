// Little-endian fields of byte images (on-flash records, the MBR, FAT sectors, spare bytes,
// the loader's pages, records handed to callers), read and written a byte at a time: such a
// field may lie at any offset, and an ARMv5 word load from an unaligned address rotates the
// word instead of reading the field.
#pragma once
#include "oal_types.h"

constexpr WORD LeRead16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

constexpr DWORD LeRead32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

constexpr void LeWrite16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

constexpr void LeWrite32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
