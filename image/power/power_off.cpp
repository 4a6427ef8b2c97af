// The kernel's power-off entry: suspend to RAM, and once the board runs again, the operating
// point it had before.
#include "nkservices.h"
#include "power/ipm.h"
#include "power/ipm_dfm.h"
#include "power/suspend.h"
#include "soc/ost.h"

extern "C" {

void OEMPowerOff() {
    OALSuspend();
    // The core runs again at the operating point it had before the suspend. Voltage and
    // frequency move in the order their direction needs, as every other change of the
    // operating point does: the boot loader left the core at a clock of its own, and a
    // supply lowered under a faster clock would fail it.  departure: order by direction
    const IPM_KERNEL_STATE& s = g_IPMKernelState;
    const IPM_OP_INFO& op = g_IPMOPTable[s.dwCurrentOP < IPM_OP_COUNT ? s.dwCurrentOP : 0];
    if (op.coreMHz * 1000000u >= PXA_GetAPClock()) {
        IPM_SetVccMain(op.vccMainMv);
        IPM_DFM_ChangeFreq(&op);
    } else {
        IPM_DFM_ChangeFreq(&op);
        IPM_SetVccMain(op.vccMainMv);
    }
}

}  // extern "C"
