// The kernel's IRQ and FIQ entries and the second-level handlers that split shared
// controller sources (OS-timer tick, idle-profiler window, GPIO, DMA, USB, SD) into SYSINTRs.
#pragma once
#include "oal_types.h"

// USB controller registers (register-block id 38).
inline constexpr DWORD USB_INT_STATUS = 0x144;
inline constexpr DWORD USB_INT_ENABLE = 0x148;
inline constexpr DWORD USB_OTGSC = 0x1A4;  // bits 28..24 interrupt enables, 20..16 status
inline constexpr DWORD USB_MODE = 0x1A8;   // bits 1..0: 2 device, 3 host
inline constexpr DWORD USB_OTGSC_ENABLES = 0x1F000000;
inline constexpr DWORD USB_OTGSC_STATUS = 0x001F0000;
inline constexpr DWORD USB_MODE_DEVICE = 2;
inline constexpr DWORD USB_MODE_HOST = 3;
inline constexpr DWORD USB_OTG_MASK_UNKNOWN = 0xFFFFFFFF;

// SD host registers of a slot's block.
inline constexpr DWORD SDH_INT_STATUS = 0x30;        // normal (16) and error (16) status, write one to clear
inline constexpr DWORD SDH_SIGNAL_ENABLE = 0x38;     // normal (16) and error (16) interrupt signal enables
inline constexpr DWORD SDH_SLOT_INT_STATUS = 0xFC;   // 16 bits: bit 0 first slot of the pair, bit 1 second
inline constexpr DWORD PMUA_SD_WAKE_CLEAR = 0x7C;

// DMA controller registers (register-block id 33).
inline constexpr DWORD DMA_DCSR = 0x000;  // + 4 x channel
inline constexpr DWORD DMA_DINT = 0x0F0;  // one bit per channel with an interrupt
inline constexpr DWORD DMA_DCSR_INTERRUPT = 1u << 23;

extern "C" {
extern DWORD g_UsbOtgStatusMask;
extern DWORD g_UsbOtgIrqEnableMask;

DWORD OEMInterruptHandler(DWORD ra);
void OEMInterruptHandlerFIQ();

DWORD OALTickIsr(DWORD ra);
DWORD OALTimer1Isr(DWORD ra);
DWORD OALIpmProfilerIsr(DWORD ra);
DWORD OALGpioIsr(DWORD ra);
DWORD OALDmaIsr(DWORD ra);
DWORD OALUsbIsr(DWORD ra);
DWORD OALMmcIsr(DWORD ra);
DWORD OALMmc2Isr(DWORD ra);

DWORD USBOTG_GetIrq(DWORD defaultIrq);
BOOL USBOTG_EnableIrq(DWORD irq);
BOOL USBOTG_DisableIrq(DWORD irq);
}
