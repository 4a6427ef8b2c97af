/*
 * Turns a register block's id into a virtual address the caller can use. The id indexes a table of
 * physical bases, and the address found on the first successful lookup is stored in the same row,
 * so the table is both the input and the cache. An id outside the table or a failed mapping is
 * logged and gives 0, which callers must test for.
 */
#include "soc/rtctx.h"

#include "nkservices.h"
#include "soc/soc_log.h"

namespace {
constexpr const WCHAR* kSource = u"SOC\\pxa168_dvzr_v1\\RTCTX\\oal\\ctx_oal_reg_mapping.c";
}

extern "C" {

// Row order is the contract: ids are plain indexes, so id 14 (RTCTX_APBC) selects 0xD4015000.
// Inserting or moving a row shifts the ids after it.
constinit RTCTX_REG_ENTRY g_RTCTXRegTable[RTCTX_REG_COUNT] = {
    {0xD4282000, 0, 0x138, 0},  {0xD4282C00, 0, 0x84, 0},   {0xB0000000, 0, 0xE34, 0},
    {0xD401E000, 0, 0x800, 0},  {0xD401E800, 0, 0x30, 0},   {0xD4050000, 0, 0x1058, 0},
    {0xD4282800, 0, 0x108, 0},  {0x8001E000, 0, 0x1E12, 0}, {0xD4010000, 0, 0x28, 0},
    {0xD4011800, 0, 0x14, 0},   {0xD4012000, 0, 0x4C, 0},   {0xD4013000, 0, 0x10, 0},
    {0xD4013100, 0, 0xC, 0},    {0xD4014000, 0, 0xB0, 0},   {0xD4015000, 0, 0x74, 0},
    {0xD4016000, 0, 0xB0, 0},   {0xD4017000, 0, 0x30, 0},   {0xD4018000, 0, 0x30, 0},
    {0xD4026000, 0, 0x30, 0},   {0xD4019000, 0, 0x818, 0},  {0xD4019800, 0, 0x10, 0},
    {0xD401A000, 0, 0xC, 0},    {0xD401A400, 0, 0xC, 0},    {0xD401A800, 0, 0xC, 0},
    {0xD401AC00, 0, 0xC, 0},    {0xD401B000, 0, 0x44, 0},   {0xD401C000, 0, 0x44, 0},
    {0xD401D000, 0, 0x18, 0},   {0xD42A0C00, 0, 0x44, 0},   {0xD4039000, 0, 0x44, 0},
    {0xD4011000, 0, 0x2C, 0},   {0xD4025000, 0, 0x2C, 0},   {0xD402B000, 0, 0x300, 0},
    {0xD4000000, 0, 0x1190, 0}, {0xD4200000, 0, 0x4D0, 0},  {0xD4201000, 0, 0x4, 0},
    {0xD4206000, 0, 0x40, 0},   {0xD4207000, 0, 0x40, 0},   {0xD4208000, 0, 0x4, 0},
    {0xD420A000, 0, 0x4, 0},    {0xD420B000, 0, 0x1CC, 0},  {0xC0500000, 0, 0xF4, 0},
    {0xC0802000, 0, 0x1000, 0}, {0xC0800000, 0, 0x668, 0},  {0xD4280000, 0, 0x100, 0},
    {0xD4281000, 0, 0x100, 0},  {0xD427E000, 0, 0x100, 0},  {0xD427F000, 0, 0x100, 0},
    {0xD4283000, 0, 0x4, 0},    {0xD4283800, 0, 0x110, 0},  {0xD4284000, 0, 0x4, 0},
    {0xD42A0000, 0, 0x8A8, 0},  {0xC0000000, 0, 0x34, 0},   {0xD4209000, 0, 0x4, 0},
    {0xD401EC00, 0, 0x18, 0},
};

DWORD RTCTX_GetUserRegister(INT32 id, DWORD /*reserved*/) {
    // The unsigned compare also rejects negative ids: -1 becomes 0xFFFFFFFF, well above 55.
    if (static_cast<DWORD>(id) >= static_cast<DWORD>(RTCTX_REG_COUNT)) {
        // The prefix has no line end, so the message must follow directly to finish the line.
        PXA_LogErrorAt(kSource, 30);
        NKDbgPrintfW(u"[RTCTX lib] get user register wrong ID %d\r\n", id);
        return 0;
    }
    RTCTX_REG_ENTRY& e = g_RTCTXRegTable[id];
    if (e.virtAddr != 0) return e.virtAddr;
    e.virtAddr = static_cast<DWORD>(reinterpret_cast<uintptr_t>(OALPAtoVA(e.physBase, FALSE)));
    // A failure leaves 0 in the row, so the next call tries the mapping again.
    if (e.virtAddr == 0) {
        PXA_LogErrorAt(kSource, 43);
        NKDbgPrintfW(u"[RTCTX lib] cannot get user register %d\r\n", id);
    }
    return e.virtAddr;
}

// Returns the value the target held before the exchange.
LONG RTCTX_InterlockedExchange(volatile LONG* target, LONG value) { return InterlockedExchange(target, value); }

}  // extern "C"
