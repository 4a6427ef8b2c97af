// SoC I2C library: drives any of the SoC's I2C units as a polled bus master, given the
// virtual address of the unit's register block. Reset and start a unit, write or read a
// message to a 7-bit slave address with or without a closing STOP, standard or fast speed.
// No lock and no interrupt masking: one caller per unit at a time.
//
// PXA_STATUS is the status type of every SoC library.
#pragma once
#include "oal_types.h"

enum PXA_STATUS : DWORD {
    PXA_STATUS_SUCCESS = 0,
    PXA_STATUS_FAILURE = 1,
    PXA_STATUS_NOT_SUPPORTED = 2,
    PXA_STATUS_INVALID_PARAMETER = 3,
    PXA_STATUS_TIMEOUT = 4,
    PXA_STATUS_NO_REGISTERS = 14,
    PXA_STATUS_I2C_ARBITRATION_LOST = 26,
    PXA_STATUS_I2C_BUS_ERROR = 27,
    PXA_STATUS_I2C_BUS_BUSY = 29,
};

enum PXA_I2C_SPEED : DWORD {
    PXA_I2C_SPEED_FAST = 1,      // ICR bit 15 set
    PXA_I2C_SPEED_STANDARD = 2,  // ICR bit 15 clear
};

// Register offsets of an I2C unit's block.
enum : DWORD {
    PXA_I2C_IBMR = 0x00,
    PXA_I2C_IDBR = 0x08,
    PXA_I2C_ICR = 0x10,
    PXA_I2C_ISR = 0x18,
    PXA_I2C_ISAR = 0x20,
    PXA_I2C_LCR = 0x28,
};

// ICR bits.
inline constexpr DWORD PXA_I2C_ICR_START = 0x0001;
inline constexpr DWORD PXA_I2C_ICR_STOP = 0x0002;
inline constexpr DWORD PXA_I2C_ICR_NAK = 0x0004;  // answer the next received byte with NAK
inline constexpr DWORD PXA_I2C_ICR_TB = 0x0008;   // transfer byte
inline constexpr DWORD PXA_I2C_ICR_MA = 0x0010;   // master abort: STOP without another byte
inline constexpr DWORD PXA_I2C_ICR_SCLE = 0x0020;
inline constexpr DWORD PXA_I2C_ICR_IUE = 0x0040;
inline constexpr DWORD PXA_I2C_ICR_READ = 0x0800;    // set by the board master for reads
inline constexpr DWORD PXA_I2C_ICR_BYTE = 0x1000;    // cleared with a START, set with each following byte
inline constexpr DWORD PXA_I2C_ICR_UR = 0x4000;      // unit reset
inline constexpr DWORD PXA_I2C_ICR_FM = 0x8000;      // fast mode

// ISR bits.
inline constexpr DWORD PXA_I2C_ISR_NAK = 0x0002;  // the last byte was not acknowledged
inline constexpr DWORD PXA_I2C_ISR_UB = 0x0004;   // unit busy
inline constexpr DWORD PXA_I2C_ISR_IBB = 0x0008;  // bus busy
inline constexpr DWORD PXA_I2C_ISR_ALD = 0x0020;  // arbitration lost
inline constexpr DWORD PXA_I2C_ISR_ITE = 0x0040;  // transmit buffer empty
inline constexpr DWORD PXA_I2C_ISR_IRF = 0x0080;  // receive buffer full
inline constexpr DWORD PXA_I2C_ISR_BED = 0x0400;  // bus error
inline constexpr DWORD PXA_I2C_ISR_EBB = 0x0800;  // treated as bus busy
inline constexpr DWORD PXA_I2C_ISR_STICKY = 0x07F0;  // bits 4-10, cleared by writing one

extern "C" {
PXA_STATUS PXA_I2CInit(DWORD regs, DWORD ownSlaveAddress);
PXA_STATUS PXA_I2CWrite(DWORD regs, BYTE slave7, const BYTE* buf, DWORD len, BOOL stop);
PXA_STATUS PXA_I2CRead(DWORD regs, BYTE slave7, BYTE* buf, DWORD len, BOOL stop);
PXA_STATUS PXAI2CTxEmpty(DWORD regs, DWORD timeoutUs);
PXA_STATUS PXAI2CRxFull(DWORD regs, DWORD timeoutUs);
PXA_STATUS PXA_I2CGetSpeed(DWORD regs, PXA_I2C_SPEED* speed);
PXA_STATUS PXA_I2CSetSpeed(DWORD regs, PXA_I2C_SPEED speed);
DWORD PXA_I2CBusReset(DWORD regs);
DWORD PXA_I2CDisable(DWORD regs);
void PXA_I2CDumpRegs(DWORD regs);
}

inline constexpr const WCHAR* PXA_I2C_SRC = u"SOC\\pxa168_dvzr_v1\\I2C\\I2C_SOC\\pxa_i2c.c";
