// g_OALRegCtx: the remembered virtual addresses of 51 SoC register blocks, filled once at
// start-up and read directly by the interrupt, CPU-identification, IOCTL and power code.
#pragma once
#include <cstddef>

#include "oal_types.h"

// A member's position is its index in kFields, so adding, removing or moving one means changing
// that table as well. Each member must stay a DWORD, because the fill code walks the structure
// word by word.
struct OAL_REG_CTX {
    DWORD PXA_INTRCR, PXA_CPU_REGISTER_MAP, PXA_DMCU, PXA_MFP, PXA_IODPCR, PXA_PMUM, PXA_PMUA,
        PXA_OND_CTL, PXA_APB_RTC, PXA_APB_ONEWIRE, PXA_APB_KEYPAD, PXA_APB_TRACKBALL_ROTARY,
        PXA_APB_JTAG_SEM, PXA_APB_AST_1, PXA_APB_CLOCK;
    // From here on position and block id differ: this first member is field 15 but is filled from
    // id 16.
    DWORD PXA_APB_UART_1, PXA_APB_UART_2, PXA_APB_UART_3, PXA_APB_GPIO_BASE, PXA_APB_GPIO_RER,
        PXA_APB_PWM_0, PXA_APB_PWM_1, PXA_APB_PWM_2, PXA_APB_PWM_3, PXA_APB_SSP_1, PXA_APB_SSP_3,
        PXA_APB_IPC, PXA_APB_SSP_2, PXA_APB_GSSP;
    // Holds position 29 so that PXA_APB_I2C stays at 30; it stays zero.
    DWORD reserved29;
    DWORD PXA_APB_I2C, PXA_APB_PWR_I2C;
    DWORD PXA_AXI_DMAC, PXA_AXI_FABRIC, PXA_AXI_ENCRY_FUSE, PXA_AXI_SPH_UTMI, PXA_AXI_UTMI,
        PXA_AXI_USBOTG, PXA_AXI_CAMERA, PXA_AXI_DISPLAY;
    DWORD PXA_AXI_ICR, PXA_AXI_MFU, PXA_AXI_SD_1, PXA_AXI_SD_2;
    DWORD PXA_AXI_DFC, PXA_AXI_SMC, PXA_AXI_DTC, PXA_AXI_SQU, unnamed48, PXA_AXI_USPH,
        PXA_AXI_DBGSTRAP_FUSEOVRD;
};
// These checks catch a member added or lost, but not two neighbours swapped.
static_assert(sizeof(OAL_REG_CTX) == 51 * 4);
static_assert(offsetof(OAL_REG_CTX, PXA_APB_UART_1) == 15 * 4);
static_assert(offsetof(OAL_REG_CTX, reserved29) == 29 * 4);
static_assert(offsetof(OAL_REG_CTX, PXA_AXI_DMAC) == 32 * 4);
static_assert(offsetof(OAL_REG_CTX, PXA_AXI_ICR) == 40 * 4);
static_assert(offsetof(OAL_REG_CTX, unnamed48) == 48 * 4);

extern "C" {
extern OAL_REG_CTX g_OALRegCtx;
void OALRegCtxInit();
void OALRegCtxDump();
}
