#include "soc/cpuid.h"

#include "hal/hal.h"
#include "nkservices.h"
#include "soc/regctx.h"
#include "soc/rtctx.h"
#include "soc/soc_log.h"

namespace {
struct CpuKind {
    DWORD chip;
    DWORD mainId;  // low 16 bits of the main ID; 0x8400 is accepted with every chip
};
constexpr CpuKind kKinds[] = {{0xA0C910, 0x9263}, {0xA0A168, 0x9265}, {0xA1A168, 0x9265}, {0xB0A168, 0x9265}};
}  // namespace

extern "C" DWORD PXA_ReadCpuMainId() { return hal::cp15Read<0, 0, 0, 0>(); }

extern "C" DWORD PXA_GetCpuId() {
    // Before the register context is filled the block is looked up directly (its address
    // would otherwise read as 0).
    DWORD ciu = g_OALRegCtx.PXA_CPU_REGISTER_MAP;
    if (ciu == 0) ciu = RTCTX_GetUserRegister(RTCTX_CIU, 0);
    const DWORD chip = ciu ? hal::read32(ciu) : 0;
    const DWORD mainId = PXA_ReadCpuMainId();
    const DWORD m = mainId & 0xFFFF;
    for (DWORD k = 0; k < sizeof kKinds / sizeof kKinds[0]; ++k)
        if (chip == kKinds[k].chip && (m == kKinds[k].mainId || m == 0x8400)) return k;
    PXA_LogErrorAt(u"SOC\\pxa168_dvzr_v1\\OAL\\MISC\\cpuid.c", 71);
    NKDbgPrintfW(u"Unsupported CPU ID:0x%x, 0x%x\r\n", chip, mainId);
    return PXA_CPU_UNSUPPORTED;
}
