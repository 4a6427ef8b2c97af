// Services of other parts of the image that the MISC words call: the board GPIO library,
// the Ethernet controller's context and its PHY management interface, and the suspend
// sequence.
#pragma once
#include "drivers/mfu.h"
#include "oal_types.h"
#include "power/suspend.h"

extern "C" {
void gpio_Init(DWORD gpioRegs, DWORD pin, BOOL output, BOOL level);
DWORD gpio_GetLevel(DWORD gpioRegs, DWORD pin);
void gpio_SetLevel(DWORD gpioRegs, DWORD pin, BOOL level);
}
