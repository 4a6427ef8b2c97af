// Board I2C master. Every byte is polled 1 us apart with a budget of 100000 polls. After a
// refused address or a time-out (the NAK flag) byte writes and reads do nothing until the
// next START, which first sends a STOP.
#include "drivers/i2c_master.h"

#include "hal/hal.h"
#include "nkservices.h"
#include "soc/i2c.h"
#include "soc/ost.h"
#include "soc/rtctx.h"

namespace {

constexpr DWORD kPollBudget = 100000;
constexpr DWORD kErrorTimeout = 0x2;

DWORD reg(DWORD off) { return g_i2cBase + off; }
DWORD isr() { return hal::read32(reg(PXA_I2C_ISR)); }
void icrClear(DWORD bits) { hal::modify32(reg(PXA_I2C_ICR), bits, 0); }
void icrSet(DWORD bits) { hal::modify32(reg(PXA_I2C_ICR), 0, bits); }
void isrAck(DWORD bits) { hal::modify32(reg(PXA_I2C_ISR), 0, bits); }

// Polls an ISR bit, 1 us after each miss, until the budget is spent.
bool waitFor(DWORD bit) {
    for (DWORD budget = kPollBudget;; --budget) {
        if (isr() & bit) return true;
        PXA_OST_DelayUs(1);
        if (budget == 0) return false;
    }
}

// The device is gone for this transfer: nothing more goes out until the next START.
void refuse() {
    g_i2cNakFlag = 1;
    g_i2cLastAck = 0;
}

void timedOut() {
    g_i2cErrors |= kErrorTimeout;
    refuse();
}

// Acknowledges a transmitted byte. Writing the status back clears every sticky flag set
// in it, an arbitration loss included, so the caller decides on the value read here.
DWORD takeTransmitStatus() {
    const DWORD status = isr();
    hal::write32(reg(PXA_I2C_ISR), status | PXA_I2C_ISR_ITE);
    return status;
}

}  // namespace

extern "C" {

constinit DWORD g_i2cBase = 0;
constinit DWORD g_i2cNakFlag = 0;
constinit DWORD g_i2cLastAck = 0;
constinit DWORD g_i2cErrors = 1;

void i2c_Init() {
    NKDbgPrintfW(u"+i2c_Init\r\n");
    g_i2cBase = RTCTX_GetUserRegister(RTCTX_I2C, 0);
    PXA_I2CInit(g_i2cBase, 0);
    g_i2cNakFlag = 0;
    NKDbgPrintfW(u"-i2c_Init\r\n");
}

void i2c_Reset() {
    if (g_i2cBase) PXA_I2CBusReset(g_i2cBase);  // no unit to reset before it is mapped
    g_i2cNakFlag = 0;
    NKDbgPrintfW(u"I2c-Reset complete!!\r\n");
}

void i2c_Stop() {
    if (!g_i2cBase) return;
    hal::write32(reg(PXA_I2C_IDBR), 0);
    icrSet(PXA_I2C_ICR_MA);
    PXA_OST_DelayUs(20);
}

int i2c_Start(BYTE addr8, BYTE read) {
    if (g_i2cNakFlag) {
        i2c_Stop();
        g_i2cNakFlag = 0;
    }
    // No transfer while the unit's registers are not mapped.
    if (!g_i2cBase) {
        refuse();
        return -1;
    }
    hal::write32(reg(PXA_I2C_IDBR), static_cast<BYTE>(addr8 | read));
    icrClear(PXA_I2C_ICR_READ | PXA_I2C_ICR_MA | PXA_I2C_ICR_STOP);
    icrSet(PXA_I2C_ICR_START);
    icrSet(PXA_I2C_ICR_TB);
    if (!waitFor(PXA_I2C_ISR_ITE)) {
        timedOut();
        return -1;
    }
    const DWORD status = takeTransmitStatus();
    if (status & PXA_I2C_ISR_NAK) g_i2cNakFlag = 1;
    // Another master took the bus: the address did not reach the device.
    if (status & PXA_I2C_ISR_ALD) g_i2cNakFlag = 1;
    icrClear(PXA_I2C_ICR_START);
    icrClear(PXA_I2C_ICR_STOP);
    // A refused address leaves nothing acknowledged for the transfer's callers to see.
    if (g_i2cNakFlag) g_i2cLastAck = 0;
    return g_i2cNakFlag ? 0 : 1;
}

int i2c_WriteByte(BYTE value) {
    if (g_i2cNakFlag || !g_i2cBase) return -1;
    hal::write32(reg(PXA_I2C_IDBR), value);
    icrClear(PXA_I2C_ICR_START | PXA_I2C_ICR_STOP);
    icrClear(PXA_I2C_ICR_READ);
    icrSet(PXA_I2C_ICR_TB);
    if (!waitFor(PXA_I2C_ISR_ITE)) {
        timedOut();
        return -1;
    }
    const DWORD status = takeTransmitStatus();
    // A lost arbitration is no acknowledge, and the bus is no longer ours.
    if (status & PXA_I2C_ISR_ALD) {
        refuse();
        return -1;
    }
    g_i2cLastAck = (status & PXA_I2C_ISR_NAK) ? 0 : 1;
    return static_cast<int>(g_i2cLastAck);
}

BYTE i2c_ReadByte(int ack) {
    if (g_i2cNakFlag || !g_i2cBase) return 0xFF;
    icrClear(PXA_I2C_ICR_START | PXA_I2C_ICR_STOP);
    icrSet(PXA_I2C_ICR_READ);
    if (ack == 1) icrClear(PXA_I2C_ICR_NAK);
    else icrSet(PXA_I2C_ICR_NAK);
    icrSet(PXA_I2C_ICR_TB);
    if (!waitFor(PXA_I2C_ISR_IRF)) {
        timedOut();
        return 0xFF;
    }
    isrAck(PXA_I2C_ISR_IRF);
    return static_cast<BYTE>(hal::read32(reg(PXA_I2C_IDBR)) & 0xFF);
}

int i2c_BurstRead(BYTE addr8, BYTE* buf, BYTE reg, WORD n) {
    i2c_Lock();
    i2c_Start(addr8, 0);
    i2c_WriteByte(reg);
    i2c_Start(addr8, 1);
    const DWORD last = n ? n - 1u : 0u;  // with n 0 one byte is still read
    for (DWORD i = 0; i < last; ++i) buf[reg + i] = i2c_ReadByte(1);
    buf[reg + last] = i2c_ReadByte(0);
    i2c_Stop();
    i2c_Unlock();
    return 0;
}

void i2c_BurstWrite(BYTE addr8, const BYTE* data, BYTE reg, int n) {
    i2c_Lock();
    i2c_Start(addr8, 0);
    i2c_WriteByte(reg);
    for (int i = 0; i < n; ++i) {
        i2c_WriteByte(data[i]);
        if (g_i2cLastAck == 0) NKDbgPrintfW(u"\n\rTarget Aborted write @ byte %d", i);
    }
    i2c_Stop();
    i2c_Unlock();
}

void i2c_WriteReg(BYTE addr8, BYTE reg, BYTE value) {
    i2c_Lock();
    i2c_Start(addr8, 0);
    i2c_WriteByte(reg);
    i2c_WriteByte(value);
    i2c_Stop();
    i2c_Unlock();
}

BYTE i2c_ReadReg(BYTE addr8, BYTE reg) {
    i2c_Lock();
    i2c_Start(addr8, 0);
    i2c_WriteByte(reg);
    i2c_Start(addr8, 1);
    const BYTE v = i2c_ReadByte(0);
    i2c_Stop();
    i2c_Unlock();
    return v;
}

void i2c_Read(BYTE addr8, BYTE* buf, WORD len) {
    i2c_Lock();
    i2c_Start(addr8, 1);
    // A zero-length read reads nothing, rather than a byte into a buffer that has none.
    for (DWORD i = 0; i < len; ++i) buf[i] = i2c_ReadByte(i + 1 < len ? 1 : 0);
    i2c_Stop();
    i2c_Unlock();
}

int i2c_ReadSingle(BYTE addr8, BYTE* out) {
    i2c_Lock();
    int r = -1;
    if (i2c_Start(addr8, 1) == 1) {
        out[0] = i2c_ReadByte(0);
        i2c_Stop();
        r = 1;
    }
    i2c_Unlock();
    return r;
}

void BurstWriteAll(BYTE addr8, const BYTE* data, int len) {
    i2c_Lock();
    NKDbgPrintfW(u"\n\rBurstWriteAll: Slave %x [", addr8);
    i2c_Start(addr8, 0);
    for (int i = 0; i < len; ++i) {
        NKDbgPrintfW(u"%02X ", data[i]);
        i2c_WriteByte(data[i]);
        if (g_i2cLastAck == 0) NKDbgPrintfW(u"\n\rTarget Aborted write @ byte %d", i);
    }
    i2c_Stop();
    NKDbgPrintfW(u"]\n\r");
    i2c_Unlock();
}

DWORD i2c_GetErrors() {
    const DWORD e = g_i2cErrors;
    g_i2cErrors = 0;
    return e;
}

DWORD i2c_GetBase() { return g_i2cBase; }
int i2c_Lock() { return 1; }
int i2c_Unlock() { return 1; }
DWORD i2c_Nop(DWORD x) { return x; }

}  // extern "C"
