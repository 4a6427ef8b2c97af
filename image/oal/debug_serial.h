// The board's own debug-serial output. This build's byte writer is empty: what goes this
// way (the version-mismatch text, the BSP_ARGS reset notice, raw command-line echoes) is
// discarded, unlike the kernel's debug print.
#pragma once
#include "oal_types.h"

extern "C" {
extern DWORD g_DebugSerialOwnsUart;
void OALDebugSerialInit(DWORD uartPA, DWORD reserved);
void OEMWriteDebugByte(BYTE b);
void OEMWriteDebugString(LPCWSTR s);
int OEMReadDebugByte();
void OALLogSerial(LPCWSTR fmt, ...);
void OEMInitDebugSerial();
}
