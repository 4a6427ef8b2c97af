// Board I2C master on the general I2C unit (register block 30): byte-level primitives
// (START with address, write byte, read byte with ACK or NAK, STOP) and register-oriented
// transfers on 8-bit address bytes (the 7-bit address shifted left, R/W in bit 0). The RTC
// chip drivers and the monitor's I2C words use it. Polled; one transfer at a time (the lock
// calls are placeholders).
//
// A device that does not answer never makes a transfer fail: reads give 0xFF, writes leave
// last-ACK at 0 with the abort message, and the NAK flag and the error word record it.
// Register buffers: i2c_BurstRead stores register r at buf[r] (one buffer indexed by
// register number for the whole device); i2c_BurstWrite takes registers reg, reg+1, ...
// from data[0], data[1], ....
#pragma once
#include "oal_types.h"

extern "C" {
// State (one instance).
extern DWORD g_i2cBase;     // register base of the general unit, 0 until i2c_Init
extern DWORD g_i2cNakFlag;  // a device refused its address or a byte timed out
extern DWORD g_i2cLastAck;  // 1 when the last byte written was acknowledged
extern DWORD g_i2cErrors;   // bit 1: a byte-level time-out

void i2c_Init();
void i2c_Reset();
int i2c_Start(BYTE addr8, BYTE read);  // 1 acknowledged, 0 not, -1 time-out
int i2c_WriteByte(BYTE value);         // 1 ACK, 0 NAK, -1 refused or time-out
BYTE i2c_ReadByte(int ack);            // ack 1: answer ACK, else NAK; 0xFF when refused
void i2c_Stop();
int i2c_BurstRead(BYTE addr8, BYTE* buf, BYTE reg, WORD n);
void i2c_BurstWrite(BYTE addr8, const BYTE* data, BYTE reg, int n);
void i2c_WriteReg(BYTE addr8, BYTE reg, BYTE value);
BYTE i2c_ReadReg(BYTE addr8, BYTE reg);
void i2c_Read(BYTE addr8, BYTE* buf, WORD len);
int i2c_ReadSingle(BYTE addr8, BYTE* out);
void BurstWriteAll(BYTE addr8, const BYTE* data, int len);
DWORD i2c_GetErrors();
DWORD i2c_GetBase();
int i2c_Lock();
int i2c_Unlock();
DWORD i2c_Nop(DWORD x);
}
