// Building blocks for the static vocabulary tables: compile-time name cells and entries.
// A table is a constinit array of ForthEntry ending with ForthEnd(), e.g.
//   constexpr ForthName kEpsm{"EPSM"};
//   constinit ForthEntry g_Table[] = {ForthVar(kEpsm, 0), ForthEnd()};
// Names of more than four characters keep their cells in the ForthName object, which must
// therefore have static storage (a namespace-scope constexpr object).
#pragma once
#include <cstddef>

#include "monitor/forth.h"

template <size_t L>
struct ForthName {
    static_assert(L >= 2 && L <= 33, "a name has 1 to 32 characters");
    static constexpr DWORD count = static_cast<DWORD>((L - 1 + 3) / 4);
    DWORD c[count];
    consteval ForthName(const char (&s)[L]) : c{} {
        for (size_t i = 0; i < count; ++i) {
            DWORD v = 0;
            for (size_t k = 0; k < 4; ++k) {
                size_t at = 4 * i + k;
                v = v << 8 | (at < L - 1 ? DWORD(BYTE(s[at])) : 0x20u);
            }
            c[i] = v;
        }
    }
};

template <size_t L>
constexpr ForthWord ForthNameWord(const ForthName<L>& n) {
    if constexpr (ForthName<L>::count == 1) {
        return ForthWord{.u = n.c[0]};
    } else {
        return ForthWord{.cells = n.c};
    }
}

template <size_t L>
constexpr ForthEntry ForthVar(const ForthName<L>& n, DWORD value) {
    return ForthEntry{ForthTag(ForthName<L>::count, FORTH_VAR), ForthNameWord(n), ForthWord{.u = value}};
}
template <size_t L>
constexpr ForthEntry ForthConst(const ForthName<L>& n, DWORD value) {
    return ForthEntry{ForthTag(ForthName<L>::count, FORTH_CNST), ForthNameWord(n), ForthWord{.u = value}};
}
// A '_' constant holding the address of a text buffer.
template <size_t L>
constexpr ForthEntry ForthTextConst(const ForthName<L>& n, const char* text) {
    return ForthEntry{ForthTag(ForthName<L>::count, FORTH_CNST), ForthNameWord(n), ForthWord{.text = text}};
}
template <size_t L>
constexpr ForthEntry ForthCode(const ForthName<L>& n, ForthHandler handler, DWORD flags = 0) {
    return ForthEntry{ForthTag(ForthName<L>::count, FORTH_CODE, flags), ForthNameWord(n), ForthWord{.code = handler}};
}
constexpr ForthEntry ForthEnd() { return ForthEntry{FORTH_END_TAG, ForthWord{.u = 0}, ForthWord{.u = 0}}; }
