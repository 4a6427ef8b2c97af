/*
 * Fills g_OALRegCtx with the address of each SoC register block and can print the result. One
 * table, kFields, drives both jobs: a row ties a field's position in the structure to the block id
 * passed to RTCTX_GetUserRegister and to the name shown in the dump. Positions and ids drift apart
 * after field 14, so neither can be worked out from the other. OALRegCtxInit has to run before the
 * fields or the dump mean anything; until then they are zero.
 */
#include "soc/regctx.h"

#include "nkservices.h"
#include "soc/rtctx.h"

namespace {

struct CtxField {
    BYTE field;   // index into g_OALRegCtx
    BYTE id;      // register-block id it is filled from
    const WCHAR* name;
};

// Field order; ids 15, 32, 41, 46 and 47 have no field, field 29 is never filled.
constexpr CtxField kFields[] = {
    {0, 0, u"PXA_INTRCR"}, {1, 1, u"PXA_CPU_REGISTER_MAP"}, {2, 2, u"PXA_DMCU"}, {3, 3, u"PXA_MFP"},
    {4, 4, u"PXA_IODPCR"}, {5, 5, u"PXA_PMUM"}, {6, 6, u"PXA_PMUA"}, {7, 7, u"PXA_OND_CTL"},
    {8, 8, u"PXA_APB_RTC"}, {9, 9, u"PXA_APB_ONEWIRE"}, {10, 10, u"PXA_APB_KEYPAD"},
    {11, 11, u"PXA_APB_TRACKBALL_ROTARY"}, {12, 12, u"PXA_APB_JTAG_SEM"}, {13, 13, u"PXA_APB_AST_1"},
    {14, 14, u"PXA_APB_CLOCK"}, {15, 16, u"PXA_APB_UART_1"}, {16, 17, u"PXA_APB_UART_2"},
    {17, 18, u"PXA_APB_UART_3"}, {18, 19, u"PXA_APB_GPIO_BASE"}, {19, 20, u"PXA_APB_GPIO_RER"},
    {20, 21, u"PXA_APB_PWM_0"}, {21, 22, u"PXA_APB_PWM_1"}, {22, 23, u"PXA_APB_PWM_2"},
    {23, 24, u"PXA_APB_PWM_3"}, {24, 25, u"PXA_APB_SSP_1"}, {25, 26, u"PXA_APB_SSP_3"},
    {26, 27, u"PXA_APB_IPC"}, {27, 28, u"PXA_APB_SSP_2"}, {28, 29, u"PXA_APB_GSSP"},
    {30, 30, u"PXA_APB_I2C"}, {31, 31, u"PXA_APB_PWR_I2C"}, {32, 33, u"PXA_AXI_DMAC"},
    {33, 34, u"PXA_AXI_FABRIC"}, {34, 35, u"PXA_AXI_ENCRY_FUSE"}, {35, 36, u"PXA_AXI_SPH_UTMI"},
    {36, 37, u"PXA_AXI_UTMI"}, {37, 38, u"PXA_AXI_USBOTG"}, {38, 39, u"PXA_AXI_CAMERA"},
    {39, 40, u"PXA_AXI_DISPLAY"}, {40, 42, u"PXA_AXI_ICR"}, {41, 43, u"PXA_AXI_MFU"},
    {42, 44, u"PXA_AXI_SD_1"}, {43, 45, u"PXA_AXI_SD_2"}, {44, 48, u"PXA_AXI_DFC"},
    {45, 49, u"PXA_AXI_SMC"}, {46, 50, u"PXA_AXI_DTC"}, {47, 51, u"PXA_AXI_SQU"},
    {48, 52, nullptr}, {49, 53, u"PXA_AXI_USPH"}, {50, 54, u"PXA_AXI_DBGSTRAP_FUSEOVRD"},
};
// The dump takes this field out of its place and prints it straight after field 47.
constexpr BYTE kSphUtmiField = 35;
constexpr BYTE kSquField = 47;

// Treats the structure as an array of DWORDs, which works only while each member is a DWORD.
DWORD* fields() { return reinterpret_cast<DWORD*>(&g_OALRegCtx); }

}  // namespace

extern "C" {

OAL_REG_CTX g_OALRegCtx;

void OALRegCtxInit() {
    NKDbgPrintfW(u"+OALRegCtxInit\r\n");
    // Clearing comes first because field 29 has no row in kFields and would otherwise keep
    // whatever it held.
    for (DWORD i = 0; i < sizeof(OAL_REG_CTX) / 4; ++i) fields()[i] = 0;
    for (const CtxField& f : kFields) fields()[f.field] = RTCTX_GetUserRegister(f.id, 0);
    NKDbgPrintfW(u"-OALRegCtxInit\r\n");
}

void OALRegCtxDump() {
    NKDbgPrintfW(u" ********** start dumping g_OALRegCtx ********* \r\n");
    for (const CtxField& f : kFields) {
        // Field 48 is filled but has no name, so it isn't printed.
        if (!f.name || f.field == kSphUtmiField) continue;
        NKDbgPrintfW(u" * %-26s=0x%08x\r\n", f.name, fields()[f.field]);
        if (f.field == kSquField)
            NKDbgPrintfW(u" * %-25s=0x%08x\r\n", u"PXA_AXI_SPH_UTMI", fields()[kSphUtmiField]);
    }
    NKDbgPrintfW(u" **********   end dumping g_OALRegCtx ********* \r\n");
}

}  // extern "C"
