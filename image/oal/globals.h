// The board's OEMGLOBAL instance and the kernel's NKGLOBAL as handed to OEMInitGlobals.
#pragma once
#include "nkglobal.h"
#include "oemglobal.h"

extern "C" {
extern OEMGLOBAL g_OEMGlobal;
extern NKGLOBAL* g_pNKGlobal;
OEMGLOBAL* OEMInitGlobals(NKGLOBAL* nk);
}
