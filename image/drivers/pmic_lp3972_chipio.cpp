// PMIC chip I/O on the SoC's power I2C unit (register block 31): the unit is mapped and
// started at the first register access and stays so; an unmappable unit gives 14 on every
// access and is tried again the next time.
#include "drivers/pmic_lp3972.h"

#include "nkservices.h"
#include "soc/i2c.h"
#include "soc/rtctx.h"
#include "soc/soc_log.h"

namespace {
enum : int { kLineWriteRegs = 52, kLineWrite = 60, kLineReadRegs = 75, kLineRead = 82, kLineReadData = 89,
             kLineBurstRegs = 104, kLineBurst = 111, kLineBurstData = 118 };

// Every message is one transfer closed by a STOP.
DWORD i2cWrite(DWORD regs, BYTE address, const BYTE* buf, DWORD len) { return PXA_I2CWrite(regs, address, buf, len, TRUE); }
DWORD i2cRead(DWORD regs, BYTE address, BYTE* buf, DWORD len) { return PXA_I2CRead(regs, address, buf, len, TRUE); }
void i2cInit(DWORD regs) { (void)PXA_I2CInit(regs, 0); }  // the result is not looked at
}  // namespace

extern "C" {

constinit DWORD g_PmicI2CRegs = 0;

void PMICLIB_ChipIoInit() {}

DWORD PMICGetI2CRegs() {
    if (g_PmicI2CRegs == 0) {
        g_PmicI2CRegs = RTCTX_GetUserRegister(RTCTX_PWR_I2C, 0);
        if (g_PmicI2CRegs) i2cInit(g_PmicI2CRegs);
    }
    return g_PmicI2CRegs;
}

DWORD PMICLIB_Write(BYTE reg, BYTE value) {
    const DWORD regs = PMICGetI2CRegs();
    if (!regs) {
        PXA_LogErrorAt(PMIC_CHIPIO_SRC, kLineWriteRegs);
        NKDbgPrintfW(u"[PMIC]: PMICLIB_Write Failed in PMICGetI2CRegs().\r\n");
        return PMIC_STATUS_NO_REGISTERS;
    }
    const BYTE msg[2] = {reg, value};
    const DWORD s = i2cWrite(regs, g_PmicAddress, msg, 2);
    if (s != PMIC_STATUS_SUCCESS) {
        PXA_LogErrorAt(PMIC_CHIPIO_SRC, kLineWrite);
        NKDbgPrintfW(u"[PMIC]: PMICLIB_Write Failed in PXA_I2CWrite (ulStatus = %d).\r\n", s);
    }
    return s;
}

}  // extern "C"

namespace {
// A read of `count` registers from `reg`: the register pointer in one message, the bytes in
// the next. The callers' own failure lines and texts.
struct ReadLines {
    int regs, write, data;
    const WCHAR* writeFailed;
    const WCHAR* readFailed;
};

DWORD readRegisters(BYTE reg, BYTE* buf, DWORD count, const ReadLines& l) {
    const DWORD regs = PMICGetI2CRegs();
    if (!regs) {
        PXA_LogErrorAt(PMIC_CHIPIO_SRC, l.regs);
        NKDbgPrintfW(u"[PMIC]: PMICLIB_Read Failed in PMICGetI2CRegs().\r\n");
        return PMIC_STATUS_NO_REGISTERS;
    }
    DWORD s = i2cWrite(regs, g_PmicAddress, &reg, 1);
    if (s != PMIC_STATUS_SUCCESS) {
        PXA_LogErrorAt(PMIC_CHIPIO_SRC, l.write);
        NKDbgPrintfW(l.writeFailed, s);
        return s;
    }
    s = i2cRead(regs, g_PmicAddress, buf, count);
    if (s != PMIC_STATUS_SUCCESS) {
        PXA_LogErrorAt(PMIC_CHIPIO_SRC, l.data);
        NKDbgPrintfW(l.readFailed, s);
    }
    return s;
}
}  // namespace

extern "C" {

DWORD PMICLIB_Read(BYTE reg, BYTE* value) {
    return readRegisters(reg, value, 1,
                         {kLineReadRegs, kLineRead, kLineReadData,
                          u"[PMIC]: PMICLIB_Read Failed in PXA_I2CWrite (ulStatus = %d).\r\n",
                          u"[PMIC]: PMICLIB_Read Failed in PXA_I2CRead (ulStatus = %d).\r\n"});
}

DWORD PMICLIB_BurstRead(BYTE reg, DWORD count, BYTE* buf) {
    return readRegisters(reg, buf, count & 0xFF,
                         {kLineBurstRegs, kLineBurst, kLineBurstData,
                          u"[PMIC]: PMICLIB_BurstRead Failed in PXA_I2CWrite (ulStatus = %d).\r\n",
                          u"[PMIC]: PMICLIB_BurstRead Failed in PXA_I2CRead (ulStatus = %d).\r\n"});
}

}  // extern "C"
