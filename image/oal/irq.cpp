// IRQ and FIQ entries and the second-level handlers. Everything here runs in interrupt
// context with interrupts off and reads the mapping tables of oal/intr.cpp without a lock.
//
// Rule kept by every handler that masks its controller source: it returns a SYSINTR whose
// done call unmasks the source again, or it quiets the device and leaves the source on.
// A source masked with nothing to unmask it would be lost until the next reboot.
#include "oal/irq.h"

#include "hal/hal.h"
#include "nkservices.h"
#include "oal/bsp_args.h"
#include "oal/debug_serial.h"
#include "oal/globals.h"
#include "oal/intr.h"
#include "oal/startup.h"
#include "oal/timer.h"
#include "power/ipm_prof.h"
#include "soc/intc.h"
#include "soc/ost.h"
#include "soc/rtctx.h"

namespace {

constinit DWORD s_usbBase = 0;

DWORD virtualSysIntr(DWORD irq) { return g_oalVirtualSysIntr[irq - IRQ_USB_OTG]; }

DWORD usbBase() {
    if (!s_usbBase) s_usbBase = RTCTX_GetUserRegister(RTCTX_USBOTG, 0);
    return s_usbBase;
}

// The OTG status bits whose interrupt enables are set (enable bit n+8 for status bit n).
DWORD otgMask(DWORD otgsc) { return (otgsc & USB_OTGSC_ENABLES) >> 8; }

// The OTG events whose interrupts are enabled, acknowledged when nobody takes them.
void usbAcknowledgeOtg() {
    const DWORD base = usbBase();
    const DWORD otgsc = hal::read32(base + USB_OTGSC);
    const DWORD pending = otgsc & otgMask(otgsc);
    if (pending) hal::write32(base + USB_OTGSC, (otgsc & ~USB_OTGSC_STATUS) | pending);
}

// The device or host events whose interrupts are enabled, the same way.
void usbAcknowledgeController() {
    const DWORD base = usbBase();
    const DWORD pending = hal::read32(base + USB_INT_STATUS) & hal::read32(base + USB_INT_ENABLE);
    if (pending) hal::write32(base + USB_INT_STATUS, pending);
}

DWORD usbSysIntr(DWORD irq) {
    switch (irq) {
        case IRQ_USB_HOST: return virtualSysIntr(IRQ_USB_HOST);
        case PXA_IRQ_INTC_USB: return g_oalSrcToSysIntr[PXA_IRQ_INTC_USB];
        case IRQ_USB_OTG: return virtualSysIntr(IRQ_USB_OTG);
        case IRQ_USB_SLAVE: return virtualSysIntr(IRQ_USB_SLAVE);
        default: return SYSINTR_NOP;
    }
}

// The class of USB event pending now: OTG first, then the controller's by its mode; 0 for
// nothing the library recognises.
DWORD usbPendingClass() {
    const DWORD base = usbBase();
    const DWORD otgsc = hal::read32(base + USB_OTGSC);
    if (otgsc & otgMask(otgsc)) return IRQ_USB_OTG;
    if (hal::read32(base + USB_INT_STATUS) & hal::read32(base + USB_INT_ENABLE)) {
        const DWORD mode = hal::read32(base + USB_MODE) & 3;
        if (mode == USB_MODE_DEVICE) return IRQ_USB_SLAVE;
        if (mode == USB_MODE_HOST) return IRQ_USB_HOST;
    }
    return 0;
}

// A slot nobody asked for cannot hold its source: its status is acknowledged and its
// signal enables cleared (its card interrupt stays asserted until a driver serves the card).
void sdQuietSlot(DWORD base) {
    hal::write32(base + SDH_SIGNAL_ENABLE, 0);
    hal::write32(base + SDH_INT_STATUS, 0xFFFFFFFF);
}

// One SD controller of two slots on one source: slot A's block carries the slot status.
DWORD mmcIsr(DWORD source, DWORD firstSlot, DWORD firstIrq, const WCHAR* noInterrupt) {
    OALIntrSourceOff(source);
    const DWORD slots = hal::read16(g_oalSdBase[firstSlot] + SDH_SLOT_INT_STATUS) & 0x3;
    const DWORD sysA = virtualSysIntr(firstIrq), sysB = virtualSysIntr(firstIrq + 1);
    if ((slots & 1) && !sysA) sdQuietSlot(g_oalSdBase[firstSlot]);
    if ((slots & 2) && !sysB) sdQuietSlot(g_oalSdBase[firstSlot + 1]);
    DWORD result = ((slots & 1) && sysA) ? sysA : ((slots & 2) && sysB) ? sysB : SYSINTR_NOP;
    hal::modify32(g_oalPmuaBase + PMUA_SD_WAKE_CLEAR, 0, 0xF);
    if (result == SYSINTR_NOP) {
        NKDbgPrintfW(noInterrupt);
        // Any SYSINTR of the pair unmasks the source with its done call; with none given
        // out the source goes back on here.
        result = sysB ? sysB : sysA;
        if (result == SYSINTR_NOP) OALIntrSourceOn(source);
    }
    return result;
}

}  // namespace

extern "C" {

constinit DWORD g_UsbOtgStatusMask = USB_OTG_MASK_UNKNOWN;
constinit DWORD g_UsbOtgIrqEnableMask = 0;

DWORD OEMInterruptHandler(DWORD ra) {
    g_pNKGlobal->pfnIrqEnter();
    DWORD result = SYSINTR_NOP;
    const DWORD sel = hal::read32(g_oalIcuBase + ICU_AP_IRQ_SEL);
    // Without the pending bit the number field means nothing: the source went away.
    if (sel & ICU_SEL_PENDING) {
        const DWORD source = sel & ICU_SEL_SOURCE;
        if (PFN_OAL_ISR hook = g_oalIsrHooks[source]) {
            result = hook(ra);
        } else {
            const DWORD s = g_oalSrcToSysIntr[source];
            result = NKCallIntChain(static_cast<BYTE>(s & 0xFF));
            if (result == SYSINTR_CHAIN) {
                result = s;
                OALIntrSourceOff(source);  // until the kernel's done call
            }
        }
    }
    g_pNKGlobal->pfnIrqLeave();
    return result;
}

void OEMInterruptHandlerFIQ() { OEMWriteDebugString(u"------------ FIQ ------------\n\r"); }

DWORD OALTickIsr(DWORD ra) {
    if (PXA_GetTimerMatchValue(0, TRUE)) return OALTimerIntrHandler(ra);
    // Matches 1 and 2 of timer 0 share source 13 and nobody owns them: acknowledged here,
    // or an enabled one would hold the line for ever.
    PXA_GetTimerMatchValue(1, TRUE);
    PXA_GetTimerMatchValue(2, TRUE);
    return SYSINTR_NOP;
}

DWORD OALTimer1Isr(DWORD ra) {
    if (PXA_GetTimerMatchValue(3, TRUE)) return OALTimerIntrHandler(ra);
    return SYSINTR_NOP;
}

DWORD OALIpmProfilerIsr(DWORD) {
    const DWORD s = g_oalSrcToSysIntr[PXA_IRQ_INTC_AP_TMR3];
    const DWORD r = NKCallIntChain(static_cast<BYTE>(s & 0xFF));
    if (r != SYSINTR_CHAIN) return r;
    if (PXA_GetTimerMatchValue(7, TRUE)) return IPM_WindowDone();
    if (s != SYSINTR_NOP) {
        OALIntrSourceOff(PXA_IRQ_INTC_AP_TMR3);  // the owner's done call unmasks it
        return s;
    }
    // Another match of timer 2 with nobody behind source 15: acknowledge, stay enabled.
    PXA_GetTimerMatchValue(6, TRUE);
    PXA_GetTimerMatchValue(8, TRUE);
    return SYSINTR_NOP;
}

DWORD OALGpioIsr(DWORD) {
    DWORD base, mask;
    const int gpio = OALFindHighestGpioEdge(&base, &mask);
    if (gpio < 0) return SYSINTR_NOP;  // the edge went away before we looked
    const DWORD m = GPIO_INTR_MAP[static_cast<DWORD>(gpio)];
    // The pin stays quiet until its done call re-arms it; source 49 stays on for the others.
    if (!(m & GPIO_MAP_KEEP_FALLING)) hal::write32(base + OAL_GPIO_CLEAR_FALLING, mask);
    if (!(m & GPIO_MAP_KEEP_RISING)) hal::write32(base + OAL_GPIO_CLEAR_RISING, mask);
    const DWORD s = m & GPIO_MAP_SYSINTR;
    if (s == SYSINTR_GPIO116) {
        bspArgs()->gpio116Event[0] = 1;
        bspArgs()->gpio116Event[1] = 0;
    }
    const DWORD r = NKCallIntChain(static_cast<BYTE>(s));
    return r == SYSINTR_CHAIN ? s : r;
}

DWORD OALDmaIsr(DWORD) {
    const DWORD pending = hal::read32(g_oalDmaBase + DMA_DINT);
    if (pending == 0) return SYSINTR_NOP;
    const DWORD ch = 31 - OALCountLeadingZeros(pending);
    const OAL_DMA_CHANNEL& c = g_oalDmaChannels[ch];
    const DWORD r = NKCallIntChain(c.sysintr);
    if (r != SYSINTR_CHAIN) return r;
    const DWORD dcsr = g_oalDmaBase + DMA_DCSR + 4 * ch;
    if (c.owner == OAL_DMA_OWNER_DRIVER) {
        OALIntrSourceOff(PXA_IRQ_INTC_DMA0);  // the driver's done call unmasks it
        return c.sysintr;
    }
    // The image's channels (and a channel nobody owns) are acknowledged here.
    const DWORD status = hal::read32(dcsr);
    if (c.owner == OAL_DMA_OWNER_OAL) bspArgs()->dmaStatus[ch] = status;
    hal::write32(dcsr, status & ~DMA_DCSR_INTERRUPT);
    if (c.owner == OAL_DMA_FREE) {
        OEMWriteDebugString(u"Unidentified DMA Interrupt!!\r\n");
        return SYSINTR_NOP;
    }
    return c.sysintr;
}

DWORD OALUsbIsr(DWORD) {
    OALIntrSourceOff(PXA_IRQ_INTC_USB);
    DWORD irq = USBOTG_GetIrq(PXA_IRQ_INTC_USB);
    // A class of event nobody asked for is acknowledged alone, and what remains is looked
    // at again: an owned device event that came with an unowned OTG event is not lost.
    for (int pass = 0; pass < 2; ++pass) {
        if (const DWORD s = usbSysIntr(irq)) return s;
        if (irq == IRQ_USB_OTG) {
            usbAcknowledgeOtg();
        } else if (irq == IRQ_USB_HOST || irq == IRQ_USB_SLAVE) {
            usbAcknowledgeController();
        } else {
            break;
        }
        irq = usbPendingClass();
        if (irq == 0) break;
    }
    // Nothing anybody owns is left (or nothing the library recognises, with no plain owner
    // of the source): acknowledge what the controller still shows and leave the source on.
    usbAcknowledgeOtg();
    usbAcknowledgeController();
    OALIntrSourceOn(PXA_IRQ_INTC_USB);
    return SYSINTR_NOP;
}

DWORD OALMmcIsr(DWORD) { return mmcIsr(PXA_IRQ_INTC_MMC, 0, IRQ_MMC1, u"[INT] No MMC Interrupt?\r\n"); }
DWORD OALMmc2Isr(DWORD) { return mmcIsr(PXA_IRQ_INTC_MMC2, 2, IRQ_MMC3, u"[INT] No MMC2 Interrupt?\r\n"); }

DWORD USBOTG_GetIrq(DWORD defaultIrq) {
    // The enables change while the controller runs: the mask follows them on every call.
    g_UsbOtgStatusMask = otgMask(hal::read32(usbBase() + USB_OTGSC));
    if (const DWORD irq = usbPendingClass()) return irq;
    NKDbgPrintfW(u"[USBOTG] Unrecognize IRQ");
    return defaultIrq;
}

BOOL USBOTG_EnableIrq(DWORD irq) {
    if (irq < IRQ_USB_OTG || irq > IRQ_USB_SLAVE) return FALSE;
    PXA_INTCEnableSource(PXA_IRQ_INTC_USB, TRUE);
    g_UsbOtgIrqEnableMask |= 1u << (IRQ_USB_SLAVE - irq);
    return TRUE;
}

BOOL USBOTG_DisableIrq(DWORD irq) {
    if (irq < IRQ_USB_OTG || irq > IRQ_USB_SLAVE) return FALSE;
    g_UsbOtgIrqEnableMask &= ~(1u << (IRQ_USB_SLAVE - irq));
    if (g_UsbOtgIrqEnableMask != 0) return FALSE;
    PXA_INTCEnableSource(PXA_IRQ_INTC_USB, FALSE);
    return TRUE;
}

}  // extern "C"
