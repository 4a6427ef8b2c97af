// Services of other parts of the image that the MISC words call: the board GPIO library,
// the Ethernet controller's context and its PHY management interface, and the suspend
// sequence.
#pragma once
#include "drivers/gpio_board.h"
#include "drivers/mfu.h"
#include "power/suspend.h"
