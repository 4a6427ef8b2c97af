// Services of other parts of the image that the MISC words call: the board GPIO library,
// the Ethernet controller's context and its PHY management interface, and the suspend
// sequence. Declared here as the words call them.
#pragma once
#include "oal_types.h"

struct MFU_CONTEXT;

extern "C" {
void gpio_Init(DWORD gpioRegs, DWORD pin, BOOL output, BOOL level);
DWORD gpio_GetLevel(DWORD gpioRegs, DWORD pin);
void gpio_SetLevel(DWORD gpioRegs, DWORD pin, BOOL level);
void MFU_GetContext(MFU_CONTEXT** context);
BYTE MFU_GetPhyAddr(MFU_CONTEXT* context);
DWORD MFU_SmiRead(MFU_CONTEXT* context, DWORD phy, DWORD reg, DWORD* value);
DWORD MFU_SmiWrite(MFU_CONTEXT* context, DWORD phy, DWORD reg, DWORD value);
void OALSuspend();
}
