// The board's OEMGLOBAL instance and the kernel's NKGLOBAL as handed to OEMInitGlobals.
#pragma once
#include "nkglobal.h"
#include "oemglobal.h"

// The board's table and, in the word right after its 75 slots, the table's own address.
// One object, so that nothing the compiler or the linker does can put anything between them.
struct BOARD_OEMGLOBAL : OEMGLOBAL {
    OEMGLOBAL* pSelf;
};
static_assert(sizeof(BOARD_OEMGLOBAL) == sizeof(OEMGLOBAL) + 4, "the address follows the last slot");

extern "C" {
extern BOARD_OEMGLOBAL g_OEMGlobal;
extern NKGLOBAL* g_pNKGlobal;
OEMGLOBAL* OEMInitGlobals(NKGLOBAL* nk);
}
