// SoC interrupt-controller library. No lock of its own: the read-modify-writes of the
// global mask and of the flag words assume one caller at a time (start-up, the IOCTL
// critical section or interrupt context); only the GPIO status scan masks interrupts.
#include "soc/intc.h"

#include "hal/hal.h"
#include "nkservices.h"
#include "soc/clk.h"
#include "soc/ost.h"
#include "soc/pmx.h"
#include "soc/rtctx.h"
#include "soc/soc_log.h"

namespace {

// Source lines printed after the error prefix.
enum : int {
    kLineUpdateFlags = 126,
    kLineEnableWrongIrq = 162,
    kLineEnableNotAp = 169,
    kLineGpioEnable = 466,
    kLineGpioFlag = 540,
    kLineGpioGetConfig = 554,
    kLineGpioUpdateConfig = 563,
};

void error(int line) { PXA_LogErrorAt(PXA_INTC_SRC, line); }

// Each source has one 4-byte register, so source 49 sits at offset 0xC4. Pass only 0-63: a source
// of 64 would land on 0x100, which is ICU_CP_FIR_SEL.
DWORD confAddr(DWORD icu, DWORD source) { return icu + ICU_INT_CONF + 4 * source; }

// The value that turns a source on: IRQ unless routed as FIQ, to the application
// processor, with the row's priority (0 read as 15).
DWORD enableValue(const PXA_INTC_SOURCE& row) {
    // Priority 0 in the register means off, so a row without a priority must get 15 or enabling it
    // would do nothing. Row 13 (priority 1) gives 0x51 and row 0 (priority 0) gives 0x5F.
    DWORD prio = row.priority & ICU_CONF_PRIORITY;
    if (prio == 0) prio = 15;
    return (row.fiq ? 0 : ICU_CONF_IRQ) | ICU_CONF_AP | prio;
}

// First sub-source of a timer group whose match status is set (tested and cleared), or 0.
DWORD pendingSubSource(DWORD firstIndex, DWORD firstIrq) {
    // The scan stops at the first match that is set, so when several are pending the later ones
    // keep their status for the next call.
    for (DWORD i = 0; i < 3; ++i)
        if (PXA_GetTimerMatchValue(firstIndex + i, TRUE)) return firstIrq + i;
    return 0;
}

// Reads the selected source and, for a timer source flagged for demultiplexing, replaces it with
// the sub-source that fired. The replacement is the bare number 64-69 without PXA_INTC_PENDING. If
// none of the three matches is set, the parent's number and pending flag are returned unchanged.
DWORD pendingFrom(DWORD selOffset) {
    const DWORD v = hal::read32(PXA_INTCGetRegs() + selOffset);
    const DWORD source = v & ICU_SEL_SOURCE;
    DWORD result = source | ((v & ICU_SEL_PENDING) ? PXA_INTC_PENDING : 0);
    if (source == PXA_IRQ_INTC_AP_TMR1 && (g_PxaIntcSources[PXA_IRQ_INTC_AP_TMR1].flags & PXA_INTC_FLAG_DEMUX)) {
        if (DWORD sub = pendingSubSource(0, PXA_IRQ_INTC_HRTIMER0)) result = sub;
    } else if (source == PXA_IRQ_INTC_AP_TMR3 && (g_PxaIntcSources[PXA_IRQ_INTC_AP_TMR3].flags & PXA_INTC_FLAG_DEMUX)) {
        // Match indexes count three per timer, so 6-8 are the matches of OS timer 2. The table
        // starts with this split off for source 15; PXA_INTCUpdateSourceFlags has to set the flag
        // first.
        if (DWORD sub = pendingSubSource(6, PXA_IRQ_INTC_UTMR0)) result = sub;
    }
    return result;
}

// The number doubles as the index into kPxaIntcPriority, and the table is itself indexed by
// interrupt number, so each row must stand at the position it names. Only source 13 starts out
// demultiplexed.
constexpr PXA_INTC_SOURCE row(DWORD n, LPCWSTR name) {
    return {n, 0, 0, kPxaIntcPriority[n], n == PXA_IRQ_INTC_AP_TMR1 ? PXA_INTC_FLAG_DEMUX : 0, name};
}

}  // namespace

extern "C" {

constinit PXA_INTC_SOURCE g_PxaIntcSources[PXA_INTC_IRQ_COUNT] = {
    row(0, u"PXA_IRQ_INTC_SSP3"),      row(1, u"PXA_IRQ_INTC_SSP2"),
    row(2, u"PXA_IRQ_INTC_SSP1"),      row(3, u"PXA_IRQ_INTC_SSP0"),
    row(4, u"PXA_IRQ_INTC_RSVD0"),     row(5, u"PXA_IRQ_INTC_RTC_HZ"),
    row(6, u"PXA_IRQ_INTC_RTC_ALM"),   row(7, u"PXA_IRQ_INTC_AP_I2C"),
    row(8, u"PXA_IRQ_INTC_GPU"),       row(9, u"PXA_IRQ_INTC_KEYPD"),
    row(10, u"PXA_IRQ_INTC_RSVD1"),    row(11, u"PXA_IRQ_INTC_RSVD2"),
    row(12, u"PXA_IRQ_INTC_ONEWIRE"),  row(13, u"PXA_IRQ_INTC_AP_TMR1"),
    row(14, u"PXA_IRQ_INTC_AP_TMR2"),  row(15, u"PXA_IRQ_INTC_AP_TMR3"),
    row(16, u"PXA_IRQ_INTC_ICR"),      row(17, u"PXA_IRQ_INTC_SSP4"),
    row(18, u"PXA_IRQ_INTC_RSVD3"),    row(19, u"PXA_IRQ_INTC_MSP_WKP"),
    row(20, u"PXA_IRQ_INTC_CF_WKP"),   row(21, u"PXA_IRQ_INTC_XD_WKP"),
    row(22, u"PXA_IRQ_INTC_MFU"),      row(23, u"PXA_IRQ_INTC_MSP"),
    row(24, u"PXA_IRQ_INTC_CF"),       row(25, u"PXA_IRQ_INTC_XD"),
    row(26, u"PXA_IRQ_INTC_DDR"),      row(27, u"PXA_IRQ_INTC_UART1"),
    row(28, u"PXA_IRQ_INTC_UART2"),    row(29, u"PXA_IRQ_INTC_UART3"),
    row(30, u"PXA_IRQ_INTC_RSVD4"),    row(31, u"PXA_IRQ_INTC_RSVD5"),
    row(32, u"PXA_IRQ_INTC_RSVD6"),    row(33, u"PXA_IRQ_INTC_RSVD7"),
    row(34, u"PXA_IRQ_INTC_RSVD8"),    row(35, u"PXA_IRQ_INTC_WDG"),
    row(36, u"PXA_IRQ_INTC_MPMU"),     row(37, u"PXA_IRQ_INTC_RSVD9"),
    row(38, u"PXA_IRQ_INTC_AP_FCS"),   row(39, u"PXA_IRQ_INTC_MMC"),
    row(40, u"PXA_IRQ_INTC_MMC2"),     row(41, u"PXA_IRQ_INTC_LCDC"),
    row(42, u"PXA_IRQ_INTC_CI"),       row(43, u"PXA_IRQ_INTC_RSVD10"),
    row(44, u"PXA_IRQ_INTC_USB"),      row(45, u"PXA_IRQ_INTC_NAND"),
    row(46, u"PXA_IRQ_INTC_HIFI_DMA"), row(47, u"PXA_IRQ_INTC_DMA0"),
    row(48, u"PXA_IRQ_INTC_DMA1"),     row(49, u"PXA_IRQ_INTC_GPIO"),
    row(50, u"PXA_IRQ_INTC_RSVD11"),   row(51, u"PXA_IRQ_INTC_USBULPI"),
    row(52, u"PXA_IRQ_INTC_RSVD12"),   row(53, u"PXA_IRQ_INTC_RSVD13"),
    row(54, u"PXA_IRQ_INTC_RSVD14"),   row(55, u"PXA_IRQ_INTC_EPDC"),
    row(56, u"PXA_IRQ_INTC_EPD_NDS"),  row(57, u"PXA_IRQ_INTC_AC97"),
    row(58, u"PXA_IRQ_INTC_PWR_I2C"),  row(59, u"PXA_IRQ_INTC_RSVD17"),
    row(60, u"PXA_IRQ_INTC_AP_PMU"),   row(61, u"PXA_IRQ_INTC_FAB0_TO"),
    row(62, u"PXA_IRQ_INTC_FAB1_TO"),  row(63, u"PXA_IRQ_INTC_SM_INT"),
    row(64, u"PXA_IRQ_INTC_HRTIMER0"), row(65, u"PXA_IRQ_INTC_HRTIMER1"),
    row(66, u"PXA_IRQ_INTC_EXTPERF"),  row(67, u"PXA_IRQ_INTC_UTMR0"),
    row(68, u"PXA_IRQ_INTC_UTMR1"),    row(69, u"PXA_IRQ_INTC_UTMR2"),
};

// Indexed by GPIO number, not interrupt number. A zero word means no edge is chosen, and
// PXA_INTCGPIOEnableSource then leaves the pin's edge registers alone.
constinit DWORD g_PxaIntcGpioConfig[PXA_INTC_GPIO_COUNT] = {};

DWORD PXA_INTCGetRegs() { return RTCTX_GetUserRegister(RTCTX_INTC, 0); }

// Returns whether the source was on before the call, which lets a caller restore it later. A
// rejected number also returns 0, the same as a source that was off. Sub-sources call back into
// this function for their parent, one level deep.
BOOL PXA_INTCEnableSource(DWORD irq, BOOL enable) {
    if (irq >= PXA_INTC_IRQ_COUNT) {
        error(kLineEnableWrongIrq);
        NKDbgPrintfW(u"[INTC] PXA_INTCEnableSource: wrong irq %d\r\n", irq);
        return 0;
    }
    PXA_INTC_SOURCE& r = g_PxaIntcSources[irq];
    if (r.notForAP) {
        error(kLineEnableNotAp);
        NKDbgPrintfW(u"[INTC] PXA_INTCEnableSource:  source %d (%s) not used by AP\r\n", irq, r.name);
        return 0;
    }
    DWORD prev;
    if (irq < PXA_INTC_SOURCE_COUNT) {
        const DWORD conf = confAddr(PXA_INTCGetRegs(), irq);
        prev = hal::read32(conf);
        // The whole register is written, not merged: disabling drops routing and priority along
        // with the enable, and enabling rebuilds them from the table row.
        hal::write32(conf, enable ? enableValue(r) : 0);
    } else {
        // A timer sub-source: its parent source is on while any of its group is.
        const DWORD first = irq < PXA_IRQ_INTC_UTMR0 ? PXA_IRQ_INTC_HRTIMER0 : PXA_IRQ_INTC_UTMR0;
        // Sub-source 68, for example, belongs to the group starting at 67 and to parent source 15,
        // while 64-66 share source 13.
        const DWORD parent = irq < PXA_IRQ_INTC_UTMR0 ? PXA_IRQ_INTC_AP_TMR1 : PXA_IRQ_INTC_AP_TMR3;
        prev = r.flags;
        auto anyOn = [&] {
            for (DWORD i = first; i < first + 3; ++i)
                if (g_PxaIntcSources[i].flags & PXA_INTC_FLAG_SUB_ENABLED) return true;
            return false;
        };
        if (enable) {
            // Must be sampled before the flag below is set. Afterwards the group would always look
            // active and the parent would never be switched on.
            const bool wasOn = anyOn();
            r.flags |= PXA_INTC_FLAG_SUB_ENABLED;
            if (!wasOn) PXA_INTCEnableSource(parent, TRUE);
        } else {
            r.flags &= ~PXA_INTC_FLAG_SUB_ENABLED;
            // Tested after the flag is cleared, so the parent goes off with the last member: with
            // 64 and 65 on, disabling 64 keeps source 13 running and disabling 65 stops it.
            if (!anyOn()) PXA_INTCEnableSource(parent, FALSE);
        }
    }
    // One mask serves both kinds of row. For a controller source these bits are the old priority,
    // nonzero when on; for a sub-source they hold PXA_INTC_FLAG_SUB_ENABLED.
    return (prev & ICU_CONF_PRIORITY) != 0;
}

// Only the upper 16 bits can be changed, which keeps the sub-source enable state out of callers'
// reach: a set of 0x10001 stores just 0x10000. Clearing comes first, so a bit given in both
// arguments ends up set.
void PXA_INTCUpdateSourceFlags(DWORD irq, DWORD set, DWORD clear) {
    if (irq >= PXA_INTC_IRQ_COUNT) {
        error(kLineUpdateFlags);
        NKDbgPrintfW(u"[INTC] PXA_INTCEnableSource: wrong irq %d\r\n", irq);
        return;
    }
    DWORD& f = g_PxaIntcSources[irq].flags;
    f = (f & ~(clear & PXA_INTC_FLAGS_UPPER)) | (set & PXA_INTC_FLAGS_UPPER);
}

void PXA_INTCGlobalMask(BOOL isFIQ) {
    // Sets one mask bit and keeps the other, so IRQ and FIQ are masked independently and the
    // per-source registers keep their settings.
    hal::modify32(PXA_INTCGetRegs() + ICU_AP_GBL_MSK, 0, isFIQ ? ICU_GBL_MASK_FIQ : ICU_GBL_MASK_IRQ);
}

void PXA_INTCGlobalUnmask(BOOL isFIQ) {
    hal::modify32(PXA_INTCGetRegs() + ICU_AP_GBL_MSK, isFIQ ? ICU_GBL_MASK_FIQ : ICU_GBL_MASK_IRQ, 0);
}

// Masks both interrupt kinds before switching the sources off one by one, and leaves them masked,
// so the caller must unmask globally afterwards. Only registers are reset; the flags in the source
// table stay as they were.
void PXA_INTCResetAll() {
    PXA_INTCGlobalMask(TRUE);
    PXA_INTCGlobalMask(FALSE);
    const DWORD icu = PXA_INTCGetRegs();
    for (DWORD n = 0; n < PXA_INTC_SOURCE_COUNT; ++n) hal::write32(confAddr(icu, n), 0);
}

// For a demultiplexed timer source this call also clears the match it reports, so call it once per
// interrupt and keep the result.
DWORD PXA_INTCGetPendingIrq() { return pendingFrom(ICU_AP_IRQ_SEL); }
DWORD PXA_INTCGetPendingFiq() { return pendingFrom(ICU_AP_FIR_SEL); }

void DumpICU() {
    const DWORD icu = PXA_INTCGetRegs();
    static constexpr const WCHAR* kFormats[] = {
        u" * icu_cp_fir_sel_int_num = 0x%x\r\n",  u" * icu_cp_irq_sel_int_num = 0x%x\r\n",
        u" * icu_ap_fir_sel_int_num = 0x%x\r\n",  u" * icu_ap_irq_sel_int_num = 0x%x\r\n",
        u" * icu_cp_gbl_msk = 0x%x\r\n",          u" * icu_ap_gbl_msk = 0x%x\r\n",
        u" * icu_dma_cp_int_msk = 0x%x\r\n",      u" * icu_dma_ap_int_msk = 0x%x\r\n",
        u" * icu_dma_cp_int_status = 0x%x\r\n",   u" * icu_dma_ap_int_status = 0x%x\r\n",
        u" * icu_int_status_0 = 0x%x\r\n",        u" * icu_int_status_1 = 0x%x\r\n",
        u" * icu_ddr_arm_l2_int_msk = 0x%x\r\n",  u" * icu_ddr_arm_l2_int_status = 0x%x\r\n\r\n",
    };
    NKDbgPrintfW(u" ************  DumpICU ***************\r\n");
    // The format strings follow the register order from 0x100 to 0x134, since the index gives
    // both: entry 5 reads 0x114, icu_ap_gbl_msk. A string added or moved shifts the labels after
    // it.
    for (DWORD i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i)
        NKDbgPrintfW(kFormats[i], hal::read32(icu + ICU_CP_FIR_SEL + 4 * i));
    for (DWORD n = 0; n < PXA_INTC_SOURCE_COUNT; ++n) {
        const DWORD v = hal::read32(confAddr(icu, n));
        NKDbgPrintfW(u" * icu_int_conf[%02d] = 0x%02x, pri=%2d, use %s, route to %s %s\r\n", n, v,
                     v & ICU_CONF_PRIORITY, (v & ICU_CONF_IRQ) ? u"IRQ" : u"FIQ", (v & ICU_CONF_AP) ? u"AP" : u"__",
                     (v & ICU_CONF_CP) ? u"CP" : u"__");
    }
    NKDbgPrintfW(u" *************************************\r\n");
}

void PXA_INTCGPIOInit() {
    // With every configuration word at zero, no pin's edges can be enabled until
    // PXA_INTCGPIOUpdateConfig has chosen them, even though the shared GPIO source is switched on
    // below.
    PXA_INTCGPIOClearAllConfig();
    PXA_ClockChange(PXA_APBC_GPIO_CLK_RST, 0, 3, PXA_CLK_UNCHANGED);
    PXA_INTCEnableSource(PXA_IRQ_INTC_GPIO, TRUE);
    PMX_SetGpioApMaskAll();
}

BOOL PXA_INTCGPIOEnableSource(DWORD irq, BOOL enable) {
    // The unsigned subtraction wraps for numbers below 70, so 69 becomes 0xFFFFFFFF and one
    // comparison rejects both ends of the range.
    if (irq - PXA_INTC_GPIO_IRQ_BASE >= PXA_INTC_GPIO_COUNT) {
        error(kLineGpioEnable);
        NKDbgPrintfW(u"[INTC] PXA_INTCGPIOEnableSource: wrong irq %d\r\n", irq);
        return 0;
    }
    const DWORD gpio = irq - PXA_INTC_GPIO_IRQ_BASE;
    // Only the edges named in the configuration word are touched. Disable a pin before changing
    // its word, because an edge removed from the word is no longer switched off here.
    const DWORD cfg = PXA_INTCGPIOGetConfig(gpio);
    DWORD r = 0, f = 0;
    if (cfg & PXA_INTC_GPIO_RISING) {
        r = PXA_GpioIsRisingEdge(gpio);
        if (enable) PXA_GpioSetRisingEdge(gpio);
        else PXA_GpioClearRisingEdge(gpio);
    }
    if (cfg & PXA_INTC_GPIO_FALLING) {
        f = PXA_GpioIsFallingEdge(gpio);
        if (enable) PXA_GpioSetFallingEdge(gpio);
        else PXA_GpioClearFallingEdge(gpio);
    }
    // Both states were read before the change, so this tells whether a configured edge was already
    // being detected.
    return (r || f) ? TRUE : FALSE;
}

// Clears the software words only; edge detection already programmed in the GPIO registers stays
// on.
void PXA_INTCGPIOClearAllConfig() {
    for (DWORD g = 0; g < PXA_INTC_GPIO_COUNT; ++g) PXA_INTCGPIOUpdateConfig(g, 0);
}

INT32 PXA_INTCGPIOGetPendingIrq() {
    const INT32 gpio = PXA_GPIOGetLowestPendingEdge();
    if (gpio < 0) return -1;
    // Only the reported pin is acknowledged, so other pending pins are found by further calls
    // until -1 comes back. GPIO 5 is returned as 75.
    PXA_GpioClearEdgeStatus(static_cast<DWORD>(gpio));
    return gpio + static_cast<INT32>(PXA_INTC_GPIO_IRQ_BASE);
}

// Returns 0x80 or 0 rather than 1 or 0, so test the result for nonzero.
DWORD PXA_INTCGPIOGetFlag(DWORD irq) {
    if (irq - PXA_INTC_GPIO_IRQ_BASE >= PXA_INTC_GPIO_COUNT) {
        error(kLineGpioFlag);
        NKDbgPrintfW(u"[INTC] PXA_INTCGPIOEnableSource: wrong irq %d\r\n", irq);
        return 0;
    }
    return PXA_INTCGPIOGetConfig(irq - PXA_INTC_GPIO_IRQ_BASE) & PXA_INTC_GPIO_FLAG;
}

DWORD PXA_INTCGPIOGetConfig(DWORD gpio) {
    if (gpio >= PXA_INTC_GPIO_COUNT) {
        error(kLineGpioGetConfig);
        NKDbgPrintfW(u"[OAL INTC] PXA_INTCGPIOGetConfig: invalid GPIO number %d \r\n", gpio);
        return 0;  // no edge configured
    }
    return g_PxaIntcGpioConfig[gpio];
}

void PXA_INTCGPIOUpdateConfig(DWORD gpio, DWORD config) {
    if (gpio >= PXA_INTC_GPIO_COUNT) {
        error(kLineGpioUpdateConfig);
        NKDbgPrintfW(u"[OAL INTC] PXA_INTCGPIOUpdateConfig: invalid GPIO number %d \r\n", gpio);
        return;
    }
    // Replaces the whole word, so a caller that wants to keep PXA_INTC_GPIO_FLAG must pass it
    // again. The edge registers follow only at the next PXA_INTCGPIOEnableSource call.
    g_PxaIntcGpioConfig[gpio] = config;
}

// Finds which card slot behind a shared MMC source caused the wake-up and returns its number,
// 0xD1-0xD4, or 0 if the source is not an MMC one or no slot bit is set.
DWORD PXA_INTCMmcWakeDemux(DWORD irq) {
    DWORD clockReg, sdId, firstSlot;
    if (irq == PXA_IRQ_INTC_MMC) {
        clockReg = 0x54, sdId = 44, firstSlot = 0;
    } else if (irq == PXA_IRQ_INTC_MMC2) {
        clockReg = 0xE0, sdId = 46, firstSlot = 2;
    } else {
        NKDbgPrintfW(u"Warning: unknow irq for MMC\r\n");
        return 0;
    }
    const DWORD pmua = RTCTX_GetUserRegister(RTCTX_PMUA, 0);
    // The SD unit's registers read only while its clock runs.
    const DWORD saved = hal::read32(pmua + clockReg);
    if (!(saved & 0x8)) hal::write32(pmua + clockReg, saved | 0x8);
    const DWORD slots = hal::read16(RTCTX_GetUserRegister(static_cast<INT32>(sdId), 0) + 0xFC) & 0x3;
    // Puts the clock back as it was found, which has to wait until the slot bits have been read.
    hal::write32(pmua + clockReg, saved);
    hal::modify32(pmua + 0x7C, 0, 0xF);
    if (slots == 0) {
        NKDbgPrintfW(u"Warning: other than SD wakeup, it should not go here! please check MMC controller.\r\n");
        return 0;
    }
    // Bit 0 wins when both bits are set. For PXA_IRQ_INTC_MMC2 with slots equal to 2, the slot is
    // 2 + 1 = 3 and the result 0xD4.
    const DWORD slot = firstSlot + ((slots & 1) ? 0 : 1);
    return 0xD1 + slot;  // IRQ_MMC1 .. IRQ_MMC4
}

INT32 PXA_GPIOGetLowestPendingEdge() {
    // The fourth bank's status register does not follow the other three, so the offsets come from
    // a table instead of being computed.
    static constexpr DWORD kStatus[4] = {0x48, 0x4C, 0x50, 0x148};
    const DWORD gpio = PXA_GpioGetBase();
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    DWORD bank = 0, status = 0;
    for (; bank < 4; ++bank) {
        status = hal::read32(gpio + kStatus[bank]);
        if (status) break;
    }
    INTERRUPTS_ENABLE(was);
    // When no bank has a bit set the loop ends with bank at 4, so status must be checked before
    // either value is used.
    if (!status) return -1;
    // ANDing with the two's complement keeps only the lowest set bit. A status of 0x50 becomes
    // 0x10 with 27 leading zeros, giving bit 4; in bank 1 that is GPIO 36.
    const DWORD lowest = 31 - hal::countLeadingZeros(status & (~status + 1));
    return static_cast<INT32>(32 * bank + lowest);
}

}  // extern "C"
