// The SoC state across suspend: every unit loses its registers with the power, so those the
// system needs are copied into the SoC part of the save area before sleep and written back
// after resume, unit by unit, with the special rules of the OS timers, the interrupt
// controller, the power units and the CPU-information unit; the SoC clock is taken from
// the external chip again.
#include "hal/hal.h"
#include "lib/address.h"
#include "nkservices.h"
#include "oal/globals.h"
#include "oal_ioctl.h"
#include "power/ipm_dfm.h"
#include "power/suspend.h"
#include "soc/ost.h"
#include "soc/pmx.h"
#include "soc/regctx.h"
#include "time/rtc.h"

namespace {

constexpr DWORD kLatchSettlePasses = 101;  // as the OS-timer library waits for its latch
constexpr DWORD kNominalCoreHz = 312000000;

// PMU registers kept in the images, by offset.
constexpr DWORD kPmumSaved[] = {0x08, 0x0C, 0x10, 0x14, 0x1C, 0x30, 0x34, 0x38, 0x50, 0x54, 0x58, 0x60, 0x64,
                                0x68, 0x80, 0x200, 0x1000, 0x1004, 0x1020, 0x1024, 0x1028, 0x1048, 0x104C,
                                0x1050, 0x1054};
constexpr DWORD kPmuaSaved[] = {0x00, 0x04, 0x0C, 0x10, 0x18, 0x4C, 0x50, 0x54, 0x58, 0x5C, 0x60, 0x64,
                                0x6C, 0x7C, 0x90, 0x94, 0x98, 0x9C, 0xA0, 0xAC, 0xB0, 0xB4, 0xC0, 0xC4,
                                0xCC, 0xD4, 0xDC, 0xE0, 0xE4, 0xF0, 0xF4, 0xF8, 0xFC, 0x104};
// Written back, by rising offset; the status registers 0x10, 0x1004, 0x1028, 0x1048 are not.
constexpr DWORD kPmumRestored[] = {0x08, 0x0C, 0x14, 0x1C, 0x30, 0x34, 0x38, 0x50, 0x54, 0x58, 0x60,
                                   0x64, 0x68, 0x80, 0x200, 0x1000, 0x1020, 0x1024, 0x104C, 0x1050, 0x1054};
struct Masked {
    DWORD off, mask;
};
constexpr Masked kPmuaRestored[] = {
    {0x10, ~6u}, {0x18, 0x00300E02}, {0x4C, 0x7F}, {0x50, 0x7FFF}, {0x54, 0xDB}, {0x58, 0xD2}, {0x5C, 0x1B},
    {0x60, 0x1DB}, {0x64, 0x05}, {0x6C, 0x03}, {0x98, 0x02}, {0x9C, 0x02}, {0xAC, 0x09}, {0xB0, 0x07},
    {0xC0, 0x07}, {0xCC, 0xFF}, {0xD4, 0x5B}, {0xDC, 0xFF}, {0xE0, 0xDB}, {0xE4, 0xD2}, {0xF0, 0xDB},
    {0xF4, 0xDB}, {0xF8, 0x3F}, {0xFC, 0x05}, {0x104, 0x3FF},
};
constexpr DWORD kPmuaCcrOnResume = 0x00048001;
constexpr DWORD kSmcClocks = 0x1B;
constexpr DWORD kI2cSaved[] = {0x00, 0x08, 0x10, 0x18, 0x20, 0x28};
constexpr DWORD kI2cIsar = 0x20, kI2cIcr = 0x10;
constexpr DWORD kIcuConfWords = 64;
constexpr DWORD kIcuMasks[] = {0x114, 0x11C, 0x130};
// CIU words written back: before SYS_BOOT_CNTRL is logged, and after it.
constexpr DWORD kCiuFirst[] = {0x08, 0x10, 0x18, 0x1C};
constexpr DWORD kCiuSecond[] = {0x24, 0x28, 0x2C, 0x30};

OAL_SOC_SAVE& soc() { return g_oalSaveArea.soc; }
const OAL_REG_CTX& rc() { return g_OALRegCtx; }

// The static memory controller answers only while the PMUA clocks it.
bool smcClocked() { return (hal::read32(rc().PXA_PMUA + PMUA_SMC_CRC) & kSmcClocks) == kSmcClocks; }

void saveBlock(const WCHAR* line, DWORD block, DWORD* slot, DWORD words) {
    if (line) NKDbgPrintfW(line, block, AddressOf(slot), words);
    for (DWORD i = 0; i < words; ++i) slot[i] = hal::read32(block + 4 * i);
}

void restoreBlock(const WCHAR* line, const DWORD* slot, DWORD block, DWORD words) {
    if (line) NKDbgPrintfW(line, AddressOf(slot), block, words);
    for (DWORD i = 0; i < words; ++i) hal::write32(block + 4 * i, slot[i]);
}

// A counter's value through its latch: the counters run on the timers' own clock, so a
// direct read may catch one between two counts.
DWORD latchedCount(DWORD ost, DWORD n) {
    const DWORD latch = ost + PXA_OST_CVWR0 + 4 * n;
    hal::write32(latch, 1);
    hal::spinLoop(kLatchSettlePasses, kNominalCoreHz);
    return hal::read32(latch);
}

void restoreTimers(const DWORD* s) {
    const DWORD ost = rc().PXA_APB_AST_1;
    auto w = [](DWORD off) { return off / 4; };
    hal::write32(ost + PXA_OST_CER, 0);
    for (DWORD n = 0; n < 3; ++n) {
        hal::write32(ost + PXA_OST_PLVR0 + 4 * n, s[w(PXA_OST_CR0) + n]);
        hal::write32(ost + PXA_OST_PLCR0 + 4 * n, s[w(PXA_OST_PLCR0) + n]);
    }
    hal::write32(ost + PXA_OST_CCR, s[w(PXA_OST_CCR)]);
    for (DWORD index = 0; index < PXA_OST_MATCH_COUNT; ++index) {
        const DWORD t = index / 3, bit = 1u << (index % 3);
        const DWORD match = s[w(PXA_OST_T0_M0) + index], count = s[w(PXA_OST_CR0) + t];
        const bool enabled = (s[w(PXA_OST_IER0) + t] & bit) != 0;
        const bool fired = (s[w(PXA_OST_SR0) + t] & bit) != 0;
        // A match whose time came (it fired, or its count is not ahead of the counter) would
        // wait a whole counter wrap once the counter runs on past it: it goes a margin ahead
        // of the restart, so its interrupt comes at once. "Ahead" is the signed distance,
        // which holds across the counter's wrap.  departure: signed, with a margin
        const bool passed = static_cast<INT32>(match - count) <= 0;
        hal::write32(ost + PXA_OST_T0_M0 + 4 * index, enabled && (fired || passed) ? count + OAL_OST_RESUME_MARGIN : match);
    }
    for (DWORD n = 0; n < 3; ++n) {
        hal::write32(ost + PXA_OST_IER0 + 4 * n, s[w(PXA_OST_IER0) + n]);
        hal::write32(ost + PXA_OST_ILR0 + 4 * n, s[w(PXA_OST_ILR0) + n]);
    }
    hal::write32(ost + PXA_OST_CMR, s[w(PXA_OST_CMR)]);
    hal::write32(ost + PXA_OST_CER, s[w(PXA_OST_CER)]);
}

void logTime(const WCHAR* line, const SYSTEMTIME& t) {
    NKDbgPrintfW(line, t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond);
}

}  // namespace

extern "C" {

constinit DWORD g_oalRtcAtSuspend = 0;

void OALSavePmuRegs(DWORD* pmumImage, DWORD* pmuaImage) {
    for (DWORD off : kPmumSaved) pmumImage[off / 4] = hal::read32(rc().PXA_PMUM + off);
    for (DWORD off : kPmuaSaved) pmuaImage[off / 4] = hal::read32(rc().PXA_PMUA + off);
}

void OALRestorePmuRegs(const DWORD* pmumImage, const DWORD* pmuaImage) {
    for (DWORD off : kPmumRestored) hal::write32(rc().PXA_PMUM + off, pmumImage[off / 4]);
    const DWORD a = rc().PXA_PMUA;
    hal::write32(a + PMUA_CCR, kPmuaCcrOnResume);
    hal::write32(a + PMUA_CC_AP, pmuaImage[0]);
    for (const Masked& m : kPmuaRestored) hal::write32(a + m.off, pmuaImage[m.off / 4] & m.mask);
}

void OALSaveSocState() {
    OAL_SOC_SAVE& s = soc();
    PMX_SaveAll(s.mfp);
    saveBlock(u"------ save CIU from 0x%x to 0x%x, num %d\r\n", rc().PXA_CPU_REGISTER_MAP, s.ciu, 33);
    saveBlock(u"------ save SQU registers from 0x%x to 0x%x, num %d\r\n", rc().PXA_AXI_SQU, s.squ, 554);
    saveBlock(u"------ save ICU from 0x%x to 0x%x, num %d\r\n", rc().PXA_INTRCR, s.icu, 78);
    saveBlock(u"------ save Timers from 0x%x to 0x%x, num %d\r\n", rc().PXA_APB_AST_1, s.ost, PXA_OST_REG_COUNT);
    // departure: the counts are taken through the counters' latches
    for (DWORD n = 0; n < 3; ++n) s.ost[PXA_OST_CR0 / 4 + n] = latchedCount(rc().PXA_APB_AST_1, n);
    OALSavePmuRegs(s.pmum, s.pmua);
    saveBlock(u"------ save APB1 clock from 0x%x to 0x%x, num %d\r\n", rc().PXA_APB_CLOCK, s.apbc, 29);
    NKDbgPrintfW(u"------ save SMC from 0x%x to 0x%x, num %d\r\n", rc().PXA_AXI_SMC, AddressOf(s.smc), 68);
    if (smcClocked())
        saveBlock(nullptr, rc().PXA_AXI_SMC, s.smc, 68);
    for (DWORD off : kI2cSaved) {
        s.i2c[off / 4] = hal::read32(rc().PXA_APB_I2C + off);
        s.pwrI2c[off / 4] = hal::read32(rc().PXA_APB_PWR_I2C + off);
    }
    saveBlock(u"------ save onewire from 0x%x to 0x%x, num %d\r\n", rc().PXA_APB_ONEWIRE, s.onewire, 5);
    saveBlock(u"------ save GPIO from 0x%x to 0x%x, num %d\r\n", rc().PXA_APB_GPIO_BASE, s.gpio, 518);
    saveBlock(u"------ save GPIO Edge registers from 0x%x to 0x%x, num %d\r\n", rc().PXA_APB_GPIO_RER, s.gpioEdge, 4);
    saveBlock(u"------ save JTAG SW regs from 0x%x to 0x%x, num %d\r\n", rc().PXA_APB_JTAG_SEM, s.jtag, 3);
    // The SoC clock's count, kept outside the checksummed area: a resume whose chip read
    // fails gives it back to the SoC clock, which lost it with the power.
    g_oalRtcAtSuspend = hal::read32(OALRtcGetRegs() + OAL_RTC_COUNTER);
    NKDbgPrintfW(u"------ save done\r\n");
}

void OALRestoreSocState() {
    const OAL_SOC_SAVE& s = soc();
    PMX_RestoreAll(s.mfp);

    const DWORD ciu = rc().PXA_CPU_REGISTER_MAP;
    NKDbgPrintfW(u"CHIP_ID: 0x%x\r\n", s.ciu[0]);
    for (DWORD off : kCiuFirst) hal::write32(ciu + off, s.ciu[off / 4]);
    NKDbgPrintfW(u"SYS_BOOT_CNTRL: 0x%x\r\n", s.ciu[0x20 / 4]);
    for (DWORD off : kCiuSecond) hal::write32(ciu + off, s.ciu[off / 4]);
    NKDbgPrintfW(u"PERF_COUNT0: 0x%x\r\n", s.ciu[0x34 / 4]);
    NKDbgPrintfW(u"PERF_COUNT1: 0x%x\r\n", s.ciu[0x38 / 4]);
    NKDbgPrintfW(u"PERF_COUNT2: 0x%x\r\n", s.ciu[0x3C / 4]);
    hal::write32(ciu + 0x40, s.ciu[0x40 / 4]);

    restoreBlock(u"------ restore SQU registers from 0x%x to 0x%x, num %d\r\n", s.squ, rc().PXA_AXI_SQU, 554);

    const DWORD icu = rc().PXA_INTRCR;
    for (DWORD i = 0; i < kIcuConfWords; ++i) hal::write32(icu + 4 * i, s.icu[i]);
    for (DWORD off : kIcuMasks) hal::write32(icu + off, s.icu[off / 4]);

    restoreTimers(s.ost);
    OALRestorePmuRegs(s.pmum, s.pmua);
    restoreBlock(u"------ restore APB1 clock from 0x%x to 0x%x, num %d\r\n", s.apbc, rc().PXA_APB_CLOCK, 29);
    NKDbgPrintfW(u"------ restore SMC from 0x%x to 0x%x, num %d\r\n", AddressOf(s.smc), rc().PXA_AXI_SMC, 68);
    if (smcClocked())
        restoreBlock(nullptr, s.smc, rc().PXA_AXI_SMC, 68);
    hal::write32(rc().PXA_APB_I2C + kI2cIsar, s.i2c[kI2cIsar / 4]);
    hal::write32(rc().PXA_APB_I2C + kI2cIcr, s.i2c[kI2cIcr / 4]);
    hal::write32(rc().PXA_APB_PWR_I2C + kI2cIsar, s.pwrI2c[kI2cIsar / 4]);
    hal::write32(rc().PXA_APB_PWR_I2C + kI2cIcr, s.pwrI2c[kI2cIcr / 4]);

    // The clock again from the external chip, which kept time while the board was off.
    SYSTEMTIME now = {};
    if (OALRtcExtGetTime(&now) == 0) {
        logTime(u"RTC Time: %d/%d/%d %d:%d:%d\r\n", now);
        OALRtcSetTime(&now);
    } else {
        // The SoC clock lost its count with the power: it goes on from the count it had at
        // the suspend rather than from 2000-01-01.  departure: the SoC time is kept
        hal::write32(OALRtcGetRegs() + OAL_RTC_COUNTER, g_oalRtcAtSuspend);
    }
    SYSTEMTIME alarm = {};
    if (OALRtcExtAlarmFired()) {
        logTime(u"External Alarm Time: %d/%d/%d %d:%d:%d\r\n", now);
        g_dwWakeSource = OAL_SYSINTR_RTC_ALARM;
    } else if (OALRtcExtGetAlarm(&alarm)) {
        logTime(u"External Alarm Time: %d/%d/%d %d:%d:%d\r\n", alarm);
        OALRtcSetAlarm(&alarm);
    }

    restoreBlock(u"------ restore onewire from 0x%x to 0x%x, num %d\r\n", s.onewire, rc().PXA_APB_ONEWIRE, 5);
    restoreBlock(u"------ restore GPIO from 0x%x to 0x%x, num %d\r\n", s.gpio, rc().PXA_APB_GPIO_BASE, 518);
    PMX_SetGpioApMaskAll();
    restoreBlock(u"------ restore GPIO Edge registers from 0x%x to 0x%x, num %d\r\n", s.gpioEdge, rc().PXA_APB_GPIO_RER, 4);
    restoreBlock(u"------ restore JTAG SW regs from 0x%x to 0x%x, num %d\r\n", s.jtag, rc().PXA_APB_JTAG_SEM, 3);
    NKDbgPrintfW(u"------ restore done\r\n");
}

}  // extern "C"
