// SoC clock and reset control. No state of its own and no lock: every change is one
// read-modify-write of the unit's register, made by single-threaded callers (OEMInit, the
// suspend and resume path, monitor words).
#include "soc/clk.h"

#include "hal/hal.h"
#include "nkservices.h"
#include "soc/ost.h"
#include "soc/rtctx.h"
#include "soc/soc_log.h"

namespace {

// Fixed codes that error() logs beside PXA_CLK_SRC. Each belongs to one id check, so the logged
// code tells which function refused the id.
enum : int {
    kLineResetId = 182,
    kLineChangeId = 203,
    kLineResetApbc = 64,
    kLineChangeApbc = 97,
    kLineResetAxi = 131,
};

constexpr DWORD APBC_BUS = 0x1;
constexpr DWORD APBC_FUN = 0x2;
constexpr DWORD APBC_RST = 0x4;
constexpr DWORD APBC_CKSEL_SHIFT = 4;
constexpr DWORD APBC_CKSEL_MASK = 0x70;
constexpr DWORD APBC_EX = 0x80;
constexpr DWORD APBC_WRITTEN = 0xF7;  // bit 3 and bits 8-31 are written 0
constexpr DWORD APBC_RESET_WAIT_US = 125;

// Descriptor with the defaults: no extra bit and a 1 us settle time for all eight clock selects.
constexpr PXA_APBC_CLK_DESC apb(DWORD id, LPCWSTR name) {
    return PXA_APBC_CLK_DESC{id, 4 * id, name, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
}
// Changes a by-value copy, so calls nest: KPC ends with 63 us for select 0, 126 us for select 1
// and 1 us for the rest. The select must be 0-7; the table is constinit, so a larger index does
// not compile.
constexpr PXA_APBC_CLK_DESC withDelay(PXA_APBC_CLK_DESC d, DWORD select, DWORD us) {
    d.settleDelayUs[select] = us;
    return d;
}
constexpr PXA_APBC_CLK_DESC withEx(PXA_APBC_CLK_DESC d) {
    d.hasEX = 1;
    return d;
}

void error(int line) { PXA_LogErrorAt(PXA_CLK_SRC, line); }

DWORD apbcBase() { return RTCTX_GetUserRegister(RTCTX_APBC, 0); }
DWORD pmuaBase() { return RTCTX_GetUserRegister(RTCTX_PMUA, 0); }

// The cast turns a negative id into a large unsigned number, so one comparison rejects both ends:
// -1 becomes 0xFFFFFFFF, which is not below 34.
bool isApbc(INT32 id) { return static_cast<DWORD>(id) < PXA_APBC_CLK_COUNT; }
// Ids below 34 wrap to large values: 33 gives 0xFFFFFFFF and fails, 34 gives 0 and 50 gives 16,
// which pass, 51 gives 17 and fails.
bool isAxi(INT32 id) { return static_cast<DWORD>(id) - PXA_APBC_CLK_COUNT < PXA_PMUA_CLK_COUNT; }

const WCHAR* star(DWORD v, DWORD bit) { return (v & bit) ? u" * " : u" _ "; }

}  // namespace

extern "C" {

// Indexed by the clock id itself; the id field is not searched. Entries must therefore stay in id
// order without gaps.
constinit const PXA_APBC_CLK_DESC g_PxaApbcClkDesc[PXA_APBC_CLK_COUNT] = {
    apb(0, u"PXA_APBC_UART1_CLK_RST"),
    apb(1, u"PXA_APBC_UART2_CLK_RST"),
    apb(2, u"PXA_APBC_GPIO_CLK_RST"),
    withDelay(apb(3, u"PXA_APBC_PWM0_CLK_RST"), 1, 63),
    withDelay(apb(4, u"PXA_APBC_PWM1_CLK_RST"), 1, 63),
    withDelay(apb(5, u"PXA_APBC_PWM2_CLK_RST"), 1, 63),
    withDelay(apb(6, u"PXA_APBC_PWM3_CLK_RST"), 1, 63),
    apb(7, u"PXA_APBC_SSP1_CLK_RST"),
    withDelay(apb(8, u"PXA_APBC_SSP2_CLK_RST"), 0, 2),
    apb(9, u"PXA_APBC_IPC_CLK_RST"),
    withEx(withDelay(apb(10, u"PXA_APBC_RTC_CLK_RST"), 0, 63)),
    apb(11, u"PXA_APBC_TWSI_CLK_RST"),
    withDelay(withDelay(apb(12, u"PXA_APBC_KPC_CLK_RST"), 0, 63), 1, 126),
    withDelay(withDelay(apb(13, u"PXA_APBC_TIMER_U1_CLK_RST"), 1, 63), 4, 2),
    withDelay(apb(14, u"PXA_APBC_TB_ROTARY_CLK_RST"), 0, 63),
    apb(15, u"PXA_APBC_AIB_CLK_RST"),
    apb(16, u"PXA_APBC_SWJTAG_CLK_RST"),
    withDelay(withDelay(apb(17, u"PXA_APBC_TIMER_U2_CLK_RST"), 1, 63), 4, 2),
    apb(18, u"PXA_APBC_ONEWARE_CLK_RST"),
    apb(19, u"PXA_APBC_SSP3_CLK_RST"),
    apb(20, u"PXA_APBC_ASFAR"),
    apb(21, u"PXA_APBC_ASSAR"),
    apb(22, u"PXA_APBC_SSP4_CLK_RST"),
    apb(23, u"PXA_APBC_SSP5_CLK_RST"),
    apb(24, u"PXA_APBC_TWSI2_CLK_RST"),
    apb(25, u"PXA_APBC_TWSI3_CLK_RST"),
    apb(26, u"PXA_APBC_TWSI4_CLK_RST"),
    apb(27, u"PXA_APBC_TWSI5_CLK_RST"),
    apb(28, u"PXA_APBC_UART3_CLK_RST"),
    apb(29, u"PXA_APBC_UART4_CLK_RST"),
    apb(30, u"PXA_APBC_CIR_CLK_RST"),
    apb(31, u"PXA_APBC_TIMER2_CLK_RST"),
    apb(32, u"PXA_APBC_USIM1_CLK_RST"),
    apb(33, u"PXA_APBC_AC97_CLK_RST"),
};

// Indexed by clock id minus 34, so the order matters here too. After the name come the reset,
// enable, select and extra masks and the extra value. A zero mask makes the matching
// PXA_ClockChange_AXI argument a no-op, as for enable and select of the BUS entry.
constinit const PXA_PMUA_CLK_DESC g_PxaPmuaClkDesc[PXA_PMUA_CLK_COUNT] = {
    {34, 0xF8, u"PXA_PMUA_CMU_CRC", 0x7, 0x38, 0, 0, 0},
    {35, 0xFC, u"PXA_PMUA_MFU_CRC", 0x1, 0x8, 0, 0, 0},
    {36, 0x4C, u"PXA_PMUA_LCD_CRC", 0x7, 0x38, 0, 0, 0},
    {37, 0x104, u"PXA_PMUA_EPD_CRC", 0x107, 0xB8, 0x40, 0, 0},
    {38, 0x50, u"PXA_PMUA_CCIC_CRC", 0x107, 0x238, 0xC0, 0x7C00, 0x800},
    {39, 0x54, u"PXA_PMUA_SDH0_CRC", 0x3, 0x18, 0x40, 0, 0},
    {40, 0x58, u"PXA_PMUA_SDH1_CRC", 0x3, 0x18, 0x40, 0, 0},
    {41, 0xE0, u"PXA_PMUA_SDH2_CRC", 0x3, 0x18, 0x40, 0, 0},
    {42, 0xE4, u"PXA_PMUA_SDH3_CRC", 0x3, 0x18, 0x40, 0, 0},
    {43, 0x5C, u"PXA_PMUA_USB_CRC", 0x3, 0x18, 0, 0, 0},
    {44, 0x60, u"PXA_PMUA_NAND_CRC", 0x103, 0x98, 0xC0, 0, 0},
    {45, 0x64, u"PXA_PMUA_DMA_CRC", 0x1, 0x8, 0, 0, 0},
    {46, 0x68, u"PXA_PMUA_GEU_CRC", 0x1, 0x8, 0, 0, 0},
    {47, 0x6C, u"PXA_PMUA_BUS_CRC", 0x3, 0, 0, 0, 0},
    {48, 0xAC, u"PXA_PMUA_DTC_CRC", 0x1, 0x8, 0, 0, 0},
    {49, 0xCC, u"PXA_PMUA_GC_CRC", 0x3, 0x18, 0xC0, 0, 0},
    {50, 0xD4, u"PXA_PMUA_SMC_CRC", 0x3, 0x18, 0x40, 0, 0},
};

void PXA_FunctionDomainReset(INT32 clockId) {
    if (isApbc(clockId))
        PXA_FunctionDomainReset_APBC(clockId);
    else if (isAxi(clockId))
        PXA_FunctionDomainReset_AXI(clockId);
    else {
        error(kLineResetId);
        NKDbgPrintfW(u" PXA_FunctionDomainReset: invalid clock id = %d\r\n", clockId);
    }
}

void PXA_ClockChange(INT32 clockId, INT32 clockSelect, INT32 clockEnable, INT32 extra) {
    if (isApbc(clockId))
        PXA_ClockChange_APBC(clockId, clockSelect, clockEnable, extra);
    else if (isAxi(clockId))
        PXA_ClockChange_AXI(clockId, clockSelect, clockEnable, extra);
    else {
        error(kLineChangeId);
        NKDbgPrintfW(u" PXA_ClockChange: invalid clock id = %d\r\n", clockId);
    }
}

// Sets the reset bit and leaves it set: the unit stays in reset until PXA_ClockChange_APBC clears
// the bit. The clock bits are not touched.
void PXA_FunctionDomainReset_APBC(INT32 clockId) {
    if (!isApbc(clockId)) {
        error(kLineResetApbc);
        NKDbgPrintfW(u" %s: invalid APB clock id = %d\r\n", u"PXA_FunctionDomainReset_APBC", clockId);
        return;
    }
    hal::modify32(apbcBase() + g_PxaApbcClkDesc[clockId].offset, 0, APBC_RST);
    PXA_OST_DelayUs(APBC_RESET_WAIT_US);
}

void PXA_FunctionDomainReset_AXI(INT32 clockId) {
    if (!isAxi(clockId)) {
        error(kLineResetAxi);
        NKDbgPrintfW(u" %s: invalid AXI clock id = %d\r\n", u"PXA_FunctionDomainReset_AXI", clockId);
        return;
    }
    const PXA_PMUA_CLK_DESC& d = g_PxaPmuaClkDesc[clockId - static_cast<INT32>(PXA_APBC_CLK_COUNT)];
    const DWORD a = pmuaBase() + d.offset;
    // The polarity is opposite to the APB registers: clearing the reset bits enters reset. The
    // read back makes the write reach the register before the function returns.
    hal::modify32(a, d.resetMask, 0);
    (void)hal::read32(a);
}

// Builds the whole new value first, so source, enables and reset release take effect in one write.
// Example: KPC in reset with register 0x04, select 1, enable 3: 0x04 becomes 0x00, then 0x10, then
// 0x13, and the wait is 126 us.
void PXA_ClockChange_APBC(INT32 clockId, INT32 clockSelect, INT32 clockEnable, INT32 extra) {
    if (!isApbc(clockId)) {
        error(kLineChangeApbc);
        NKDbgPrintfW(u" %s: invalid APB clock id = %d\r\n", u"PXA_ClockChange_APBC", clockId);
        return;
    }
    const PXA_APBC_CLK_DESC& d = g_PxaApbcClkDesc[clockId];
    const DWORD a = apbcBase() + d.offset;
    // The reset bit is dropped on every call, so a call with all three settings negative just
    // releases the reset.
    DWORD v = hal::read32(a) & ~APBC_RST;
    if (clockSelect >= 0)
        v = (v & ~APBC_CKSEL_MASK) | ((static_cast<DWORD>(clockSelect) & 7) << APBC_CKSEL_SHIFT);
    // Enable 1 is the bus clock alone, 2 the functional clock alone, 3 both, 0 neither.
    if (clockEnable >= 0) v = (v & ~(APBC_BUS | APBC_FUN)) | (static_cast<DWORD>(clockEnable) & 3);
    // Only 1 sets the extra bit; 0 or any other non-negative value clears it.
    if (extra >= 0 && d.hasEX) v = (v & ~APBC_EX) | (extra == 1 ? APBC_EX : 0);
    hal::write32(a, v & APBC_WRITTEN);
    // The delay is picked by the select now in the register, not by the argument, so it is also
    // right when clockSelect was negative.
    PXA_OST_DelayUs(d.settleDelayUs[(v & APBC_CKSEL_MASK) >> APBC_CKSEL_SHIFT]);
}

void PXA_ClockChange_AXI(INT32 clockId, INT32 clockSelect, INT32 clockEnable, INT32 extra) {
    if (!isAxi(clockId)) return;
    const PXA_PMUA_CLK_DESC& d = g_PxaPmuaClkDesc[clockId - static_cast<INT32>(PXA_APBC_CLK_COUNT)];
    const DWORD a = pmuaBase() + d.offset;
    // Reset bits are 1 out of reset, so this releases the domain whatever the arguments are.
    DWORD v = hal::read32(a) | d.resetMask;
    // The mask decides how many select bits count: select 3 gives 0xC0 for NAND but 0x40 for SDH0.
    if (clockSelect >= 0) v = (v & ~d.selectMask) | ((static_cast<DWORD>(clockSelect) << 6) & d.selectMask);
    if (clockEnable >= 0) {
        const DWORD en = static_cast<DWORD>(clockEnable);
        // Enable bits move up by 3 before masking, so 3 gives 0x18 on SDH0. Bit 16 is a flag for
        // the next step, not an enable bit.
        v = (v & ~d.enableMask) | (((en & ~0x10000u) << 3) & d.enableMask);
        // Example: CCIC has enable mask 0x238, so 0x10003 gives 0x18 plus 0x200.
        if (en & 0x10000u) v |= d.enableMask & ~0x38u;  // the unit's enables outside bits 3-5
    }
    // On CCIC, extra 1 replaces the field 0x7C00 with 0x800 and 0 clears it; the other units have
    // an empty extra mask.
    if (extra >= 0) {
        v &= ~d.extraMask;
        if (extra == 1) v |= d.extraMask & d.extraValue;
    }
    hal::write32(a, v);
    (void)hal::read32(a);
}

void PXA_ClockDump() {
    const DWORD apb = apbcBase();
    NKDbgPrintfW(u" ********************** Dump APB CLK **************************\r\n");
    NKDbgPrintfW(u" >            FUN BUS RST CKSEL EX => name\r\n");
    for (const PXA_APBC_CLK_DESC& d : g_PxaApbcClkDesc) {
        const DWORD v = hal::read32(apb + d.offset);
        // The EX column shows bit 7 for every unit, also where hasEX is 0.
        NKDbgPrintfW(u" > 0x%08x %s %s %s   %1d   %s => %s\r\n", v, star(v, APBC_FUN), star(v, APBC_BUS),
                     star(v, APBC_RST), (v & APBC_CKSEL_MASK) >> APBC_CKSEL_SHIFT, star(v, APBC_EX), d.name);
    }
    NKDbgPrintfW(u" ******************* end Dump APB CLK *************************\r\n");
    const DWORD pmua = pmuaBase();
    NKDbgPrintfW(u" ********************** Dump AXI CLK **************************\r\n");
    NKDbgPrintfW(u" >            => name\r\n");
    // Printed raw, because the bit layout differs from unit to unit.
    for (const PXA_PMUA_CLK_DESC& d : g_PxaPmuaClkDesc)
        NKDbgPrintfW(u" > 0x%08x => %s\r\n", hal::read32(pmua + d.offset), d.name);
}

}  // extern "C"
