// The board logic's I/Os and outputs. No lock: each change is one store to a set or clear
// register. Callers are monitor words (single-threaded) and the Ethernet resume hook.
#include "drivers/cpld_board.h"

#include "hal/hal.h"

namespace {

void store(DWORD reg, DWORD mask) { hal::write16(CPLD_REG_VA + reg, static_cast<uint16_t>(mask)); }

// The board-logic GPIO bit of a board pin number, 0 for none.
DWORD gpioMask(DWORD pin) {
    switch (pin) {
        case 124: return 0x08;
        case 125: return 0x04;
        case 126: return 0x02;
        case 127: return 0x01;
        case 130: return 0x10;
        default: return 0;
    }
}

// Outputs of the two latches that exist: channels 0-14 and 32-39 (bit = channel, channel - 32).
constexpr DWORD kOutputs1 = 1u << 0 | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 5 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 14;
constexpr DWORD kOutputs2 = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 4 | 1u << 5 | 1u << 6 | 1u << 7;
constexpr DWORD kDir5 = 0x20;

}  // namespace

extern "C" {

DWORD cpld_Gpio(DWORD pin, BOOL direction, BOOL level) {
    const DWORD mask = gpioMask(pin & 0xFF);
    if (!mask) return 0;
    const DWORD states = hal::read16(CPLD_REG_VA + CPLD_GPIO_DIR_SET);
    store(level ? CPLD_GPIO_LVL_SET : CPLD_GPIO_LVL_CLR, mask);
    store(direction ? CPLD_GPIO_DIR_SET : CPLD_GPIO_DIR_CLR, mask);
    return (states & mask) ? 1 : 0;
}

BOOL cpld_SetOutput(DWORD channel, DWORD value) {
    const bool on = value != 0;
    if (channel < 16 && ((kOutputs1 >> channel) & 1)) {
        store(on ? CPLD_OUT_SET : CPLD_OUT_CLR, 1u << channel);
        return TRUE;
    }
    if (channel - 32 < 8 && ((kOutputs2 >> (channel - 32)) & 1)) {
        store(on ? CPLD_OUT2_SET : CPLD_OUT2_CLR, 1u << (channel - 32));
        return TRUE;
    }
    if (channel == CPLD_CHANNEL_DIR5) {
        store(on ? CPLD_GPIO_DIR_SET : CPLD_GPIO_DIR_CLR, kDir5);
        return TRUE;
    }
    if (channel == CPLD_CHANNEL_PWM_LEVEL) {
        store(CPLD_PWM_LEVEL, value);
        return TRUE;
    }
    return FALSE;
}

void OALCpldClearOutput3() { (void)cpld_SetOutput(3, 0); }

}  // extern "C"
