// SoC I2C library. Every wait is a bounded busy wait on the OS timer; the first failing
// status is returned and nothing is retried. A failed transfer can leave START or TB set in
// ICR: the next transfer rewrites them, PXA_I2CInit resets the unit.
#include "soc/i2c.h"

#include "hal/hal.h"
#include "nkservices.h"
#include "soc/ost.h"
#include "soc/soc_log.h"

namespace {

enum : int {
    kLineInitNull = 61,
    kLineWriteNull = 95,
    kLineWriteBusy = 109,
    kLineWriteAddr = 116,
    kLineWriteByte = 132,
    kLineReadAddr = 167,
    kLineTxTimeout = 225,
    kLineRxTimeout = 262,
    kLineGetSpeedNull = 283,
    kLineSetSpeedNull = 300,
    kLineSetSpeedValue = 317,
};

// Shared by two loops with different steps: PXA_I2CInit waits up to 11 x 100 ms = 1.1 s,
// waitUnitIdle up to 11 x 100 us = 1.1 ms.
constexpr DWORD kBusyWaits = 11;
constexpr DWORD kInitBusyWaitMs = 100;
constexpr DWORD kResetBusyWaitUs = 100;
constexpr DWORD kAddressTimeoutUs = 500000;
constexpr DWORD kByteTimeoutUs = 5000;
constexpr DWORD kPollUs = 10;

void error(int line) { PXA_LogErrorAt(PXA_I2C_SRC, line); }

DWORD reg(DWORD regs, DWORD off) { return regs + off; }
DWORD icr(DWORD regs) { return hal::read32(reg(regs, PXA_I2C_ICR)); }
DWORD isr(DWORD regs) { return hal::read32(reg(regs, PXA_I2C_ISR)); }

bool busBusy(DWORD regs) { return (isr(regs) & (PXA_I2C_ISR_IBB | PXA_I2C_ISR_EBB)) != 0; }

// The address byte with a START: START and TB set, STOP and the per-byte bit cleared.
void sendAddress(DWORD regs, BYTE addressByte) {
    // The data register is loaded before TB is set, because TB starts the transfer of what it
    // holds. The ICR value is built from the current one, so the enable bits and the speed
    // survive.
    hal::write32(reg(regs, PXA_I2C_IDBR), addressByte);
    hal::write32(reg(regs, PXA_I2C_ICR),
                 (icr(regs) | PXA_I2C_ICR_START | PXA_I2C_ICR_TB) & ~(PXA_I2C_ICR_BYTE | PXA_I2C_ICR_STOP));
}

// The settling wait before a status poll: shorter in fast mode.
void firstWait(DWORD regs) { PXA_OST_DelayUs((icr(regs) & PXA_I2C_ICR_FM) ? 40 : 150); }

// Waits for the unit not to be busy, at most kBusyWaits waits; then goes on regardless.
void waitUnitIdle(DWORD regs) {
    for (DWORD i = 0; i < kBusyWaits && (isr(regs) & PXA_I2C_ISR_UB); ++i) PXA_OST_DelayUs(kResetBusyWaitUs);
}

}  // namespace

extern "C" {

// Brings the unit from any state to enabled, at standard speed. It waits for an idle unit and bus
// but goes on after the last wait, so a stuck bus delays the reset without preventing it. Settings
// made earlier, such as fast mode, are lost.
PXA_STATUS PXA_I2CInit(DWORD regs, DWORD ownSlaveAddress) {
    if (!regs) {
        error(kLineInitNull);
        NKDbgPrintfW(u"[I2C]: PXA_I2CInit Failed (pI2CRegs is NULL Pointer).\r\n");
        return PXA_STATUS_INVALID_PARAMETER;
    }
    for (DWORD i = 0; i < kBusyWaits && (isr(regs) & (PXA_I2C_ISR_UB | PXA_I2C_ISR_IBB)); ++i)
        PXA_OST_DelayMs(kInitBusyWaitMs);
    hal::write32(reg(regs, PXA_I2C_ICR), PXA_I2C_ICR_UR);
    // Status flags clear by writing one; this happens while the unit is still held in reset. The
    // next write, ICR 0, ends the reset.
    hal::write32(reg(regs, PXA_I2C_ISR), isr(regs) | PXA_I2C_ISR_STICKY);
    hal::write32(reg(regs, PXA_I2C_ICR), 0);
    hal::write32(reg(regs, PXA_I2C_ISAR), ownSlaveAddress);
    // The slave address is set while the unit is off. SCLE goes in first and IUE is added by a
    // second write, which leaves ICR at 0x60.
    hal::write32(reg(regs, PXA_I2C_ICR), PXA_I2C_ICR_SCLE);
    hal::modify32(reg(regs, PXA_I2C_ICR), 0, PXA_I2C_ICR_IUE);
    // ICR was just rewritten without the fast bit, so this normally finds standard speed already
    // set and writes nothing.
    const PXA_STATUS s = PXA_I2CSetSpeed(regs, PXA_I2C_SPEED_STANDARD);
    PXA_OST_DelayUs(6);
    return s;
}

// Sends the address, then one byte at a time, each waiting for the transmit buffer to empty. With
// len 0 only the address goes out and stop has no effect. With stop FALSE no STOP is sent, so the
// START of the next transfer acts as a repeated START.
PXA_STATUS PXA_I2CWrite(DWORD regs, BYTE slave7, const BYTE* buf, DWORD len, BOOL stop) {
    if (!regs || !buf) {
        error(kLineWriteNull);
        NKDbgPrintfW(u"[I2C]: PXA_I2CWrite Failed (Input pointer is NULL Pointer)\r\n");
        return PXA_STATUS_INVALID_PARAMETER;
    }
    NKDbgPrintfW(u"PXA_I2CWrite() addr: 0x%x, send[%d] %02x %02x, s:%d\r\n", slave7, len, len > 0 ? buf[0] : 0,
                 len > 1 ? buf[1] : 0, stop);
    // The 7-bit address sits in bits 1-7 and bit 0 is 0 for a write: slave 0x34 is sent as 0x68,
    // and as 0x69 by PXA_I2CRead.
    sendAddress(regs, static_cast<BYTE>(slave7 << 1));
    if (busBusy(regs)) {
        error(kLineWriteBusy);
        NKDbgPrintfW(u"[I2C]: PXA_I2CWrite PXA_STATUS_I2C_BUS_BUSY\r\n");
        return PXA_STATUS_I2C_BUS_BUSY;
    }
    PXA_STATUS s = PXAI2CTxEmpty(regs, kAddressTimeoutUs);
    if (s != PXA_STATUS_SUCCESS) {
        error(kLineWriteAddr);
        NKDbgPrintfW(u"[I2C]: PXA_I2CWrite Failed (PXAI2CTxEmpty Time Out)\r\n");
        return s;
    }
    for (DWORD i = 0; i < len; ++i) {
        hal::write32(reg(regs, PXA_I2C_IDBR), buf[i]);
        // START must be dropped, or the data byte would go out as a new address. TB has to be set
        // again for each byte.
        DWORD v = (icr(regs) & ~PXA_I2C_ICR_START) | PXA_I2C_ICR_BYTE | PXA_I2C_ICR_TB;
        // With len 3 and stop set, bytes 0 and 1 go out without STOP and byte 2 with it.
        v = (stop && i == len - 1) ? (v | PXA_I2C_ICR_STOP) : (v & ~PXA_I2C_ICR_STOP);
        hal::write32(reg(regs, PXA_I2C_ICR), v);
        s = PXAI2CTxEmpty(regs, kByteTimeoutUs);
        if (s != PXA_STATUS_SUCCESS) {
            error(kLineWriteByte);
            NKDbgPrintfW(u"[I2C]: PXA_I2CWrite Failed (PXAI2CTxEmpty Write Time Out)\r\n");
            return s;
        }
    }
    hal::modify32(reg(regs, PXA_I2C_ICR), PXA_I2C_ICR_STOP, 0);
    return PXA_STATUS_SUCCESS;
}

// Sends the address with the read bit, then requests and collects one byte at a time. If a byte
// fails, the bytes before it are already in buf.
PXA_STATUS PXA_I2CRead(DWORD regs, BYTE slave7, BYTE* buf, DWORD len, BOOL stop) {
    if (!regs || !buf) return PXA_STATUS_INVALID_PARAMETER;
    sendAddress(regs, static_cast<BYTE>((slave7 << 1) | 1));
    if (busBusy(regs)) return PXA_STATUS_I2C_BUS_BUSY;
    PXA_STATUS s = PXAI2CTxEmpty(regs, kAddressTimeoutUs);
    if (s != PXA_STATUS_SUCCESS) {
        error(kLineReadAddr);
        NKDbgPrintfW(u"[I2C]: PXA_I2CRead Failed (PXAI2CTxEmpty Time Out)\r\n");
        return s;
    }
    for (DWORD i = 0; i < len; ++i) {
        DWORD v = (icr(regs) & ~PXA_I2C_ICR_START) | PXA_I2C_ICR_BYTE | PXA_I2C_ICR_TB;
        // NAK has to be in ICR before the last byte arrives, since it is the answer to that byte
        // and tells the slave to stop sending. Earlier bytes are acknowledged.
        if (i == len - 1) {
            v |= PXA_I2C_ICR_NAK;
            v = stop ? (v | PXA_I2C_ICR_STOP) : (v & ~PXA_I2C_ICR_STOP);
        } else {
            v &= ~PXA_I2C_ICR_NAK;
        }
        // This write starts the reception; the data register is valid only after PXAI2CRxFull has
        // seen the buffer full.
        hal::write32(reg(regs, PXA_I2C_ICR), v);
        s = PXAI2CRxFull(regs, kByteTimeoutUs);
        if (s != PXA_STATUS_SUCCESS) return s;
        buf[i] = static_cast<BYTE>(hal::read32(reg(regs, PXA_I2C_IDBR)) & 0xFF);
    }
    // sendAddress clears STOP but not NAK, so NAK is removed here before the next transfer.
    hal::modify32(reg(regs, PXA_I2C_ICR), PXA_I2C_ICR_NAK | PXA_I2C_ICR_STOP, 0);
    return PXA_STATUS_SUCCESS;
}

// Writing the status value back clears every sticky flag that was set in it.
PXA_STATUS PXAI2CTxEmpty(DWORD regs, DWORD timeoutUs) {
    firstWait(regs);
    // Only the poll delays count as elapsed time, so the real limit is somewhat longer. With 5000
    // us the status is read up to 501 times, the last time after the full wait and before the
    // timeout is reported.
    for (DWORD elapsed = 0;; elapsed += kPollUs) {
        const DWORD v = isr(regs);
        if (v & PXA_I2C_ISR_BED) {
            hal::write32(reg(regs, PXA_I2C_ISR), v | PXA_I2C_ISR_BED);
            return PXA_STATUS_I2C_BUS_ERROR;
        }
        // Arbitration loss before transmit-empty: a lost byte slot also reads as empty.
        if (v & PXA_I2C_ISR_ALD) {
            hal::write32(reg(regs, PXA_I2C_ISR), v | PXA_I2C_ISR_ALD);
            return PXA_STATUS_I2C_ARBITRATION_LOST;
        }
        if (v & PXA_I2C_ISR_ITE) {
            // Clearing the flag matters: left set, it would end the wait for the next byte at
            // once.
            hal::write32(reg(regs, PXA_I2C_ISR), v | PXA_I2C_ISR_ITE);
            return PXA_STATUS_SUCCESS;
        }
        if (elapsed >= timeoutUs) {
            error(kLineTxTimeout);
            NKDbgPrintfW(u"[I2C]: PXAI2CTxEmpty (Time out, ulTempISR =0x%lx, i2c_isr = 0x%lx)\r\n", v, isr(regs));
            return PXA_STATUS_TIMEOUT;
        }
        PXA_OST_DelayUs(kPollUs);
    }
}

// Same polling scheme as PXAI2CTxEmpty, but the success flag is tested first: a received byte
// counts even if the same status also shows a bus error.
PXA_STATUS PXAI2CRxFull(DWORD regs, DWORD timeoutUs) {
    firstWait(regs);
    for (DWORD elapsed = 0;; elapsed += kPollUs) {
        const DWORD v = isr(regs);
        if (v & PXA_I2C_ISR_IRF) {
            hal::write32(reg(regs, PXA_I2C_ISR), v | PXA_I2C_ISR_IRF);
            return PXA_STATUS_SUCCESS;
        }
        if (v & PXA_I2C_ISR_BED) {
            hal::write32(reg(regs, PXA_I2C_ISR), v | PXA_I2C_ISR_BED);
            return PXA_STATUS_I2C_BUS_ERROR;
        }
        if (elapsed >= timeoutUs) {
            error(kLineRxTimeout);
            NKDbgPrintfW(u"[I2C]: PXAI2CRxFull (Time out, ulTempISR =0x%lx, i2c_isr = 0x%lx)\r\n", v, isr(regs));
            return PXA_STATUS_TIMEOUT;
        }
        PXA_OST_DelayUs(kPollUs);
    }
}

// Reads the speed from the fast bit in ICR, as no copy is kept. On failure *speed is left
// unwritten.
PXA_STATUS PXA_I2CGetSpeed(DWORD regs, PXA_I2C_SPEED* speed) {
    if (!regs || !speed) {
        error(kLineGetSpeedNull);
        NKDbgPrintfW(u"[I2C]: PXA_I2CGetSpeed Failed (pI2CRegs or pRetI2CSpeedLevel is NULL Pointer)\r\n");
        return PXA_STATUS_INVALID_PARAMETER;
    }
    *speed = (icr(regs) & PXA_I2C_ICR_FM) ? PXA_I2C_SPEED_FAST : PXA_I2C_SPEED_STANDARD;
    return PXA_STATUS_SUCCESS;
}

PXA_STATUS PXA_I2CSetSpeed(DWORD regs, PXA_I2C_SPEED speed) {
    if (!regs) {
        error(kLineSetSpeedNull);
        NKDbgPrintfW(u"[I2C]: PXA_I2CSetSpeed Failed (pI2CRegs is NULL Pointer)\r\n");
        return PXA_STATUS_INVALID_PARAMETER;
    }
    const PXA_I2C_SPEED current = (icr(regs) & PXA_I2C_ICR_FM) ? PXA_I2C_SPEED_FAST : PXA_I2C_SPEED_STANDARD;
    // An unchanged speed causes no register write. An invalid value matches neither speed and
    // reaches the last branch.
    if (speed == current) return PXA_STATUS_SUCCESS;
    if (speed == PXA_I2C_SPEED_FAST) {
        hal::modify32(reg(regs, PXA_I2C_ICR), 0, PXA_I2C_ICR_FM);
    } else if (speed == PXA_I2C_SPEED_STANDARD) {
        hal::modify32(reg(regs, PXA_I2C_ICR), PXA_I2C_ICR_FM, 0);
    } else {
        error(kLineSetSpeedValue);
        NKDbgPrintfW(u"[I2C]: PXA_I2CSetSpeed Failed (enI2CSpeed is invalid value)\r\n");
        return PXA_STATUS_INVALID_PARAMETER;
    }
    return PXA_STATUS_SUCCESS;
}

// Lighter than PXA_I2CInit: NAK, SCLE, IUE and the speed bit are kept and the slave address is not
// rewritten. The transfer bits and status flags are cleared while UR is set, then UR is released.
// The result is 0 in every case, and regs is not checked for null.
DWORD PXA_I2CBusReset(DWORD regs) {
    waitUnitIdle(regs);
    hal::modify32(reg(regs, PXA_I2C_ICR), 0, PXA_I2C_ICR_UR);
    hal::modify32(reg(regs, PXA_I2C_ICR), 0x3F1B, 0);  // START, STOP, TB, MA and bits 8-13
    hal::write32(reg(regs, PXA_I2C_ISR), isr(regs));
    hal::modify32(reg(regs, PXA_I2C_ICR), PXA_I2C_ICR_UR, 0);
    return 0;
}

// Waits briefly for a running transfer, then switches the unit off. The transfer functions set
// neither of these bits, so PXA_I2CInit must run before the unit is used again.
DWORD PXA_I2CDisable(DWORD regs) {
    waitUnitIdle(regs);
    hal::modify32(reg(regs, PXA_I2C_ICR), PXA_I2C_ICR_SCLE, 0);
    hal::modify32(reg(regs, PXA_I2C_ICR), PXA_I2C_ICR_IUE, 0);
    return 0;
}

void PXA_I2CDumpRegs(DWORD regs) {
    NKDbgPrintfW(u"[I2C]: ICR: 0x%08x, ISR:0x%08x, ISAR: 0x%08x, IDBR: 0x%08x, LCR: 0x%08x \r\n", icr(regs), isr(regs),
                 hal::read32(reg(regs, PXA_I2C_ISAR)), hal::read32(reg(regs, PXA_I2C_IDBR)),
                 hal::read32(reg(regs, PXA_I2C_LCR)));
}

}  // extern "C"
