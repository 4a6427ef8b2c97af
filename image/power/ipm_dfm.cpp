// IPM_DFM: PMU set-up, frequency change between operating points, the core supply, the
// idle step and the application processor's wake sources.
//
// Voltage and frequency always move in the safe order: the frequency goes down before the
// voltage, the voltage goes up before the frequency. The frequency-change sequence itself
// runs with DRAM in self-refresh from locked cache lines (ipm_fcs.S); deep idle runs from
// on-chip SRAM (ipm_sram.S). Their host twins do the same steps through the HAL.
#include "power/ipm_dfm.h"

#include "drivers/pmic_lp3972.h"
#include "hal/hal.h"
#include "lib/address.h"
#include "nkservices.h"
#include "oal/bsp_args.h"
#include "oal/globals.h"
#include "soc/regctx.h"
#include "power/ipm.h"
#include "power/ipm_prof.h"
#include "power/sram_code.h"
#include "soc/cpuid.h"
#include "soc/intc.h"
#include "soc/ost.h"
#include "soc/soc_log.h"

namespace {

// Positions handed to PXA_LogErrorAt together with IPM_DFM_SRC. They are fixed values, so they
// stay the same when code here moves.
enum : int { kLineDvfmOff = 274, kLineUnknownFreq = 331 };

constexpr DWORD kCpuKindNew = 3;  // kinds 3 and above: the later chip and core combinations

// The register bases are fetched from g_OALRegCtx at each use, so that context must be filled in
// before a routine here touches the PMU.
DWORD pmum() { return g_OALRegCtx.PXA_PMUM; }
DWORD pmua() { return g_OALRegCtx.PXA_PMUA; }
DWORD icu() { return g_OALRegCtx.PXA_INTRCR; }

// The mode as the boot arguments give it, read through bspArgs() while g_pBSPArgs is still null.
// It is separate from dwIPMMode in the kernel state: the alternative 800 MHz value and the
// wake-source shutdown follow this one, while debug idle, deep idle and the idle frequency drop
// follow the state.
DWORD bootIpmMode() { return g_pBSPArgs ? g_pBSPArgs->ipmMode : bspArgs()->ipmMode; }

IPM_KERNEL_STATE& st() { return g_IPMKernelState; }

// Deep idle's register addresses, mapped uncached on the first deep idle and kept.
constinit DWORD s_deepRegs[6] = {};
// Indices into both s_deepRegs and kDeepRegPa, so the order here and in the address list must stay
// the same.
enum { kDmcu1D0, kDmcu1E0, kDmcu7E0, kDmcu120, kSwSlpType, kSlpReqAp };
constexpr DWORD kDeepRegPa[6] = {0xB00001D0, 0xB00001E0, 0xB00007E0, 0xB0000120, 0xD42828C0, 0xD42828B4};

DWORD va(DWORD pa) { return AddressOf(OALPAtoVA(pa, FALSE)); }

}  // namespace

extern "C" {

// Rows are found by frequency, not by operating point index. Each coreMHz that IPM_DFM_InitOPTable
// assigns needs a row here, or IPM_DFM_ChangeFreq refuses the change.
constinit const IPM_FCS_ROW g_IPMFcsTable[IPM_OP_COUNT] = {
    {156, 0x00004290, 0x00C48001, 0x00097000, 0x90020464},
    {400, 0x40004290, 0x00C48240, 0x00097000, 0x91120464},
    {624, 0x20004290, 0x00C482C0, 0x00097000, 0x90020464},
    {800, 0x40004290, 0x00C082C0, 0x00097000, 0x90020464},
    {1066, 0x40004290, 0x00C082C0, 0x0009EC00, 0x90040664},
    {1200, 0x40004290, 0x00C084C0, 0x000A2800, 0x900C0664},
};
inline constexpr DWORD kCcr800Alt = 0x00C092C0;

// Sources that share a group bit also share one APCR bit, and the group mask lists the AWUCRM bits
// that keep the group on. The tenth row has no AWUCRM bit of its own and is switched by its group
// bit alone.
constinit const IPM_WAKE_SOURCE_DESC g_IPMWakeSources[IPM_WAKE_SOURCE_COUNT] = {
    {0x00002000, 0x01, 0x00800000, 0x00003800}, {0x00001000, 0x01, 0x00800000, 0x00003800},
    {0x00000800, 0x01, 0x00800000, 0x00000000}, {0x00200000, 0x08, 0x00100000, 0x00200000},
    {0x00000100, 0x10, 0x00040000, 0x00060700}, {0x00000200, 0x10, 0x00040000, 0x00060700},
    {0x00000400, 0x10, 0x00040000, 0x00060700}, {0x00020000, 0x10, 0x00040000, 0x00060700},
    {0x00040000, 0x10, 0x00040000, 0x00060700}, {0x00000000, 0x20, 0x00020000, 0x00000000},
    {0x00800000, 0x40, 0x00010000, 0x00C0C000}, {0x00400000, 0x40, 0x00010000, 0x00C0C000},
    {0x00004000, 0x40, 0x00010000, 0x00C0C000}, {0x00008000, 0x40, 0x00010000, 0x00C0C000},
};

// Indexed by idle level. Each deeper level keeps the bits of the one before and adds to them;
// level 0 asks for nothing beyond a plain wait for interrupt.
constinit const DWORD g_IPMLevelApcr[4] = {0, 0x88000000, 0xA8000000, 0xAC000000};

void IPM_DFM_PmuInit() {
    hal::write32(pmum() + PMUM_SUCCR, 0x1FBD0600);
    hal::write32(pmum() + PMUM_GPCR, 0);
    // Wake groups are blocked by set APCR bits. This value leaves 0x00100000 and 0x00040000 clear,
    // which matches the two groups that the AWUCRM value below enables. It also has none of the
    // g_IPMLevelApcr bits set, so IPM_DFM_EnterLPM can clear those after a wake without losing
    // anything set here.
    hal::write32(pmum() + PMUM_APCR, 0x12E3C000);
    hal::write32(pmum() + PMUM_ACGR, 0x007EFFDE);
    // Equals sources 3 to 8 of g_IPMWakeSources switched on: 0x00200000 with group bit 0x08, and
    // 0x00060700 with group bit 0x10, together 0x00260718.
    hal::write32(pmum() + PMUM_AWUCRM, 0x00260718);
    hal::modify32(pmua() + PMUA_CC_AP, 0, PXA_GetCpuId() < kCpuKindNew ? 0x88000000 : 0xA8000300);
    hal::write32(pmua() + PMUA_IMR, 2);
    hal::write32(pmua() + PMUA_ISR, 0);
    hal::write32(pmua() + PMUA_FC_TIMER, 0);
    hal::write32(pmua() + PMUA_IDLE_CFG, 0x00100202);
    hal::modify32(pmum() + PMUM_POCR, 0x80000000, 0);
}

void IPM_DFM_InitOPTable(IPM_OP_INFO* t) {
    struct Row {
        DWORD coreMHz, mv, low, high, clk[5];
    };
    // The supply never falls from one row to the next, which the voltage and frequency ordering
    // relies on. The lowest point has a low threshold of 0 and the highest a high threshold of
    // 100, so utilisation cannot ask for a step off either end.
    static constexpr Row kRows[IPM_OP_COUNT] = {
        {156, 1225, 0, 80, {156, 156, 156, 156, 156}},  {400, 1225, 30, 80, {156, 156, 200, 200, 200}},
        {624, 1325, 50, 90, {156, 156, 312, 312, 156}}, {800, 1325, 60, 90, {156, 312, 400, 400, 200}},
        {1066, 1350, 65, 90, {156, 312, 533, 533, 265}}, {1200, 1450, 70, 100, {156, 312, 400, 400, 300}},
    };
    for (DWORD i = 0; i < IPM_OP_COUNT; ++i) {
        const Row& r = kRows[i];
        t[i] = IPM_OP_INFO{r.clk[0], r.clk[1], r.clk[2], r.clk[3], r.clk[4], 0, r.coreMHz, r.mv, r.low, r.high, i};
    }
}

// Returns FALSE with *p untouched when no row has exactly this frequency; there is no rounding to
// a neighbour.
BOOL IPM_DFM_FillFcsParams(DWORD coreMHz, IPM_FCS_PARAMS* p) {
    for (const IPM_FCS_ROW& r : g_IPMFcsTable) {
        if (r.coreMHz != coreMHz) continue;
        p->fccr = r.fccr;
        // Only 800 MHz has a second value: with IPM_MODE_ALT_800 in the boot mode it gets
        // 0x00C092C0 in place of the row's own.
        p->ccr = (coreMHz == 800 && (bootIpmMode() & IPM_MODE_ALT_800)) ? kCcr800Alt : r.ccr;
        p->pll2cr = r.pll2cr;
        p->pll2Reg1 = r.pll2Reg1;
        p->pmuaVa = pmua();
        p->pmumVa = pmum();
        p->dmcuVa = g_OALRegCtx.PXA_DMCU;
        return TRUE;
    }
    return FALSE;
}

// Changes the frequency only. The caller moves the supply: up before calling this for a faster
// point, down after calling it for a slower one. Nothing here updates dwCurrentOP.
void IPM_DFM_ChangeFreq(const IPM_OP_INFO* op) {
    const DWORD a = pmua();
    hal::modify32(a + PMUA_CCR, 0x00200000, 0);
    // This reports the condition and carries on; the change is still made.
    if (!(bootIpmMode() & IPM_MODE_DVFM)) {
        PXA_LogErrorAt(IPM_DFM_SRC, kLineDvfmOff);
        NKDbgPrintfW(u"[MSPM] ERROR - DVFM Disabled but entering DVFM routine \r\n");
    }
    const DWORD kind = PXA_GetCpuId();
    // A flash command must not see its clock change under it.
    if (kind < kCpuKindNew && (hal::read32(a + PMUA_NAND_CRC) & 0x18) == 0x18 &&
        (hal::read32(g_OALRegCtx.PXA_AXI_DFC + DFC_NDCR) & DFC_NDCR_RUNNING))
        PXA_OST_DelayMs(180);
    // With the display running, change between two frames.
    const DWORD disp = g_OALRegCtx.PXA_AXI_DISPLAY;
    // The old frame-done flag is cleared first, so the loop waits for a frame that ends from now
    // on instead of passing on one that ended earlier. The display must be enabled and its DMA
    // running, otherwise no frame end would come and the loop would not finish.
    if ((hal::read32(a + PMUA_LCD_CRC) & 0x3B) == 0x3B && (hal::read32(disp + DISPLAY_DMA_CTRL) & 1)) {
        hal::modify32(disp + DISPLAY_IRQ_STATUS, DISPLAY_FRAME_DONE, 0);
        while (!(hal::read32(disp + DISPLAY_IRQ_STATUS) & DISPLAY_FRAME_DONE)) {
        }
    }
    // Taken after the flash and display waits, so the logged time leaves them out. The unsigned
    // difference stays right if the counter wraps once.
    const DWORD t0 = PXA_OST_ReadCounter(0);
    IPM_FCS_PARAMS params;
    if (!IPM_DFM_FillFcsParams(op->coreMHz, &params)) {
        // No register values for this frequency: the sequence is not run at all.
        PXA_LogErrorAt(IPM_DFM_SRC, kLineUnknownFreq);
        NKDbgPrintfW(u"-------not handled freq-chg request(%d)???\r\n", op->coreMHz);
        return;
    }
    IPM_DFM_FcsSequence(&params);
    // IPM_DFM_PmuInit sets this same bit for these kinds as part of 0xA8000300; here it is set
    // again after each sequence.
    if (kind >= kCpuKindNew) hal::modify32(a + PMUA_CC_AP, 0, 0x20000000);
    NKDbgPrintfW(u"[IPM]: FCS done. Time elasped (3.25MHz ticks) = %d\r\n", PXA_OST_ReadCounter(0) - t0);
    NKDbgPrintfW(u"pll_sel:0x%x, ccsr:0x%x\r\n", hal::read32(a + PMUA_PLL_SEL_STATUS), hal::read32(a + PMUA_CCSR));
}

// The PMIC's status goes to the log only and is not returned to the caller.
void IPM_SetVccMain(DWORD mv) {
    const DWORD status = lp3972_PMICLIB_SetVccCore(mv);
    NKDbgPrintfW(u"[IPM]: set VccMain to %d returned 0x%x\r\n", mv, status);
}

// Refreshes maxProcState from the clients' readiness, then takes the deepest level whose bit is
// set: 5 (bits 2 and 0) gives level 3, 1 gives level 1, and 0 gives the plain wait. Debug idle is
// decided first and skips the refresh.
DWORD IPM_DFM_GetIdleLPM() {
    if (st().dwIPMMode & IPM_MODE_DEBUG_IDLE) return IPM_LEVEL_DEBUG;
    IPM_K_UpdateMaxProcState();
    const DWORD m = st().maxProcState;
    if (m & 4) return 3;
    if (m & 2) return 2;
    if (m & 1) return 1;
    return IPM_LEVEL_WFI;
}

DWORD IPM_DFM_EnterLPM(DWORD level) {
    const DWORD bits = g_IPMLevelApcr[level & 3];
    // The wake clears the IRQ mask bit again (the controller's wake-up logic); nothing here does.
    hal::modify32(icu() + ICU_AP_GBL_MSK_OFF, 0, 3);
    // The level's bits are in place only around the idle itself. They must be written before the
    // wait, since they select how deep it goes, and they are taken out again after the wake so
    // that a later level 0 idle does not inherit them.
    hal::modify32(pmum() + PMUM_APCR, 0, bits);
    IPM_DFM_Idle(level > 0 && (st().dwIPMMode & IPM_MODE_DEEP_IDLE) ? 1 : 0);
    hal::modify32(pmum() + PMUM_APCR, bits, 0);
    return 0;
}

DWORD IPM_DFM_Idle(DWORD deep) {
    if (deep) IPM_DFM_DeepIdle();
    else IPM_DFM_WaitForInterrupt();
    return 1;
}

// Runs the idle step from on-chip SRAM between the OAL's pre-sleep and post-wake fixups, which
// must stay paired around it. The register addresses are mapped once, but the code is copied again
// on each call.
DWORD IPM_DFM_DeepIdle() {
    // A nonzero first entry stands for the whole set being mapped.
    if (s_deepRegs[0] == 0)
        for (DWORD i = 0; i < 6; ++i) s_deepRegs[i] = va(kDeepRegPa[i]);
    OALPreSleepFixup();
    const DWORD idleVa = va(IPM_SRAM_IDLE_PA), drainVa = va(IPM_SRAM_DRAIN_PA), waitVa = va(IPM_SRAM_WAIT_PA);
    CopyCodeToSram(idleVa, CodeOf(&IPM_DFM_SramIdle), IPM_SRAM_IDLE_BYTES);
    CopyCodeToSram(drainVa, CodeOf(&OALDrainWriteBuffer), IPM_SRAM_SMALL_BYTES);
    CopyCodeToSram(waitVa, CodeOf(&IPM_DFM_WaitForInterrupt), IPM_SRAM_SMALL_BYTES);
    // The idle code is given the SRAM addresses of the drain and wait routines, so it can call the
    // copies and not the originals in DRAM.
    const IPM_SRAM_IDLE_ARGS args{s_deepRegs[kDmcu1D0], s_deepRegs[kDmcu1E0], s_deepRegs[kDmcu7E0], drainVa,
                                  s_deepRegs[kSwSlpType], s_deepRegs[kSlpReqAp], waitVa, s_deepRegs[kDmcu120]};
    IPM_DFM_CallSram(idleVa, &args);
    OALPostWakeFixup();
    return 0;
}

// Polls the interrupt controller for bit 6 instead of sleeping, printing at least one mark even if
// the bit is already set.
DWORD IPM_DFM_DebugIdle() {
    do {
        NKDbgPrintfW(u"=");
    } while (!(hal::read32(icu() + ICU_AP_IRQ_SEL_OFF) & 0x40));
    return 1;
}

void IPM_DFM_SetWakeSource(DWORD source, BOOL enable) {
    if (source >= IPM_WAKE_SOURCE_COUNT) return;
    const IPM_WAKE_SOURCE_DESC& r = g_IPMWakeSources[source];
    if (enable) {
        // The source and its group go on in AWUCRM before the group's blocking bit in APCR is
        // lifted.
        hal::modify32(pmum() + PMUM_AWUCRM, 0, r.awucrmBits | r.groupBit);
        hal::modify32(pmum() + PMUM_APCR, r.apcrBits, 0);
        return;
    }
    DWORD v = hal::read32(pmum() + PMUM_AWUCRM) & ~r.awucrmBits;
    // The group stays on while another member is enabled. From 0x00260718, disabling source 4
    // (0x100) leaves 0x00260618; masked with 0x00060700 that is 0x00060600, so group bit 0x10 and
    // its APCR bit are left alone.
    if (!(v & r.groupMask)) {
        v &= ~r.groupBit;
        hal::modify32(pmum() + PMUM_APCR, 0, r.apcrBits);
    }
    hal::write32(pmum() + PMUM_AWUCRM, v);
}

// Requests the dividers already in effect: the mask keeps bits 0 to 2 and 6 to 17 of the status
// register, so the frequencies stay as they are.
void IPM_DFM_RefreshClockRequest() {
    const DWORD a = pmua();
    hal::write32(a + PMUA_CCR, (hal::read32(a + PMUA_CCSR) & 0x0003FFC7) | 0x0CC40000);
    // Differs from the first write only in bit 18, the lowest bit of the BUS2 divider field that
    // IPM_DFM_DumpCcr prints: the field goes to 1 and then back to 0.
    hal::write32(a + PMUA_CCR, (hal::read32(a + PMUA_CCSR) & 0x0003FFC7) | 0x0CC00000);
    hal::write32(a + PMUA_ISR, 0);
}

void OALCpuIdle() {
    const NKGLOBAL* nk = g_pNKGlobal;
    IPM_KERNEL_STATE& s = st();
    const DWORD kind = PXA_GetCpuId();
    // Signed: an overdue reschedule time leaves nothing to wait for, so no drop.
    const INT32 remaining = static_cast<INT32>(nk->dwReschedTime - nk->dwCurMSec);

    // After a long time the wake sources go off, except the OS timers': without the tick's
    // wake no PMU-managed idle would end again.
    bool masked = false;
    // The mask set in this branch is normally lifted by the wake from the idle below; the flag
    // records it for the debug path, which has no wake.
    if ((bootIpmMode() & IPM_MODE_WAKE_OFF) && PXA_OST_ReadCounter(1) > 0x2D0000) {
        for (DWORD src = 0; src < IPM_WAKE_SOURCE_COUNT; ++src)
            if (src < IPM_WAKE_SOURCE_OST_FIRST || src > IPM_WAKE_SOURCE_OST_LAST) IPM_DFM_SetWakeSource(src, FALSE);
        PXA_INTCGlobalMask(FALSE);
        masked = true;
    }

    const DWORD level = IPM_DFM_GetIdleLPM();
    if (level == IPM_LEVEL_DEBUG) {
        IPM_DFM_DebugIdle();
        // Debug idle ends without a wake, so no wake lifts the IRQ mask the rule set: lift it here.
        if (masked) PXA_INTCGlobalUnmask(FALSE);
        return;
    }
    // Clamped for use as a table index only. The profiler is still given the unclamped
    // dwCurrentOP.
    const DWORD cur = s.dwCurrentOP < IPM_OP_COUNT ? s.dwCurrentOP : 0;
    if (level == IPM_LEVEL_WFI) {
        OALProfAccount(s.dwCurrentOP, 0);
        IPM_DFM_EnterLPM(0);
        OALProfAccount(s.dwCurrentOP, 1);
        return;
    }
    OALProfAccount(s.dwCurrentOP, 0);
    // The drop costs two frequency changes, so it needs more than 5 ms before the next reschedule:
    // times 1010 and 1000 leave 10 and allow it, 1004 and 1000 do not. A time 2 ms overdue gives
    // -2; unsigned, it would look like a huge wait and pass the test.
    const bool drop = remaining > 5 && (s.dwIPMMode & IPM_MODE_DVFM) && s.dwCurrentOP != 0;
    // An unchanged voltage is not written (point 1 runs at point 0's voltage).
    const bool newVoltage = g_IPMOPTable[0].vccMainMv != g_IPMOPTable[cur].vccMainMv;
    // From point 3 this goes from 800 to 156 MHz first and then from 1325 to 1225 mV. dwCurrentOP
    // keeps naming point 3 meanwhile.
    if (drop) {
        IPM_DFM_ChangeFreq(&g_IPMOPTable[0]);
        if (newVoltage) IPM_SetVccMain(g_IPMOPTable[0].vccMainMv);
    }
    IPM_DFM_EnterLPM(level);
    if (drop) {
        // The reverse order on the way back: the supply must be up before the core runs faster
        // again.
        if (newVoltage) IPM_SetVccMain(g_IPMOPTable[cur].vccMainMv);
        IPM_DFM_ChangeFreq(&g_IPMOPTable[cur]);
    } else if (kind < kCpuKindNew && g_IPMOPTable[cur].clk1MHz >= 312) {
        // Reached without a drop, on kinds below 3, at the points whose clk1MHz is 312: in the
        // table above those for 800, 1066 and 1200 MHz.
        IPM_DFM_RefreshClockRequest();
    }
    OALProfAccount(s.dwCurrentOP, level + 1);
    // Masking with the enabled sources keeps status bits of disabled ones out of the wake count.
    if (level >= 2) OALProfCountWake(hal::read32(pmum() + PMUM_AWUCRS) & hal::read32(pmum() + PMUM_AWUCRM));
}

// Splits the value into its three-bit divider fields; bits 3 to 5 are not shown. The alternative
// 800 MHz value 0x00C092C0 prints BUS2 0, BUS 1, DDR 1, XP 1, BIU 3 and CORE 0.
void IPM_DFM_DumpCcr(DWORD ccr) {
    NKDbgPrintfW(u"\r\nPMUA_CCR Dump: 0x%x\r\n", ccr);
    NKDbgPrintfW(u"    BUS2_CLK_DIV     = 0x%x:\r\n", (ccr >> 18) & 7);
    NKDbgPrintfW(u"    BUS_CLK_DIV     = 0x%x:\r\n", (ccr >> 15) & 7);
    NKDbgPrintfW(u"    DDR_CLK_DIV     = 0x%x:\r\n", (ccr >> 12) & 7);
    NKDbgPrintfW(u"    XP_CLK_DIV      = 0x%x:\r\n", (ccr >> 9) & 7);
    NKDbgPrintfW(u"    BIU_CLK_DIV     = 0x%x:\r\n", (ccr >> 6) & 7);
    NKDbgPrintfW(u"    CORE_CLK_DIV    = 0x%x:\r\n\r\n", ccr & 7);
}

void IPM_DFM_DumpPmu() {
    struct Reg {
        DWORD off;
        const WCHAR* line;
    };
    // Each row carries its own format string, which must take exactly one value. Offsets here are
    // relative to the PMUM base and those in the next table to the PMUA base, so a row has to be
    // in the right table.
    static constexpr Reg kPmum[] = {
        {PMUM_FCCR, u" pmum_fccr    = 0x%x\r\n"},       {PMUM_POCR, u" pmum_pocr    = 0x%x\r\n"},
        {PMUM_POSR, u" pmum_posr    = 0x%x\r\n"},       {PMUM_SUCCR, u" pmum_succr   = 0x%x\r\n"},
        {PMUM_OHCR, u" pmum_ohcr    = 0x%x\r\n"},       {PMUM_GPCR, u" pmum_gpcr    = 0x%x\r\n"},
        {PMUM_PLL2CR, u" pmum_pll2cr  = 0x%x\r\n"},     {PMUM_SCCR, u" pmum_sccr    = 0x%x\r\n"},
        {PMUM_PLL1_REG1, u" pmum_pll1_reg1 = 0x%x\r\n"}, {PMUM_PLL1_REG2, u" pmum_pll1_reg2 = 0x%x\r\n"},
        {PMUM_PLL1_SSC, u" pmum_pll1_ssc  = 0x%x\r\n"},  {PMUM_PLL2_REG1, u" pmum_pll2_reg1 = 0x%x\r\n"},
        {PMUM_PLL2_REG2, u" pmum_pll2_reg2 = 0x%x\r\n"}, {PMUM_PLL2_SSC, u" pmum_pll2_ssc  = 0x%x\r\n"},
        {PMUM_TS, u" pmum_ts      = 0x%x\r\n"},         {PMUM_WDTPCR, u" pmum_wdtpcr  = 0x%x\r\n"},
        {PMUM_APCR, u" pmum_apcr    = 0x%x\r\n"},       {PMUM_APSR, u" pmum_apsr    = 0x%x\r\n"},
        {PMUM_APRR, u" pmum_aprr    = 0x%x\r\n"},       {PMUM_ACGR, u" pmum_acgr    = 0x%x\r\n"},
        {PMUM_ARSR, u" pmum_arsr    = 0x%x\r\n"},       {PMUM_AWUCRS, u" pmum_awucrs  = 0x%x\r\n"},
        {PMUM_AWUCRM, u" pmum_awucrm  = 0x%x\r\n"},     {PMUM_ASYSDR, u" pmum_asysdr  = 0x%x\r\n"},
        {PMUM_SSPDR, u" pmum_sspdr   = 0x%x\r\n"},
    };
    static constexpr Reg kPmua[] = {
        {PMUA_CCR, u" pmua_ccr   = 0x%x\r\n"},           {PMUA_CCSR, u" pmua_ccsr  = 0x%x\r\n"},
        {PMUA_FC_TIMER, u" pmua_fc_timer = 0x%x\r\n"},   {PMUA_IDLE_CFG, u" pmua_idle_cfg = 0x%x\r\n"},
        {PMUA_LCD_CRC, u" pmua_lcd_crc = 0x%x\r\n"},     {PMUA_CCIC_CRC, u" pmua_ccic_crc = 0x%x\r\n"},
        {PMUA_SDH0_CRC, u" pmua_sdh0_crc = 0x%x\r\n"},   {PMUA_SDH1_CRC, u" pmua_sdh1_crc = 0x%x\r\n"},
        {PMUA_USB_CRC, u" pmua_usb_crc = 0x%x\r\n"},     {PMUA_NAND_CRC, u" pmua_nand_crc = 0x%x\r\n"},
        {PMUA_DMA_CRC, u" pmua_dma_crc = 0x%x\r\n"},     {PMUA_BUS_CRC, u" pmua_bus_crc = 0x%x\r\n"},
        {PMUA_WAKE_CLR, u" pmua_wake_clr = 0x%x\r\n"},   {PMUA_CORE_STATUS, u" pmua_core_status = 0x%x\r\n"},
        {PMUA_RES_FRM_SLP_CLR, u" pmua_res_frm_slp_clr = 0x%x\r\n"}, {PMUA_IMR, u" pmua_imr   = 0x%x\r\n"},
        {PMUA_IRWC, u" pmua_irwc  = 0x%x\r\n"},          {PMUA_ISR, u" pmua_isr   = 0x%x\r\n"},
        {PMUA_DTC_CRC, u" pmua_dtc_crc = 0x%x\r\n"},     {PMUA_MC_HW_SLP_TYPE, u" pmua_mc_hw_slp_type = 0x%x\r\n"},
        {PMUA_MC_SLP_REQ_AP, u" pmua_mc_slp_req_ap = 0x%x\r\n"}, {PMUA_MC_SW_SLP_TYPE, u" pmua_mc_sw_slp_type = 0x%x\r\n"},
        {PMUA_PLL_SEL_STATUS, u" pmua_pll_sel_status = 0x%x\r\n"}, {PMUA_GC_CRC, u" pmua_gc_crc = 0x%x\r\n"},
        {PMUA_SMC_CRC, u" pmua_smc_crc = 0x%x\r\n"},     {PMUA_XD_XD, u" pmua_xd_xd = 0x%x\r\n"},
        {PMUA_SDH2_CRC, u" pmua_sdh2_crc = 0x%x\r\n"},   {PMUA_SDH3_CRC, u" pmua_sdh3_crc = 0x%x\r\n"},
        {PMUA_CF_CRC, u" pmua_cf_crc = 0x%x\r\n"},       {PMUA_MSP_CRC, u" pmua_msp_crc = 0x%x\r\n"},
        {PMUA_ICR_CRC, u" pmua_icr_crc = 0x%x\r\n"},     {PMUA_MFU_CRC, u" pmua_mfu_crc = 0x%x\r\n"},
    };
    NKDbgPrintfW(u"Dumping PMUM and PMUA\r\n");
    // Each register is read just before its line is printed, so the dump is not a snapshot of one
    // moment.
    for (const Reg& r : kPmum) NKDbgPrintfW(r.line, hal::read32(pmum() + r.off));
    for (const Reg& r : kPmua) NKDbgPrintfW(r.line, hal::read32(pmua() + r.off));
}

void IPM_DFM_SpinDelay(DWORD n) {
    // Volatile keeps the compiler from removing a loop that has no other effect. The count is
    // halved rounding down, so 9 gives 4 rounds and 0 or 1 gives none.
    volatile DWORD rounds = n / 2;
    while (rounds != 0) rounds = rounds - 1;
    hal::spin(n);  // two instructions a round
}

}  // extern "C"
