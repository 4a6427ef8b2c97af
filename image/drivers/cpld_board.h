// The board logic (CPLD) as the board's I/O: its general-purpose I/Os, its output latches
// and the level of its PWM-like outputs. 16-bit registers at physical 0x8FFF0000, reached
// through the uncached view of the board-logic row (0xBF7F0000). Every register comes as a
// set/clear pair: a one written to the set register sets that bit, to the clear register
// clears it, so concurrent users change single bits without a read-modify-write. The only
// read is the GPIO state register (the direction-set register's read side).
//
// Board-logic GPIOs by board pin number: 124 -> 0x08, 125 -> 0x04, 126 -> 0x02,
// 127 -> 0x01, 130 -> 0x10; every other number from 123 up is none.
#pragma once
#include "oal_types.h"

inline constexpr DWORD CPLD_REG_VA = 0xBF7F0000;  // uncached view of physical 0x8FFF0000
inline constexpr DWORD CPLD_OUT_SET = 0x00;       // outputs 0-14
inline constexpr DWORD CPLD_OUT_CLR = 0x02;
inline constexpr DWORD CPLD_OUT2_SET = 0x04;      // outputs 32-39, bit = output - 32
inline constexpr DWORD CPLD_OUT2_CLR = 0x06;
inline constexpr DWORD CPLD_PWM_LEVEL = 0x0C;     // level 0-63 of the PWM-like outputs 36-39
inline constexpr DWORD CPLD_GPIO_DIR_SET = 0x10;  // read: the GPIO states
inline constexpr DWORD CPLD_GPIO_DIR_CLR = 0x12;
inline constexpr DWORD CPLD_GPIO_LVL_SET = 0x14;
inline constexpr DWORD CPLD_GPIO_LVL_CLR = 0x16;

// Output channels of cpld_SetOutput beyond the latches' own numbers.
inline constexpr DWORD CPLD_CHANNEL_DIR5 = 101;       // bit 5 of the GPIO direction pair
inline constexpr DWORD CPLD_CHANNEL_PWM_LEVEL = 128;  // the level register, value as given

extern "C" {
// The board-logic GPIO's bit of the state register as read before the writes (0 for a
// number that is no board-logic GPIO, which touches nothing); then its level (set or clear)
// and its direction (TRUE: output) are written.
DWORD cpld_Gpio(DWORD pin, BOOL direction, BOOL level);
// Sets (value non-zero) or clears an output channel; channel 128 writes value to the level
// register. FALSE, without a write, for a channel the board logic does not have.
BOOL cpld_SetOutput(DWORD channel, DWORD value);
// Clears output 3 (the Ethernet PHY's control line).
void OALCpldClearOutput3();
}
