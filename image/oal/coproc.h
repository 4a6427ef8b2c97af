// Coprocessor-context hooks of the kernel's thread switch (the iWMMXt registers).
#pragma once
#include "oal/cache.h"
#include "oal_types.h"

// Private save record for the thread the trace extension watches: while that thread is
// switched out its registers live here, so the trace IOCTLs can read and change them.
struct OAL_COPROC_SAVE_AREA {
    LPBYTE owner;   // the kernel's area of the thread whose context this holds, or NULL
    DWORD thread;   // that thread's id
    BYTE context[WMMX_CONTEXT_SIZE];
};

extern "C" {
extern OAL_COPROC_SAVE_AREA OALCoProcSaveArea;
void OEMCoProcInit(LPBYTE area);
void OEMCoProcSave(LPBYTE area);
void OEMCoProcRestore(LPBYTE area);
}
