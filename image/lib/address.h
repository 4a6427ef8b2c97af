// The address of an object or a routine as a 32-bit word: what the board's registers, the
// records the image hands on (descriptors, save areas, callback tables) and its log lines
// carry. On the board a pointer is that word.
#pragma once
#include <cstdint>

#include "oal_types.h"

template <class T>
DWORD AddressOf(T* p) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p));
}
