// Interrupt mapping and SYSINTRs: the SYSINTR table and its side tables, the kernel's
// enable/disable/done/mask entries, requests, releases and translations, and the IOCTL
// handlers that drivers reach them through.
//
// Requests and releases run in the IOCTL path inside the dispatcher's critical section;
// the IRQ entry reads the tables without a lock, and the done call runs with interrupts off
// so that its register writes never interleave with the IRQ entry.
#include "oal/intr.h"

#include "hal/hal.h"
#include "lib/caller_copy.h"
#include "nkservices.h"
#include "oal/globals.h"
#include "oal/ioctl.h"
#include "oal/irq.h"
#include "soc/clk.h"
#include "soc/intc.h"
#include "soc/pmx.h"
#include "soc/rtctx.h"
#include "time/rtc.h"

namespace {

// Handler sets for the rows. Each carries the free marker until with() or setRow() puts the row's
// own value in. DisableInt_NONE also serves as the done call, because both take the value and
// return nothing.
constexpr SYSINTR_HANDLER kNone = {EnableInt_NONE, DisableInt_NONE, DisableInt_NONE, OAL_IRQ_FREE};
constexpr SYSINTR_HANDLER kGeneric = {EnableInt_GENERIC, DisableInt_GENERIC, IntDone_GENERIC, OAL_IRQ_FREE};
constexpr SYSINTR_HANDLER kGpio = {EnableInt_GPIO, DisableInt_GPIO, IntDone_GPIO, OAL_IRQ_FREE};
constexpr SYSINTR_HANDLER kDma = {EnableInt_DMA, DisableInt_DMA, IntDone_DMA, OAL_IRQ_FREE};

constexpr SYSINTR_HANDLER with(SYSINTR_HANDLER h, DWORD irq) {
    h.irq = irq;
    return h;
}

// Rows below SYSINTR_FIRST_DYNAMIC start as reserved, so firstFreeRow() never hands them out; the
// rows above start free. The named static rows are then filled in over those markers.
constexpr OalTable<SYSINTR_HANDLER, SYSINTR_COUNT> makeSysIntrTable() {
    OalTable<SYSINTR_HANDLER, SYSINTR_COUNT> t{};
    for (DWORD s = 0; s < SYSINTR_COUNT; ++s)
        t[s] = with(kNone, s < SYSINTR_FIRST_DYNAMIC ? OAL_IRQ_RESERVED : OAL_IRQ_FREE);
    // The tick's enable only reports success, and its disable and done calls do nothing, so the
    // kernel cannot stop the tick's source through this row.
    t[SYSINTR_RESCHED] = {EnableInt_STATIC, DisableInt_NONE, DisableInt_NONE, PXA_IRQ_INTC_AP_TMR1};
    // Rows 10 and 15 accept an enable but keep the reserved marker, so OEMTranslateIrq() never
    // finds them and OEMReleaseSysIntr() refuses them.
    t[10] = {EnableInt_STATIC, DisableInt_NONE, DisableInt_NONE, OAL_IRQ_RESERVED};
    t[15] = t[10];
    // The real-time-clock alarm runs like any controller source: masked by the IRQ entry,
    // signalled, and unmasked by its done call, which first acknowledges the alarm.
    t[SYSINTR_RTC_ALARM] = {EnableInt_GENERIC, DisableInt_GENERIC, OALRtcAlarmDone, PXA_IRQ_INTC_RTC_ALM};
    t[SYSINTR_ETHERNET] = with(kGeneric, PXA_IRQ_INTC_MFU);
    t[SYSINTR_GPIO116] = with(kGpio, OALIrqGpio(116));
    t[SYSINTR_DMA_OAL] = with(kDma, OALIrqDma(0));
    t[SYSINTR_DMA_DRIVER] = with(kDma, PXA_IRQ_INTC_DMA0);
    return t;
}

// The USB and SD sources start without a hook. OEMRequestSysIntr() installs theirs with the first
// virtual request, and isDemultiplexed() takes a null hook there to mean that the source is not
// shared yet.
constexpr OalTable<PFN_OAL_ISR, 64> makeIsrHooks() {
    OalTable<PFN_OAL_ISR, 64> t{};
    t[PXA_IRQ_INTC_AP_TMR1] = OALTickIsr;
    t[PXA_IRQ_INTC_AP_TMR3] = OALIpmProfilerIsr;
    t[PXA_IRQ_INTC_DMA0] = OALDmaIsr;
    t[PXA_IRQ_INTC_GPIO] = OALGpioIsr;
    return t;
}

constexpr OalTable<DWORD, 64> makeSrcToSysIntr() {
    OalTable<DWORD, 64> t{};
    t[PXA_IRQ_INTC_MFU] = SYSINTR_ETHERNET;
    t[PXA_IRQ_INTC_RTC_ALM] = SYSINTR_RTC_ALARM;
    return t;
}

// A source whose priority entry is 0 gets 15 instead. The EPDC word is set after the loop, so it
// holds whatever the priority table says.
constexpr OalTable<DWORD, 64> makeIcuConfig() {
    OalTable<DWORD, 64> t{};
    for (DWORD n = 0; n < 64; ++n) t[n] = ICU_CONF_IRQ | (kPxaIntcPriority[n] ? kPxaIntcPriority[n] : 15u);
    t[PXA_IRQ_INTC_EPDC] = 0x1F;
    return t;
}

// GPIO 116 starts with its row number only. OALInterruptInit() later adds the valid bit and the
// level-high mode through AssignGpioMapping().
constexpr OalTable<DWORD, 128> makeGpioMap() {
    OalTable<DWORD, 128> t{};
    for (DWORD g = 0; g < 128; ++g) t[g] = GPIO_MAP_UNMAPPED;
    t[116] = SYSINTR_GPIO116;
    return t;
}

// The fourth bank does not follow the other three, so the base comes from a list and not from
// arithmetic. GPIO 116 gives bank 116 / 32 = 3, base 0xBFD19100, and bit 116 % 32 = 20, mask
// 0x00100000.
constexpr OalTable<OAL_GPIO_BITS, 128> makeGpioBits() {
    OalTable<OAL_GPIO_BITS, 128> t{};
    constexpr DWORD kBank[4] = {0xBFD19000, 0xBFD19004, 0xBFD19008, 0xBFD19100};
    for (DWORD g = 0; g < 128; ++g) t[g] = {kBank[g / 32], 1u << (g % 32)};
    return t;
}

// Channel 0 belongs to the OAL although its SYSINTR is 0, so a zero SYSINTR alone does not make a
// channel available. Channels 16 to 31 already carry the driver row's number, so a request that
// names one of them is refused by OALDmaAllocChannel().
constexpr OalTable<OAL_DMA_CHANNEL, OAL_DMA_CHANNELS> makeDmaChannels() {
    OalTable<OAL_DMA_CHANNEL, OAL_DMA_CHANNELS> t{};
    t[0] = {0, {}, OAL_DMA_OWNER_OAL};
    t[1] = t[4] = t[5] = {static_cast<BYTE>(SYSINTR_DMA_OAL), {}, OAL_DMA_OWNER_OAL};
    for (DWORD c = 16; c < 32; ++c) t[c] = {static_cast<BYTE>(SYSINTR_DMA_DRIVER), {}, OAL_DMA_OWNER_DRIVER};
    return t;
}

bool isUsb(DWORD v) { return v >= IRQ_USB_OTG && v <= IRQ_USB_SLAVE; }
// Bits count down from the slave: IRQ_USB_SLAVE is bit 0 and lower values take higher bits.
DWORD usbBit(DWORD v) { return 1u << (IRQ_USB_SLAVE - v); }

// One bit per slot, two neighbouring slots per controller source. IRQ_MMC3 is offset 2, so its bit
// is 0x4, its pair is 0xC, and its partner is offset 2 ^ 1 = 3, IRQ_MMC4.
DWORD sdBit(DWORD v) { return 1u << (v - IRQ_MMC1); }
DWORD sdPairBits(DWORD v) { return v <= IRQ_MMC2 ? 0x3u : 0xCu; }
DWORD sdSource(DWORD v) { return v <= IRQ_MMC2 ? PXA_IRQ_INTC_MMC : PXA_IRQ_INTC_MMC2; }
DWORD sdPartner(DWORD v) { return IRQ_MMC1 + ((v - IRQ_MMC1) ^ 1); }  // the other slot of the pair

// The controller source behind a GENERIC row's value.
bool genericSource(DWORD v, DWORD& source) {
    // A real source stands for itself, while the USB and SD values lead to the source they share.
    // On false, source is left unset, so a caller must return before using it.
    if (v < PXA_INTC_SOURCE_COUNT) source = v;
    else if (isUsb(v)) source = PXA_IRQ_INTC_USB;
    else if (v == IRQ_MMC1 || v == IRQ_MMC2) source = PXA_IRQ_INTC_MMC;
    else if (v == IRQ_MMC3 || v == IRQ_MMC4) source = PXA_IRQ_INTC_MMC2;
    else return false;
    return true;
}

// Controller sources shared through a second-level handler: a plain request for one of them
// would take that handler away from everybody behind it. The GPIO handler is always there;
// the USB and SD ones only after a virtual request, and until then a driver may take its
// plain source.
bool isDemultiplexed(DWORD source) {
    if (source == PXA_IRQ_INTC_GPIO) return true;
    const bool shared = source == PXA_IRQ_INTC_USB || source == PXA_IRQ_INTC_MMC || source == PXA_IRQ_INTC_MMC2;
    return shared && g_oalIsrHooks[source] != nullptr;
}

bool isMarker(DWORD v) { return v == OAL_IRQ_FREE || v == OAL_IRQ_RESERVED; }

void resignal(DWORD sysIntr) { g_pNKGlobal->pfnNKSetInterruptEvent(sysIntr); }

// Writes only this pin's bit, with no read first, so the set and clear registers leave the other
// pins of the bank as they are.
void gpioWrite(DWORD gpio, DWORD reg) { hal::write32(g_oalGpioBits[gpio].base + reg, g_oalGpioBits[gpio].mask); }

// Arms a GPIO's edge detection from its mapping word. A level mode is emulated with the
// edge detects and a re-signal when the pin is already at its active level.
void gpioArm(DWORD v, bool done) {
    const DWORD g = v & 0x7F;
    const DWORD m = GPIO_INTR_MAP[g];
    // The old edge is acknowledged before the detects are programmed and the shared source goes
    // on; otherwise an edge that was already handled could interrupt again.
    gpioWrite(g, OAL_GPIO_EDGE_STATUS);
    gpioWrite(g, (m & GPIO_MAP_RISING) ? OAL_GPIO_SET_RISING : OAL_GPIO_CLEAR_RISING);
    gpioWrite(g, (m & GPIO_MAP_FALLING) ? OAL_GPIO_SET_FALLING : OAL_GPIO_CLEAR_FALLING);
    OALIntrSourceOn(PXA_IRQ_INTC_GPIO);
    if (m & (GPIO_MAP_LEVEL_HIGH | GPIO_MAP_LEVEL_LOW)) {
        gpioWrite(g, OAL_GPIO_SET_RISING);
        gpioWrite(g, done ? OAL_GPIO_SET_FALLING : OAL_GPIO_CLEAR_FALLING);
        // The pin is read after the detects are armed. A level that was already there makes no new
        // edge, so without this read it would go unnoticed; a change after the read is left to the
        // armed detects.
        const bool high = (hal::read32(g_oalGpioBits[g].base + OAL_GPIO_LEVEL) & g_oalGpioBits[g].mask) != 0;
        // If a mapping asks for both levels, the high one decides and the low one is not looked
        // at.
        if (m & GPIO_MAP_LEVEL_HIGH) {
            if (high) resignal(m & GPIO_MAP_SYSINTR);
        } else if (!high) {
            resignal(m & GPIO_MAP_SYSINTR);
        }
    }
}

// Both slots of a pair store the same controller source in their rows, so the stored value cannot
// tell them apart. Each slot therefore has its own functions, and sdSlotOfRow() recognises the
// slot by the enable pointer. Two slots sharing one enable function would break that lookup.
constexpr SYSINTR_HANDLER kSd[4] = {
    {EnableInt_SD<IRQ_MMC1>, DisableInt_SD<IRQ_MMC1>, IntDone_SD<IRQ_MMC1>, OAL_IRQ_FREE},
    {EnableInt_SD<IRQ_MMC2>, DisableInt_SD<IRQ_MMC2>, IntDone_SD<IRQ_MMC2>, OAL_IRQ_FREE},
    {EnableInt_SD<IRQ_MMC3>, DisableInt_SD<IRQ_MMC3>, IntDone_SD<IRQ_MMC3>, OAL_IRQ_FREE},
    {EnableInt_SD<IRQ_MMC4>, DisableInt_SD<IRQ_MMC4>, IntDone_SD<IRQ_MMC4>, OAL_IRQ_FREE},
};

// The SD slot a row was given out for, or 0 for any other row.
DWORD sdSlotOfRow(DWORD s) {
    for (DWORD i = 0; i < 4; ++i)
        if (g_oalSysIntrTable[s].pfnEnable == kSd[i].pfnEnable) return IRQ_MMC1 + i;
    return 0;
}

// The slot's bit is set before the source goes on, so an interrupt that arrives at once finds the
// mask up to date.
void sdSlotOn(DWORD slot) {
    g_oalSdEnableMask |= sdBit(slot);
    OALIntrSourceOn(sdSource(slot));
}

// The pair's source goes off only when neither of its slots is enabled any more.
void sdSlotOff(DWORD slot) {
    g_oalSdEnableMask &= ~sdBit(slot);
    if ((g_oalSdEnableMask & sdPairBits(slot)) == 0) OALIntrSourceOff(sdSource(slot));
}

// The first row holding controller source `v` that is no SD slot's row, or 0.
DWORD plainRowOf(DWORD v) {
    for (DWORD s = 0; s < SYSINTR_COUNT; ++s)
        if (g_oalSysIntrTable[s].irq == v && !sdSlotOfRow(s)) return s;
    return 0;
}

// Returning 0 can mean "none left" because row 0 is reserved from the start and is never a free
// row.
DWORD firstFreeRow() {
    for (DWORD s = 0; s < SYSINTR_COUNT; ++s)
        if (g_oalSysIntrTable[s].irq == OAL_IRQ_FREE) return s;
    return 0;
}

void setRow(DWORD s, SYSINTR_HANDLER h, DWORD irq) { g_oalSysIntrTable[s] = with(h, irq); }

// The GPIO trigger options of a request as mapping-word bits.
DWORD gpioMapping(DWORD v, DWORD s) {
    // Without options a pin triggers on both edges. Any option replaces that default as a whole: a
    // request for the rising edge alone leaves the falling edge off.
    if ((v & OAL_GPIO_OPT_MASK) == 0) return s | GPIO_MAP_VALID | GPIO_MAP_RISING | GPIO_MAP_FALLING;
    DWORD m = GPIO_MAP_VALID | s;
    if (v & OAL_GPIO_OPT_RISING) m |= GPIO_MAP_RISING;
    if (v & OAL_GPIO_OPT_FALLING) m |= GPIO_MAP_FALLING;
    if (v & OAL_GPIO_OPT_LEVEL_HIGH) m |= GPIO_MAP_LEVEL_HIGH;
    if (v & OAL_GPIO_OPT_LEVEL_LOW) m |= GPIO_MAP_LEVEL_LOW;
    if (v & OAL_GPIO_OPT_KEEP_FALLING) m |= GPIO_MAP_KEEP_FALLING;
    if (v & OAL_GPIO_OPT_KEEP_RISING) m |= GPIO_MAP_KEEP_RISING;
    return m;
}

// The GPIO's pad to its GPIO function (pads exist for GPIOs 0-122).
void padToGpio(DWORD g) {
    if (g >= PMX_GPIO_PAD_COUNT) return;
    // Without a mapped pad block the pad keeps its present function, and the request still goes
    // through.
    const DWORD mfp = RTCTX_GetUserRegister(RTCTX_MFP, 0);
    if (!mfp) return;
    // Only the alternate-function field is replaced; the pad's other settings stay.
    hal::modify32(mfp + g_GpioPadTable[g].padOffset, PXA_MFP_AF_MASK, g_GpioPadTable[g].gpioAF & PXA_MFP_AF_MASK);
}

DWORD requestDone(DWORD v, DWORD s) {
    NKDbgPrintfW(u"OEMRequestSysIntr( 0x%08x) --> %d\r\n", v, s);
    return s;
}

// Common body of the two translate IOCTLs. Both words cross the caller's boundary through the
// checked copies, and a fault in either ends the call. The result itself is not judged: a value
// with no row still returns TRUE, and the caller reads 0 or the reserved marker.
BOOL translateIoctl(LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize, DWORD (*translate)(DWORD),
                    LPCWSTR format) {
    if (!in || inSize < 4 || !out || outSize < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD v;
    if (!CallerLoadWord(v, in)) return OALIoCtlBadUserBuffer();
    const DWORD r = translate(v);
    if (!CallerStoreWord(out, r)) return OALIoCtlBadUserBuffer();
    NKDbgPrintfW(format, v, r);
    if (!OALIoCtlReturnSize(pOutSize, 4)) return OALIoCtlBadUserBuffer();
    return TRUE;
}

}  // namespace

constinit OalTable<SYSINTR_HANDLER, SYSINTR_COUNT> g_oalSysIntrTable = makeSysIntrTable();
constinit OalTable<PFN_OAL_ISR, 64> g_oalIsrHooks = makeIsrHooks();
constinit OalTable<DWORD, 64> g_oalSrcToSysIntr = makeSrcToSysIntr();
constinit const OalTable<DWORD, 64> g_oalIcuConfig = makeIcuConfig();
constinit OalTable<DWORD, 128> GPIO_INTR_MAP = makeGpioMap();
constinit const OalTable<OAL_GPIO_BITS, 128> g_oalGpioBits = makeGpioBits();
constinit OalTable<OAL_DMA_CHANNEL, OAL_DMA_CHANNELS> g_oalDmaChannels = makeDmaChannels();

extern "C" {

constinit DWORD g_oalUsbEnableMask = 0;
constinit DWORD g_oalSdEnableMask = 0;
// Indexed by the virtual value minus IRQ_USB_OTG, so USB and SD slots share one array. Each entry
// is the row last given to that value, 0 for none.
constinit DWORD g_oalVirtualSysIntr[OAL_VIRTUAL_IRQS] = {};
// Zero until OALInterruptInit() fills them in. OALIntrSourceOn() and OALIntrSourceOff() add their
// offsets to g_oalIcuBase, so neither may run before that.
constinit DWORD g_oalIcuBase = 0, g_oalDmaBase = 0, g_oalPmuaBase = 0;
constinit DWORD g_oalSdBase[4] = {};

BOOL OALInterruptInit() {
    NKDbgPrintfW(u"+OALInterruptInit\r\n");
    g_oalIcuBase = RTCTX_GetUserRegister(RTCTX_INTC, 0);
    g_oalDmaBase = RTCTX_GetUserRegister(RTCTX_DMAC, 0);
    g_oalPmuaBase = RTCTX_GetUserRegister(RTCTX_PMUA, 0);
    for (INT32 i = 0; i < 4; ++i) g_oalSdBase[i] = RTCTX_GetUserRegister(RTCTX_SD1 + i, 0);

    // Both interrupt kinds are masked globally before the sources are switched off one by one, so
    // nothing left on by the boot loader gets in while the controller is half set up. IRQs are let
    // through again only as the last step.
    hal::modify32(g_oalIcuBase + ICU_AP_GBL_MSK, 0, ICU_GBL_MASK_IRQ);
    hal::modify32(g_oalIcuBase + ICU_AP_GBL_MSK, 0, ICU_GBL_MASK_FIQ);
    for (DWORD n = 0; n < PXA_INTC_SOURCE_COUNT; ++n) OALIntrSourceOff(n);

    AssignGpioMapping(116, SYSINTR_GPIO116 | GPIO_MAP_VALID | GPIO_MAP_LEVEL_HIGH);
    PXA_ClockChange(PXA_APBC_GPIO_CLK_RST, 0, 3, PXA_CLK_UNCHANGED);
    PXA_INTCEnableSource(PXA_IRQ_INTC_GPIO, TRUE);
    PMX_SetGpioApMaskAll();

    hal::modify32(g_oalIcuBase + ICU_AP_GBL_MSK, ICU_GBL_MASK_IRQ, 0);  // FIQ stays masked
    NKDbgPrintfW(u"-OALInterruptInit\r\n");
    return TRUE;
}

// An enable on a row nobody was given fails here, which OEMInterruptEnable() logs and passes to
// its caller.
BOOL EnableInt_NONE(DWORD) { return FALSE; }
void DisableInt_NONE(DWORD) {}
BOOL EnableInt_STATIC(DWORD) { return TRUE; }

// The value may be a real source or a virtual one. For USB the interrupt's own bit is recorded
// first, because DisableInt_GENERIC() decides from those bits whether the shared source may go
// off.
BOOL EnableInt_GENERIC(DWORD v) {
    DWORD source;
    if (!genericSource(v, source)) {
        NKDbgPrintfW(u"[EnableInt_GENERIC]: 0x%08x failed\r\n", v);
        return FALSE;
    }
    if (isUsb(v)) g_oalUsbEnableMask |= usbBit(v);
    OALIntrSourceOn(source);
    return TRUE;
}

// Does the same register work as the enable: the source was masked when the interrupt was taken
// and stays so until this call turns it on again.
void IntDone_GENERIC(DWORD v) {
    DWORD source;
    if (!genericSource(v, source)) {
        NKDbgPrintfW(u"[IntDone_GENERIC]: 0x%08x failed\r\n", v);
        return;
    }
    if (isUsb(v)) g_oalUsbEnableMask |= usbBit(v);
    OALIntrSourceOn(source);
}

void DisableInt_GENERIC(DWORD v) {
    DWORD source;
    if (!genericSource(v, source)) {
        NKDbgPrintfW(u"[DisableInt_GENERIC]: 0x%08x failed\r\n", v);
        return;
    }
    if (isUsb(v)) {
        // Source 44 carries all three USB interrupts: it stays on while one is enabled.
        g_oalUsbEnableMask &= ~usbBit(v);
        if (g_oalUsbEnableMask == 0) OALIntrSourceOff(source);
        return;
    }
    OALIntrSourceOff(source);
}

BOOL EnableInt_GPIO(DWORD v) {
    gpioArm(v, false);
    return TRUE;
}
void IntDone_GPIO(DWORD v) { gpioArm(v, true); }
// Only this pin's edge detects go off. The GPIO controller source stays on, since the other pins
// interrupt through it too.
void DisableInt_GPIO(DWORD v) {
    gpioWrite(v & 0x7F, OAL_GPIO_CLEAR_RISING);
    gpioWrite(v & 0x7F, OAL_GPIO_CLEAR_FALLING);
}

BOOL EnableInt_DMA(DWORD) {
    OALIntrSourceOn(PXA_IRQ_INTC_DMA0);
    return TRUE;
}
void IntDone_DMA(DWORD) { OALIntrSourceOn(PXA_IRQ_INTC_DMA0); }
// Does nothing because all DMA rows share one controller source; switching it off for one row
// would silence the channels of the others.
void DisableInt_DMA(DWORD) {}

}  // extern "C"

void OALIntrSourceOn(DWORD source) {
    // Each source has a four-byte configuration word, so source 44 sits 0xB0 bytes past
    // ICU_INT_CONF. OALIntrSourceOff() clears the whole word, priority included, which is why the
    // full value is written again here.
    hal::write32(g_oalIcuBase + ICU_INT_CONF + 4 * source, g_oalIcuConfig[source] | ICU_CONF_AP);
}

void OALIntrSourceOff(DWORD source) { hal::write32(g_oalIcuBase + ICU_INT_CONF + 4 * source, 0); }

// The argument is ignored in these three: it is the source both slots of the pair share, and only
// the template parameter says which slot is meant.
template <DWORD Slot>
BOOL EnableInt_SD(DWORD) {
    sdSlotOn(Slot);
    return TRUE;
}

template <DWORD Slot>
void IntDone_SD(DWORD) {
    sdSlotOn(Slot);
}

template <DWORD Slot>
void DisableInt_SD(DWORD) {
    sdSlotOff(Slot);
}

extern "C" {

// The row supplies both the function and the value passed to it, so one handler set can serve many
// rows. A FALSE from the handler is logged and returned.
BOOL OEMInterruptEnable(DWORD s, LPVOID, DWORD) {
    if (s >= SYSINTR_COUNT) {
        NKDbgPrintfW(u"**************OEMInterruptEnable: ID 0x%x Unknown !???\r\n", s);
        return FALSE;
    }
    const SYSINTR_HANDLER& h = g_oalSysIntrTable[s];
    const BOOL r = h.pfnEnable(h.irq);
    if (!r) NKDbgPrintfW(u"Kernel: OEMInterruptEnable 0x%x (0x%x) returns False\r\n", s, h.irq);
    return r;
}

void OEMInterruptDisable(DWORD s) {
    if (s >= SYSINTR_COUNT) return;
    const SYSINTR_HANDLER& h = g_oalSysIntrTable[s];
    h.pfnDisable(h.irq);
}

void OEMInterruptDone(DWORD s) {
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    if (s < SYSINTR_COUNT) {
        const SYSINTR_HANDLER& h = g_oalSysIntrTable[s];
        h.pfnDone(h.irq);
    }
    // Puts back the earlier state and does not simply enable, so a caller that already had
    // interrupts off keeps them off.
    INTERRUPTS_ENABLE(was);
}

// Unmasking is a full enable: a GPIO row goes through gpioArm() again, which also clears an edge
// latched in the meantime.
void OEMInterruptMask(DWORD s, BOOL mask) {
    if (mask) OEMInterruptDisable(s);
    else OEMInterruptEnable(s, nullptr, 0);
}

DWORD OEMTranslateSysIntr(DWORD s) {
    if (s >= SYSINTR_COUNT) {
        NKDbgPrintfW(u"OEMTranslateSysIntr( %d) failed\r\n", s);
        // The reserved marker is also what OEMReleaseSysIntr() refuses, so an out-of-range number
        // is turned down there without a check of its own.
        return OAL_IRQ_RESERVED;
    }
    NKDbgPrintfW(u"OEMTranslateSysIntr( %d) -> 0x%08x\r\n", s, g_oalSysIntrTable[s].irq);
    return g_oalSysIntrTable[s].irq;
}

DWORD OEMTranslateIrq(DWORD v) {
    // Rows hold a GPIO value without trigger options, so the options are dropped before comparing.
    // The lowest matching row wins, and 0 means no match.
    if (OALIrqType(v) == IRQ_TYPE_GPIO) v &= OAL_IRQ_GPIO_LOOKUP;
    // The free and reserved markers are not interrupts: they never match a row.
    if (!isMarker(v)) {
        for (DWORD s = 0; s < SYSINTR_COUNT; ++s)
            if (g_oalSysIntrTable[s].irq == v) {
                NKDbgPrintfW(u"OEMTranslateIrq( 0x%08x) -> %d\r\n", v, s);
                return s;
            }
    }
    NKDbgPrintfW(u"OEMTranslateIrq( 0x%08x) failed\r\n", v);
    return 0;
}

// Hands out a row in three steps: reuse one that already stands for the value, else pick a row,
// then set up the tables for the value's type. Returns 0 when refused. A row counts as taken only
// once setRow() has written it, so a refusal before that leaves it free.
DWORD OEMRequestSysIntr(DWORD v, DWORD preferred) {
    NKDbgPrintfW(u"OEMRequestSysIntr( 0x%08x)\r\n", v);
    DWORD s = OEMTranslateIrq(v);
    // The lookup ignores GPIO trigger options, so the value is compared again in full. A GPIO
    // asked for without options gets its present row back untouched. With options the comparison
    // fails but s is kept, so the same row is used and the pin gets a new mapping further down.
    if (s != 0 && g_oalSysIntrTable[s].irq == v) {
        if (!sdSlotOfRow(s)) return s;
        // An SD slot's row holds the pair's controller source too, but it is that slot's: a
        // plain request does not share it (only a plain row of the source is handed out
        // again; otherwise the request is refused behind the demultiplexer).
        s = plainRowOf(v);
        if (s != 0) return s;
    }
    if (v == PXA_IRQ_INTC_DMA0) NKDbgPrintfW(u"+++++++++++++++++ Try to remap PXA_IRQ_INTC_DMA0 \r\n ++++++\r\n");

    const DWORD type = OALIrqType(v);
    // The range test on the preferred row relies on unsigned wrap: 0 - 1 becomes 0xFFFFFFFF and
    // fails, while 1 up to SYSINTR_COUNT - 1 passes. It must come before the table access that
    // follows it.
    if (s == 0) {
        // A preferred row is honoured only for a DMA channel and only when the row exists
        // and already stands for a DMA value.
        if (type == IRQ_TYPE_DMA && (v & 0xFF) != 0 && preferred - 1 < SYSINTR_COUNT - 1 &&
            OALIrqType(g_oalSysIntrTable[preferred].irq) == IRQ_TYPE_DMA) {
            s = preferred;
        } else {
            s = firstFreeRow();
            if (s == 0) return 0;
        }
    }

    if (type == IRQ_TYPE_INTC && v <= 0xFF) {
        if (v == PXA_IRQ_INTC_AP_TMR3) {
            NKDbgPrintfW(u"[OEMRequestSysIntr] Request IPM-Profiler Irq 0x%x\r\n", v);
            g_oalSrcToSysIntr[v] = s;
            g_oalIsrHooks[v] = OALIpmProfilerIsr;
            setRow(s, kGeneric, v);
        } else if (v < PXA_INTC_SOURCE_COUNT) {
            if (isDemultiplexed(v)) {
                NKDbgPrintfW(u"[OEMRequestSysIntr] Irq 0x%x is shared through its demultiplexer, refused\r\n", v);
                return requestDone(v, 0);
            }
            NKDbgPrintfW(u"[OEMRequestSysIntr] Request Normal Irq 0x%x\r\n", v);
            g_oalSrcToSysIntr[v] = s;
            // Removes any second-level handler from the source. That is why shared sources are
            // turned away just above: those behind the handler would lose their interrupts.
            g_oalIsrHooks[v] = nullptr;
            setRow(s, kGeneric, v);
        } else if (isUsb(v)) {
            if (v == IRQ_USB_OTG) NKDbgPrintfW(u"[OEMRequestSysIntr] Request special USB-IRQ OTG 0x%x\r\n", v);
            else if (v == IRQ_USB_HOST) NKDbgPrintfW(u"[OEMRequestSysIntr] Request special USB-IRQ Host 0x%x\r\n", v);
            else NKDbgPrintfW(u"[OEMRequestSysIntr] Request special USB-Slave 0x%x\r\n", v);
            g_oalVirtualSysIntr[v - IRQ_USB_OTG] = s;
            g_oalIsrHooks[PXA_IRQ_INTC_USB] = OALUsbIsr;
            // A USB row keeps the virtual value, so a repeated request finds it and returns the
            // same row. The GENERIC functions translate it to the shared source when they run.
            setRow(s, kGeneric, v);
        } else if (v == IRQ_MMC1 || v == IRQ_MMC2) {
            NKDbgPrintfW(u"[OEMRequestSysIntr] Request MMC1 or MMC2 0x%x\r\n", v);
            g_oalVirtualSysIntr[v - IRQ_USB_OTG] = s;
            g_oalSrcToSysIntr[PXA_IRQ_INTC_MMC] = s;
            g_oalIsrHooks[PXA_IRQ_INTC_MMC] = OALMmcIsr;
            // The row stores the shared source and not the slot's value. A second request for the
            // same slot therefore finds no row under its value and takes a new one.
            setRow(s, kSd[v - IRQ_MMC1], PXA_IRQ_INTC_MMC);
        } else if (v == IRQ_MMC3 || v == IRQ_MMC4) {
            NKDbgPrintfW(u"[OEMRequestSysIntr] Request MMC3 or MMC4 0x%x\r\n", v);
            g_oalVirtualSysIntr[v - IRQ_USB_OTG] = s;
            g_oalSrcToSysIntr[PXA_IRQ_INTC_MMC2] = s;
            g_oalIsrHooks[PXA_IRQ_INTC_MMC2] = OALMmc2Isr;
            setRow(s, kSd[v - IRQ_MMC1], PXA_IRQ_INTC_MMC2);
        } else {
            NKDbgPrintfW(u"[OEMRequestSysIntr] Unknown Irq-Type 0x%x\r\n", v);
            return requestDone(v, 0);
        }
    } else if (type == IRQ_TYPE_GPIO && (v & 0xFF) < PXA_GPIO_COUNT) {
        const DWORD g = v & 0x7F;
        const DWORD m = gpioMapping(v, s);
        if ((v & OAL_GPIO_OPT_MASK) == 0)
            NKDbgPrintfW(u"-----------------[OEMRequestSysIntr] GPIO[ %d] use defualt interrupt mapping 0x%x\r\n", g, m);
        else
            NKDbgPrintfW(u"-----------------[OEMRequestSysIntr] GPIO[ %d] use new mapping 0x%x\r\n", g, m);
        // Only records the trigger. The edge detects are programmed when the row is enabled or its
        // done call runs, so a changed mapping takes effect then.
        GPIO_INTR_MAP[g] = m;
        setRow(s, kGpio, OALIrqGpio(g));
        gpioWrite(g, OAL_GPIO_CLEAR_DIRECTION);  // an input
        padToGpio(g);
    } else if (type == IRQ_TYPE_DMA) {
        // The row stores what the allocator returns, not what was asked for: a request for any
        // channel comes back with the number of the channel chosen. On 0 the row has not been
        // written yet.
        const DWORD r = OALDmaAllocChannel(s, v);
        if (r == 0) return 0;
        setRow(s, kDma, r);
    } else {
        NKDbgPrintfW(u"[OEMRequestSysIntr] Unknown Irq-Type 0x%x\r\n", v);
        return requestDone(v, 0);
    }
    return requestDone(v, s);
}

BOOL OEMReleaseSysIntr(DWORD s) {
    const DWORD v = OEMTranslateSysIntr(s);
    NKDbgPrintfW(u"OEMReleaseSysIntr( %d)\r\n", s);
    if (v == OAL_IRQ_RESERVED) return FALSE;
    // The static rows (the tick, the RTC alarm, Ethernet, GPIO 116, the DMA channel groups)
    // belong to the image: a release answers TRUE and leaves them mapped.
    if (s < SYSINTR_FIRST_DYNAMIC) return TRUE;
    switch (OALIrqType(v)) {
        case IRQ_TYPE_INTC:
            if (const DWORD slot = sdSlotOfRow(s)) {
                // Each SD request takes a row of its own, so its release gives the row back;
                // the slot leaves the pair, whose source stays on for the other slot. An older
                // row of a slot asked for again leaves the slot to its newer row.
                if (g_oalVirtualSysIntr[slot - IRQ_USB_OTG] == s) {
                    sdSlotOff(slot);
                    g_oalVirtualSysIntr[slot - IRQ_USB_OTG] = 0;
                }
                const DWORD source = sdSource(slot);
                // The source goes over to the partner slot's row, or to 0 if that slot holds none.
                // The slot's own entry was cleared first when this row was its current one.
                if (g_oalSrcToSysIntr[source] == s) g_oalSrcToSysIntr[source] = g_oalVirtualSysIntr[sdPartner(slot) - IRQ_USB_OTG];
                setRow(s, kNone, OAL_IRQ_FREE);
            }
            return TRUE;  // controller rows stay mapped for the life of the system
        case IRQ_TYPE_2:
            return TRUE;
        case IRQ_TYPE_GPIO: {
            const DWORD g = v & 0x7F;
            // Quiet the pin and forget its mapping, unless the pin was mapped again since.
            if ((GPIO_INTR_MAP[g] & (GPIO_MAP_VALID | GPIO_MAP_SYSINTR)) == (GPIO_MAP_VALID | s)) {
                DisableInt_GPIO(v);
                GPIO_INTR_MAP[g] = GPIO_MAP_UNMAPPED;
            }
            setRow(s, kNone, OAL_IRQ_FREE);
            return TRUE;
        }
        case IRQ_TYPE_DMA:
            setRow(s, kNone, OAL_IRQ_FREE);
            OALDmaReleaseChannel(s);
            return TRUE;
        default:
            return FALSE;
    }
}

// Returns the previous mapping word, so a caller can put it back. Only the row's value changes,
// not its functions: the row must already have the GPIO handlers, as SYSINTR_GPIO116 does.
DWORD AssignGpioMapping(DWORD gpio, DWORD m) {
    const DWORD g = gpio & 0x7F;
    const DWORD old = GPIO_INTR_MAP[g];
    GPIO_INTR_MAP[g] = m;
    if (m & GPIO_MAP_VALID) {
        const DWORD s = m & GPIO_MAP_SYSINTR;
        if (s < SYSINTR_COUNT) {
            g_oalSysIntrTable[s].irq = OALIrqGpio(g);
            NKDbgPrintfW(u"[AssignGpioMapping] Assign Gpio[%d] with interrupt[ 0x%08x]\r\n", gpio, s);
        } else {
            NKDbgPrintfW(u"[AssignGpioMapping] Interrupt value to big(%d)\r\n", s);
        }
    }
    return old;
}

// Ties a source to a row in both directions. An earlier assignment of the source is logged and
// then replaced. The row's functions and the source's hook are left alone.
void OALIntrStaticTranslate(DWORD s, DWORD source) {
    NKDbgPrintfW(u"+TOALIntrStaticTranslate(%d, %d)\r\n", s, source);
    if (source < 255 && s < SYSINTR_COUNT) {
        if (source < PXA_INTC_SOURCE_COUNT) {
            if (g_oalSrcToSysIntr[source] != 0)
                NKDbgPrintfW(u"OALIntrStaticTranslate(%d, %d) -- Already assigned to %d!?\r\n", s, source,
                             g_oalSrcToSysIntr[source]);
            g_oalSrcToSysIntr[source] = s;
            g_oalSysIntrTable[s].irq = source;
        } else {
            NKDbgPrintfW(u"OALIntrStaticTranslate(%d, %d) -- irq to high!!\r\n", s, source);
        }
    }
    NKDbgPrintfW(u"-OALIntrStaticTranslate\r\n");
}

void OALUpdateGpioIntrCfg(DWORD gpio, DWORD config) { PXA_INTCGPIOUpdateConfig(gpio, config); }

void OALIntrSetIsrHook(DWORD source, PFN_OAL_ISR hook) {
    if (source < PXA_INTC_SOURCE_COUNT) g_oalIsrHooks[source] = hook;
}

PFN_OAL_ISR OALIntrGetIsrHook(DWORD source) {
    return source < PXA_INTC_SOURCE_COUNT ? g_oalIsrHooks[source] : nullptr;
}

// The low byte names the channel. "Any" takes the lowest free one and returns its full value; a
// named channel returns the request unchanged. The row number is stored in a single byte, and 0
// means no channel was given.
DWORD OALDmaAllocChannel(DWORD s, DWORD v) {
    const DWORD c = v & 0xFF;
    if (c == OAL_DMA_ANY_CHANNEL) {
        for (DWORD ch = 0; ch < OAL_DMA_CHANNELS; ++ch)
            if (g_oalDmaChannels[ch].owner == OAL_DMA_FREE) {
                g_oalDmaChannels[ch] = {static_cast<BYTE>(s), {}, OAL_DMA_OWNER_DRIVER};
                return OALIrqDma(ch);
            }
        return 0;
    }
    // The owner has to be tested as well as the SYSINTR: channel 0 has SYSINTR 0 but belongs to
    // the OAL.
    if (c < OAL_DMA_CHANNELS && g_oalDmaChannels[c].owner != OAL_DMA_OWNER_OAL && g_oalDmaChannels[c].sysintr == 0) {
        g_oalDmaChannels[c] = {static_cast<BYTE>(s), {}, OAL_DMA_OWNER_DRIVER};
        return v;
    }
    return 0;
}

// Scans all channels without stopping at the first match, because requests that name the same
// preferred row can gather several channels on it. Channels of the OAL are skipped even when the
// number matches.
BOOL OALDmaReleaseChannel(DWORD s) {
    for (DWORD ch = 0; ch < OAL_DMA_CHANNELS; ++ch)
        if (g_oalDmaChannels[ch].sysintr == (s & 0xFF) && g_oalDmaChannels[ch].owner != OAL_DMA_OWNER_OAL)
            g_oalDmaChannels[ch] = {0, {}, OAL_DMA_FREE};
    return TRUE;
}

BOOL OALIoCtlHalTranslateIrq(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    return translateIoctl(in, inSize, out, outSize, pOutSize, OEMTranslateIrq, u"IOCTL_HAL_TRANSLATE_IRQ: %d -> %d\r\n");
}

BOOL OALIoCtlHalTranslateSysIntr(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    return translateIoctl(in, inSize, out, outSize, pOutSize, OEMTranslateSysIntr,
                          u"IOCTL_HAL_TRANSLATE_SYSINTR: %d -> %d\r\n");
}

// The output word is read as well as written: on entry it holds the preferred row, on return the
// row given out. A refused request stores 0 there and then fails with ERROR_INVALID_PARAMETER.
BOOL OALIoCtlHalRequestSysIntr(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    DWORD result = 0;
    if (in && inSize >= 4 && out && outSize >= 4) {
        const BYTE* words = static_cast<const BYTE*>(in);
        DWORD first, v, preferred;
        if (!CallerLoadWord(first, words)) return OALIoCtlBadUserBuffer();
        // The extended form {0xFFFFFFFF, flags, OAL_IRQ} needs all three words.
        const bool extended = first == 0xFFFFFFFF;
        if (!extended || inSize >= 12) {
            v = first;
            // In the extended form the value is the third word, at byte 8; the flags word between
            // is not read.
            if (extended && !CallerLoadWord(v, words + 8)) return OALIoCtlBadUserBuffer();
            // The output is read before a row is handed out, so a faulting one takes no row.
            if (!CallerLoadWord(preferred, out)) return OALIoCtlBadUserBuffer();
            result = OEMRequestSysIntr(v, preferred);
            if (!CallerStoreWord(out, result)) return OALIoCtlBadUserBuffer();
            NKDbgPrintfW(u"[IOCTL_HAL_REQUEST_SYSINTR] 0x%08x -> 0x%08x\r\n", v, result);
            if (!OALIoCtlReturnSize(pOutSize, 4)) return OALIoCtlBadUserBuffer();
        }
    }
    if (result != 0) return TRUE;
    NKDbgPrintfW(u"IOCTL_HAL_REQUEST_SYSINTR failed\r\n");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL OALIoCtlHalReleaseSysIntr(DWORD, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD pOutSize) {
    if (in && inSize >= 4) {
        DWORD s;
        if (!CallerLoadWord(s, in)) return OALIoCtlBadUserBuffer();
        // The returned size is written before the release, so a faulting pointer ends the call
        // with the row still held.
        if (!OALIoCtlReturnSize(pOutSize, 0)) return OALIoCtlBadUserBuffer();
        NKDbgPrintfW(u"[IOCTL_HAL_RELEASE_SYSINTR] 0x%08x\r\n", s);
        if (OEMReleaseSysIntr(s)) return TRUE;
    }
    NKDbgPrintfW(u"IOCTL_HAL_RELEASE_SYSINTR failed\r\n");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Finds the interrupt of a built-in device from its physical location. The input must have exactly
// the size of DEVICE_LOCATION, and only internal-bus devices at the listed addresses are known.
BOOL OALIoCtlHalRequestIrq(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    NKDbgPrintfW(u"+OALIoCtlHalRequestIrq\r\n");
    BOOL rc = FALSE;
    DWORD count = 0;
    if (!in || inSize != sizeof(DEVICE_LOCATION) || !out || outSize < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        NKDbgPrintfW(u"WARN: IOCTL_HAL_REQUEST_IRQ invalid parameters\r\n");
    } else {
        DEVICE_LOCATION loc;
        if (!CallerCopyIn(&loc, in, sizeof loc)) return OALIoCtlBadUserBuffer();
        if (loc.IfcType == 5) loc.BusNumber >>= 8;
        if (loc.IfcType == OAL_IFC_INTERNAL) {
            if (loc.LogicalLoc == 0x11110000 || loc.LogicalLoc == 0xD4208000) {
                if (!CallerStoreWord(out, IRQ_USB_SLAVE)) return OALIoCtlBadUserBuffer();
                count = 1;
            } else if (loc.LogicalLoc == 0xC0800000) {
                if (!CallerStoreWord(out, PXA_IRQ_INTC_MFU)) return OALIoCtlBadUserBuffer();
                NKDbgPrintfW(u"Divezor MFU irq:%d\r\n", PXA_IRQ_INTC_MFU);
                count = 1;
            }
        }
        rc = count ? TRUE : FALSE;
    }
    // Reached on failure too: a location that matched nothing, or bad parameters, reports a size
    // of 0, and a match reports 4.
    if (!OALIoCtlReturnSize(pOutSize, 4 * count)) return OALIoCtlBadUserBuffer();
    NKDbgPrintfW(u"-OALIoCtlHalRequestSysIntr(rc = %d)\r\n", rc);
    return rc;
}

}  // extern "C"
