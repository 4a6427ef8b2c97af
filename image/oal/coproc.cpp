#include "oal/coproc.h"

#include "lib/bytes.h"
#include "nkservices.h"
#include "oal/xscdbg.h"

namespace {
void copyContext(LPBYTE dst, const BYTE* src) { CopyBytes(dst, src, WMMX_CONTEXT_SIZE); }
}  // namespace

extern "C" {

OAL_COPROC_SAVE_AREA OALCoProcSaveArea;

void OEMCoProcInit(LPBYTE area) { FillBytes(area, 0, WMMX_CONTEXT_SIZE); }

void OEMCoProcSave(LPBYTE area) {
    const DWORD current = OALKDataPage()[KDATA_CURTHREAD];
    if (current != g_TraceWatchedThread) {
        WMMX_SaveContext(area);
        return;
    }
    OAL_COPROC_SAVE_AREA& s = OALCoProcSaveArea;
    if (s.owner != area) {
        // The watched thread changed while another thread's context sits here: hand that
        // context back to its owner's area before the slot changes hands, and start the slot
        // from this thread's own area (a save with no register changes keeps it as it was).
        if (s.owner) copyContext(s.owner, s.context);
        copyContext(s.context, area);
    }
    XSCDBG_StopTrace(0);
    s.thread = current;
    s.owner = area;
    WMMX_SaveContext(s.context);
}

void OEMCoProcRestore(LPBYTE area) {
    OAL_COPROC_SAVE_AREA& s = OALCoProcSaveArea;
    if (area == nullptr || area != s.owner) {
        WMMX_RestoreContext(area);
        return;
    }
    WMMX_RestoreContext(s.context);
    if (g_TraceWatchedThread == 0xFFFFFFFF) {
        // No longer watched: the thread's own area takes the context back, so a later save
        // that finds no register change leaves a current context there.
        copyContext(area, s.context);
        s.owner = nullptr;
    } else {
        XSCDBG_StartTrace(0);
    }
}

}  // extern "C"
