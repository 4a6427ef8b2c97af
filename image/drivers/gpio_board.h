// The board's pin number space for general-purpose I/O, and its PWM outputs.
//
// Pin numbers are 8 bits (an argument is taken modulo 256): 0-122 are SoC GPIOs (their pad
// switched to the GPIO function through g_GpioPadTable; bank n / 32, bit n mod 32 of the GPIO
// block whose virtual base the caller passes), 123 and up are I/Os of the board logic
// (drivers/cpld_board.h).
//
// PWM: a pin that can carry one of the SoC's four PWM units gets its pad switched to that
// unit and the unit programmed at prescale 63 with a period of 318 counts and a duty of
// percent x 318 / 100; pins 43, 127, 128 and 129 stand for the board logic's PWM-like
// outputs 37, 36, 38 and 39, which share one level register (0-63).
#pragma once
#include "oal_types.h"

inline constexpr DWORD GPIO_SOC_PIN_LAST = 122;
inline constexpr DWORD GPIO_PWM_PRESCALE = 63;
inline constexpr DWORD GPIO_PWM_PERIOD = 318;
inline constexpr DWORD GPIO_PWM_UNIT_VA = 0xBFD1A000;  // unit n at + 0x400 x (n - 1)
inline constexpr DWORD GPIO_PWM_UNIT_STRIDE = 0x400;
inline constexpr DWORD GPIO_PWM_CTRL = 0x00, GPIO_PWM_DUTY = 0x04, GPIO_PWM_PERIOD_REG = 0x08;

extern "C" {
// The virtual base of the MFP pad block as the last SoC-pin operation fetched it (0: not
// available).
extern DWORD g_GpioMfpBase;

// Pad to the GPIO function, the output level, then the direction (TRUE: output), so an
// output starts at the requested level. Board-logic pins: cpld_Gpio (pin, output, level).
void gpio_Init(DWORD gpioRegs, DWORD pin, BOOL output, BOOL level);
// 0 or 1. Board-logic pins go through cpld_Gpio (pin, FALSE, FALSE).
DWORD gpio_GetLevel(DWORD gpioRegs, DWORD pin);
void gpio_SetLevel(DWORD gpioRegs, DWORD pin, BOOL level);
// TRUE when a SoC PWM unit was programmed; FALSE otherwise, also for the board-logic PWM
// pins, which are set all the same.
BOOL gpio_SetPwm(DWORD pin, INT32 percent);
// A SoC pin's direction, level and pad register, printed and given back; FALSE for a pin
// outside 0-122.
BOOL gpio_PrintPin(DWORD gpioRegs, DWORD pin, DWORD* outDir, DWORD* outLevel, DWORD* outPad);
}
