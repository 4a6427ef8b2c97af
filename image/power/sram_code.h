// Routines the power code runs from on-chip SRAM (deep idle and the two routines it calls,
// the last step of suspend) are copied there from the image at run time, through the SRAM's
// uncached mapping. The host twins of the SRAM routines check a copy before they run it.
#pragma once
#include <cstdint>

#include "oal_types.h"

// The first byte of a routine's code.
template <class F>
const volatile BYTE* CodeOf(F* routine) {
    return reinterpret_cast<const volatile BYTE*>(reinterpret_cast<uintptr_t>(routine));
}

// Copies a routine's code into SRAM byte by byte: one volatile store per byte, in order, none
// merged into a wider access.
inline void CopyCodeToSram(DWORD dstVa, const volatile BYTE* code, DWORD bytes) {
    volatile BYTE* d = reinterpret_cast<volatile BYTE*>(static_cast<uintptr_t>(dstVa));
    for (DWORD i = 0; i < bytes; ++i) d[i] = code[i];
}

// The SRAM at `va` holds the routine's first `bytes` bytes: false for a wrong address, a
// short copy or a stale one, which the board would crash on.
inline bool SramHoldsCode(DWORD va, const volatile BYTE* code, DWORD bytes) {
    const volatile BYTE* copy = reinterpret_cast<const volatile BYTE*>(static_cast<uintptr_t>(va));
    for (DWORD i = 0; i < bytes; ++i)
        if (copy[i] != code[i]) return false;
    return true;
}
