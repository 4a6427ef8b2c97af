// The MISC vocabulary's words: board GPIO pins, registers of I2C devices and of the Ethernet
// PHY, the core voltage and the suspend sequence (ramsize, its tenth word, is ramsize.cpp).
// Words that take arguments through ARGS say so; the others take theirs from the stack, the
// last one on top.
#include "drivers/i2c_master.h"
#include "drivers/pmic_lp3972.h"
#include "monitor/forth_internal.h"
#include "monitor/loader_services.h"
#include "monitor/misc_services.h"
#include "nkservices.h"
#include "oal/bsp_args.h"
#include "soc/rtctx.h"

namespace {

constexpr DWORD kMfuRegistersPa = 0xC0800000;

constinit DWORD g_MonI2cStarted = 0;
constinit DWORD g_MonMfuStarted = 0;

DWORD gpioBlock() { return RTCTX_GetUserRegister(RTCTX_GPIO, 0); }

void startI2c() {
    if (g_MonI2cStarted) return;
    g_MonI2cStarted = 1;
    i2c_Init();
}

MFU_CONTEXT* startMfu() {
    if (!g_MonMfuStarted) {
        g_MonMfuStarted = 1;
        const DWORD regs = ForthToCell(OALPAtoVA(kMfuRegistersPa, FALSE));
        InitMfuEthernet(regs, 0, &g_pBSPArgs->kitlMac);
    }
    MFU_CONTEXT* context = nullptr;
    MFU_GetContext(&context);
    return context;
}

}  // namespace

extern "C" {

// initgpio pin (0) input (1) level (0)
void ForthInitGpioWord(ForthContext* ctx, ForthEntry*) {
    ForthArgsOr(ctx, {0, 1, 0});
    const DWORD pin = ForthPop(ctx);
    const DWORD input = ForthPop(ctx);
    const DWORD level = ForthPop(ctx);
    gpio_Init(gpioBlock(), pin & 0xFF, input == 0 ? TRUE : FALSE, BOOL(level));
}

// setgpio pin (0) level (1)
void ForthSetGpioWord(ForthContext* ctx, ForthEntry*) {
    ForthArgsOr(ctx, {0, 1});
    const DWORD pin = ForthPop(ctx);
    const DWORD level = ForthPop(ctx);
    gpio_SetLevel(gpioBlock(), pin & 0xFF, BOOL(level));
}

// getgpio pin (0): 1 high, 0 low on the stack
void ForthGetGpioWord(ForthContext* ctx, ForthEntry*) {
    ForthArgsOr(ctx, {0});
    const DWORD pin = ForthPop(ctx) & 0xFF;
    if (gpio_GetLevel(gpioBlock(), pin) == 0) {
        ForthPrint(ctx, "\nGPIO %d is low.\n", pin);
        ForthPush(ctx, 0);
    } else {
        ForthPrint(ctx, "\nGPIO %d is high.\n", pin);
        ForthPush(ctx, 1);
    }
}

// ( value register address -- )
void ForthStoreI2cWord(ForthContext* ctx, ForthEntry*) {
    const DWORD address = ForthPop(ctx);
    const DWORD reg = ForthPop(ctx);
    const DWORD value = ForthPop(ctx);
    startI2c();
    i2c_WriteReg(BYTE(address), BYTE(reg), BYTE(value));
}

// ( register address -- value )
void ForthFetchI2cWord(ForthContext* ctx, ForthEntry*) {
    const DWORD address = ForthPop(ctx);
    const DWORD reg = ForthPop(ctx);
    startI2c();
    ForthPush(ctx, i2c_ReadReg(BYTE(address), BYTE(reg)));
}

// ( value register -- )
void ForthStoreMfuWord(ForthContext* ctx, ForthEntry*) {
    const DWORD reg = ForthPop(ctx);
    const DWORD value = ForthPop(ctx);
    MFU_CONTEXT* context = startMfu();
    MFU_SmiWrite(context, MFU_GetPhyAddr(context), reg & 0xFF, value);
}

// ( register -- value )
void ForthFetchMfuWord(ForthContext* ctx, ForthEntry*) {
    const DWORD reg = ForthPop(ctx);
    MFU_CONTEXT* context = startMfu();
    DWORD value = 0;
    MFU_SmiRead(context, MFU_GetPhyAddr(context), reg & 0xFF, &value);
    ForthPush(ctx, value);
}

// ( millivolts -- )
void ForthVccCoreWord(ForthContext* ctx, ForthEntry*) { lp3972_PMICLIB_SetVccCore(ForthPop(ctx)); }

void ForthSuspendWord(ForthContext*, ForthEntry*) { OALSuspend(); }

}  // extern "C"
