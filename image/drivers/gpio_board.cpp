// Board GPIO and PWM. No lock and no interrupt masking: the callers are monitor words, which
// run single-threaded; the pad writes and the shared pad-block pointer are not protected.
#include "drivers/gpio_board.h"

#include "drivers/cpld_board.h"
#include "hal/hal.h"
#include "nkservices.h"
#include "soc/clk.h"
#include "soc/pmx.h"
#include "soc/rtctx.h"

namespace {

constexpr DWORD kPadFunctionMask = 0x7;
constexpr DWORD kCpldLevelMax = 63;  // the board logic's PWM level for 100 %

struct PwmPin {
    BYTE pin;
    BYTE padFunction;
    BYTE unit;  // 1-4
};
constexpr PwmPin kPwmPins[] = {
    {74, 2, 4}, {82, 2, 4}, {75, 2, 3}, {83, 2, 3}, {76, 2, 2},  {84, 2, 2},  {77, 2, 1},
    {85, 2, 1}, {86, 2, 1}, {106, 2, 1}, {96, 1, 3}, {97, 1, 2}, {98, 1, 1}, {104, 1, 4},
    {122, 3, 3},
};

struct CpldPwmPin {
    BYTE pin;
    BYTE channel;
};
constexpr CpldPwmPin kCpldPwmPins[] = {{43, 37}, {127, 36}, {128, 38}, {129, 39}};

constexpr DWORD kApbcBus = 0x1, kApbcFun = 0x2, kApbcRst = 0x4;

bool socPin(DWORD pin) { return pin <= GPIO_SOC_PIN_LAST; }
// The pin's bit in one of its bank's registers: written alone (the set and clear registers
// change only the bits written as 1), or read as 0 or 1.
void writePinBit(DWORD gpioRegs, DWORD baseOffset, DWORD pin) {
    hal::write32(gpioRegs + PXA_GpioBankReg(baseOffset, pin), PXA_GpioBit(pin));
}
DWORD readPinBit(DWORD gpioRegs, DWORD baseOffset, DWORD pin) {
    return (hal::read32(gpioRegs + PXA_GpioBankReg(baseOffset, pin)) & PXA_GpioBit(pin)) ? 1 : 0;
}

DWORD fetchMfpBase() {
    g_GpioMfpBase = RTCTX_GetUserRegister(RTCTX_MFP, 0);
    return g_GpioMfpBase;
}

// The pad's function select, the pad's other bits kept.
void setPadFunction(DWORD mfp, DWORD pin, DWORD function) {
    hal::modify32(mfp + g_GpioPadTable[pin].padOffset, kPadFunctionMask, function & kPadFunctionMask);
}

// Nothing in the board's start-up clocks the PWM units, and a unit whose APB clock is off or
// held in reset drops every register write: its clocks are started (bus and function, out of
// reset, the clock source left as it is) before the unit is programmed.
void startPwmClock(DWORD unit) {
    const INT32 id = PXA_APBC_PWM0_CLK_RST + static_cast<INT32>(unit - 1);
    const DWORD v = hal::read32(RTCTX_GetUserRegister(RTCTX_APBC, 0) + g_PxaApbcClkDesc[id].offset);
    if ((v & (kApbcBus | kApbcFun | kApbcRst)) != (kApbcBus | kApbcFun))
        PXA_ClockChange(id, PXA_CLK_UNCHANGED, static_cast<INT32>(kApbcBus | kApbcFun), PXA_CLK_UNCHANGED);
}

}  // namespace

extern "C" {

constinit DWORD g_GpioMfpBase = 0;

void gpio_Init(DWORD gpioRegs, DWORD pin, BOOL output, BOOL level) {
    pin &= 0xFF;
    if (!socPin(pin)) {
        (void)cpld_Gpio(pin, output, level);
        return;
    }
    if (const DWORD mfp = fetchMfpBase()) setPadFunction(mfp, pin, g_GpioPadTable[pin].gpioAF);
    writePinBit(gpioRegs, level ? PXA_GPIO_PSR : PXA_GPIO_PCR, pin);
    writePinBit(gpioRegs, output ? PXA_GPIO_SDR : PXA_GPIO_CDR, pin);
}

DWORD gpio_GetLevel(DWORD gpioRegs, DWORD pin) {
    pin &= 0xFF;
    if (!socPin(pin)) return cpld_Gpio(pin, FALSE, FALSE);
    return readPinBit(gpioRegs, PXA_GPIO_PLR, pin);
}

void gpio_SetLevel(DWORD gpioRegs, DWORD pin, BOOL level) {
    pin &= 0xFF;
    if (!socPin(pin)) {
        (void)cpld_Gpio(pin, TRUE, level);
        return;
    }
    writePinBit(gpioRegs, level ? PXA_GPIO_PSR : PXA_GPIO_PCR, pin);
}

BOOL gpio_SetPwm(DWORD pin, INT32 percent) {
    pin &= 0xFF;
    // Clamped to 0-100: a larger value gave a duty beyond the period and a board-logic level
    // beyond 63, a negative one a negative duty.
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    const DWORD level = percent == 100 ? kCpldLevelMax : static_cast<DWORD>((percent * 64) / 100);
    for (const CpldPwmPin& c : kCpldPwmPins) {
        if (c.pin != pin) continue;
        (void)cpld_SetOutput(CPLD_CHANNEL_PWM_LEVEL, level);
        (void)cpld_SetOutput(c.channel, 1);
        return FALSE;
    }
    for (const PwmPin& p : kPwmPins) {
        if (p.pin != pin) continue;
        const DWORD mfp = fetchMfpBase();
        if (!mfp) return FALSE;
        setPadFunction(mfp, pin, p.padFunction);
        startPwmClock(p.unit);
        const DWORD unit = GPIO_PWM_UNIT_VA + GPIO_PWM_UNIT_STRIDE * (p.unit - 1);
        hal::write32(unit + GPIO_PWM_CTRL, GPIO_PWM_PRESCALE);
        hal::write32(unit + GPIO_PWM_PERIOD_REG, GPIO_PWM_PERIOD);
        hal::write32(unit + GPIO_PWM_DUTY, static_cast<DWORD>((percent * static_cast<INT32>(GPIO_PWM_PERIOD)) / 100));
        return TRUE;
    }
    return FALSE;
}

BOOL gpio_PrintPin(DWORD gpioRegs, DWORD pin, DWORD* outDir, DWORD* outLevel, DWORD* outPad) {
    pin &= 0xFF;
    if (!socPin(pin)) return FALSE;
    const DWORD mfp = fetchMfpBase();
    // Without the pad block there is no pad register to read.
    if (!mfp) return FALSE;
    *outPad = hal::read32(mfp + g_GpioPadTable[pin].padOffset);
    *outLevel = readPinBit(gpioRegs, PXA_GPIO_PLR, pin);
    *outDir = readPinBit(gpioRegs, PXA_GPIO_PDR, pin);
    NKDbgPrintfW(u"\r\nPin %d is ", pin);
    NKDbgPrintfW(*outDir ? u"Output" : u"Input");
    NKDbgPrintfW(*outLevel ? u", level high" : u", level low");
    NKDbgPrintfW(u", AF:%d\r\n", *outPad);
    return TRUE;
}

}  // extern "C"
