// The SoC libraries' failure prefix: "ERROR: <source> line <n>: ", then the library's own line.
#pragma once
#include "nkservices.h"

inline void PXA_LogErrorAt(LPCWSTR source, int line) { NKDbgPrintfW(u"ERROR: %s line %d: ", source, line); }
