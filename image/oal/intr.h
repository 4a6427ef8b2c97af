// Interrupt mapping: the kernel and its drivers see interrupts only as SYSINTRs 0-71. Each
// SYSINTR row holds an enable/disable/done triple and the OAL_IRQ it stands for; drivers
// obtain rows for controller sources, the virtual USB and SD sources, GPIO pins (with
// trigger options) and DMA channels. The IRQ entry (oal/irq.cpp) reads these tables.
#pragma once
#include <cstddef>

#include "oal_types.h"

// OAL_IRQ: bits 31..24 the type.
inline constexpr DWORD IRQ_TYPE_INTC = 0;  // bits 7..0: controller source or virtual source
inline constexpr DWORD IRQ_TYPE_GPIO = 1;  // bits 6..0: GPIO, bits 13..8: trigger options
inline constexpr DWORD IRQ_TYPE_2 = 2;     // not produced here; release answers TRUE
inline constexpr DWORD IRQ_TYPE_DMA = 3;   // bits 7..0: channel, or 0xFF for any free one
constexpr DWORD OALIrqType(DWORD v) { return v >> 24; }
constexpr DWORD OALIrqGpio(DWORD gpio) { return (IRQ_TYPE_GPIO << 24) | gpio; }
constexpr DWORD OALIrqDma(DWORD channel) { return (IRQ_TYPE_DMA << 24) | channel; }

inline constexpr DWORD OAL_IRQ_FREE = 0xFFFFFFFF;      // SYSINTR row not in use
inline constexpr DWORD OAL_IRQ_RESERVED = 0xFFFFFFFE;  // SYSINTR row never handed out
inline constexpr DWORD OAL_IRQ_GPIO_LOOKUP = 0xFF0000FF;  // GPIO bits compared on lookup
inline constexpr DWORD OAL_DMA_ANY_CHANNEL = 0xFF;

// Virtual interrupt-controller sources.
inline constexpr DWORD IRQ_USB_OTG = 0xCE;
inline constexpr DWORD IRQ_USB_HOST = 0xCF;
inline constexpr DWORD IRQ_USB_SLAVE = 0xD0;
inline constexpr DWORD IRQ_MMC1 = 0xD1;
inline constexpr DWORD IRQ_MMC2 = 0xD2;
inline constexpr DWORD IRQ_MMC3 = 0xD3;
inline constexpr DWORD IRQ_MMC4 = 0xD4;
inline constexpr DWORD OAL_VIRTUAL_IRQS = IRQ_MMC4 - IRQ_USB_OTG + 1;

// GPIO trigger options of a request (OAL_IRQ bits 13..8).
inline constexpr DWORD OAL_GPIO_OPT_RISING = 0x100;
inline constexpr DWORD OAL_GPIO_OPT_FALLING = 0x200;
inline constexpr DWORD OAL_GPIO_OPT_LEVEL_HIGH = 0x400;
inline constexpr DWORD OAL_GPIO_OPT_LEVEL_LOW = 0x800;
inline constexpr DWORD OAL_GPIO_OPT_KEEP_FALLING = 0x1000;
inline constexpr DWORD OAL_GPIO_OPT_KEEP_RISING = 0x2000;
inline constexpr DWORD OAL_GPIO_OPT_MASK = 0x00FFFF00;  // bits ignored on lookup

// GPIO mapping word (GPIO_INTR_MAP).
inline constexpr DWORD GPIO_MAP_SYSINTR = 0xFF;
inline constexpr DWORD GPIO_MAP_VALID = 0x800;
inline constexpr DWORD GPIO_MAP_RISING = 0x1000;
inline constexpr DWORD GPIO_MAP_FALLING = 0x2000;
inline constexpr DWORD GPIO_MAP_LEVEL_HIGH = 0x4000;
inline constexpr DWORD GPIO_MAP_LEVEL_LOW = 0x8000;
inline constexpr DWORD GPIO_MAP_KEEP_FALLING = 0x100000;
inline constexpr DWORD GPIO_MAP_KEEP_RISING = 0x200000;
inline constexpr DWORD GPIO_MAP_UNMAPPED = 0x40000000;  // every word's start value

// SYSINTRs.
inline constexpr DWORD SYSINTR_NOP = 0;
inline constexpr DWORD SYSINTR_RESCHED = 1;
inline constexpr DWORD SYSINTR_CHAIN = 3;
inline constexpr DWORD SYSINTR_RTC_ALARM = 13;
inline constexpr DWORD SYSINTR_ETHERNET = 17;
inline constexpr DWORD SYSINTR_GPIO116 = 18;
inline constexpr DWORD SYSINTR_DMA_OAL = 19;     // the image's own DMA channels
inline constexpr DWORD SYSINTR_DMA_DRIVER = 20;  // the driver-owned DMA channels
inline constexpr DWORD SYSINTR_FIRST_DYNAMIC = 21;
inline constexpr DWORD SYSINTR_COUNT = 72;

// DMA channel owners.
inline constexpr DWORD OAL_DMA_FREE = 0;
inline constexpr DWORD OAL_DMA_OWNER_OAL = 1;
inline constexpr DWORD OAL_DMA_OWNER_DRIVER = 2;
inline constexpr DWORD OAL_DMA_CHANNELS = 32;

// GPIO bank registers reached from g_oalGpioBits[].base.
inline constexpr DWORD OAL_GPIO_LEVEL = 0x00;
inline constexpr DWORD OAL_GPIO_RISING_ENABLE = 0x30;
inline constexpr DWORD OAL_GPIO_FALLING_ENABLE = 0x3C;
inline constexpr DWORD OAL_GPIO_EDGE_STATUS = 0x48;
inline constexpr DWORD OAL_GPIO_CLEAR_DIRECTION = 0x60;
inline constexpr DWORD OAL_GPIO_SET_RISING = 0x6C;
inline constexpr DWORD OAL_GPIO_CLEAR_RISING = 0x78;
inline constexpr DWORD OAL_GPIO_SET_FALLING = 0x84;
inline constexpr DWORD OAL_GPIO_CLEAR_FALLING = 0x90;

struct SYSINTR_HANDLER {
    BOOL (*pfnEnable)(DWORD irq);
    void (*pfnDisable)(DWORD irq);
    void (*pfnDone)(DWORD irq);
    DWORD irq;  // OAL_IRQ
};
static_assert(sizeof(SYSINTR_HANDLER) == 16);
static_assert(offsetof(SYSINTR_HANDLER, irq) == 12);

struct OAL_GPIO_BITS {
    DWORD base;  // bank register base (uncached view of the GPIO block)
    DWORD mask;
};
static_assert(sizeof(OAL_GPIO_BITS) == 8);

struct OAL_DMA_CHANNEL {
    BYTE sysintr;
    BYTE reserved[3];
    DWORD owner;
};
static_assert(sizeof(OAL_DMA_CHANNEL) == 8);
static_assert(offsetof(OAL_DMA_CHANNEL, owner) == 4);

using PFN_OAL_ISR = DWORD (*)(DWORD ra);

// A static table laid out as a plain array, built by a constexpr function at compile time.
template <class T, size_t N>
struct OalTable {
    T rows[N];
    constexpr T& operator[](size_t i) { return rows[i]; }
    constexpr const T& operator[](size_t i) const { return rows[i]; }
    static constexpr size_t size() { return N; }
};

extern OalTable<SYSINTR_HANDLER, SYSINTR_COUNT> g_oalSysIntrTable;
extern OalTable<PFN_OAL_ISR, 64> g_oalIsrHooks;
extern OalTable<DWORD, 64> g_oalSrcToSysIntr;
extern const OalTable<DWORD, 64> g_oalIcuConfig;
extern OalTable<DWORD, 128> GPIO_INTR_MAP;
extern const OalTable<OAL_GPIO_BITS, 128> g_oalGpioBits;
extern OalTable<OAL_DMA_CHANNEL, OAL_DMA_CHANNELS> g_oalDmaChannels;
static_assert(sizeof(OalTable<SYSINTR_HANDLER, SYSINTR_COUNT>) == 72 * 16);

// A controller source's icu_int_conf: on with its configured priority and routed to the
// application processor, or off. The mapping's handlers and the IRQ entry both use them.
void OALIntrSourceOn(DWORD source);
void OALIntrSourceOff(DWORD source);

extern "C" {
extern DWORD g_oalUsbEnableMask;                       // bit (0xD0 - irq) per USB source
extern DWORD g_oalSdEnableMask;                        // bit (irq - 0xD1) per enabled SD slot
extern DWORD g_oalVirtualSysIntr[OAL_VIRTUAL_IRQS];    // SYSINTR given out per virtual source
// Block addresses kept by OALInterruptInit.
extern DWORD g_oalIcuBase, g_oalDmaBase, g_oalPmuaBase;
extern DWORD g_oalSdBase[4];

BOOL OALInterruptInit();

BOOL OEMInterruptEnable(DWORD sysIntr, LPVOID data, DWORD size);
void OEMInterruptDisable(DWORD sysIntr);
void OEMInterruptDone(DWORD sysIntr);
void OEMInterruptMask(DWORD sysIntr, BOOL mask);

DWORD OEMRequestSysIntr(DWORD irq, DWORD preferred);
BOOL OEMReleaseSysIntr(DWORD sysIntr);
DWORD OEMTranslateIrq(DWORD irq);
DWORD OEMTranslateSysIntr(DWORD sysIntr);
DWORD AssignGpioMapping(DWORD gpio, DWORD mapping);
void OALIntrStaticTranslate(DWORD sysIntr, DWORD source);
void OALUpdateGpioIntrCfg(DWORD gpio, DWORD config);
void OALIntrSetIsrHook(DWORD source, PFN_OAL_ISR hook);
PFN_OAL_ISR OALIntrGetIsrHook(DWORD source);
DWORD OALDmaAllocChannel(DWORD sysIntr, DWORD irq);
BOOL OALDmaReleaseChannel(DWORD sysIntr);

// Handler families of the SYSINTR rows.
BOOL EnableInt_NONE(DWORD irq);
void DisableInt_NONE(DWORD irq);
BOOL EnableInt_STATIC(DWORD irq);
BOOL EnableInt_GENERIC(DWORD irq);
void DisableInt_GENERIC(DWORD irq);
void IntDone_GENERIC(DWORD irq);
BOOL EnableInt_GPIO(DWORD irq);
void DisableInt_GPIO(DWORD irq);
void IntDone_GPIO(DWORD irq);
BOOL EnableInt_DMA(DWORD irq);
void DisableInt_DMA(DWORD irq);
void IntDone_DMA(DWORD irq);
}

// SD slot rows: the row holds the pair's controller source (39 or 40); each slot's functions
// know their slot, so that the source stays on while either slot of the pair is enabled.
template <DWORD Slot>
BOOL EnableInt_SD(DWORD irq);
template <DWORD Slot>
void DisableInt_SD(DWORD irq);
template <DWORD Slot>
void IntDone_SD(DWORD irq);

extern "C" {

// IOCTL handlers.
BOOL OALIoCtlHalTranslateIrq(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalTranslateSysIntr(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalRequestSysIntr(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalReleaseSysIntr(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalRequestIrq(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
}

// The 20-byte device location of IOCTL_HAL_REQUEST_IRQ.
struct DEVICE_LOCATION {
    DWORD IfcType;
    DWORD BusNumber;
    DWORD LogicalLoc;
    DWORD PhysicalLoc;
    DWORD Pin;
};
static_assert(sizeof(DEVICE_LOCATION) == 20);
inline constexpr DWORD OAL_IFC_INTERNAL = 0;
