// The Ethernet port as its owner sets it up on the board (what the monitor's set-up does):
// the pins, the controller's clock, and the driver's context with the register base and the
// descriptor and buffer areas in DRAM, reached through the uncached mapping. The driver's
// tests and bench-periph start from it.
#pragma once
#include <cstdint>

#include "drivers/mfu.h"
#include "soc/clk.h"
#include "soc/pmx.h"
#include "soc/rtctx.h"

namespace mfuport {

inline constexpr uint32_t kDescPa = 0x00A00000;  // 32 descriptors
inline constexpr uint32_t kBufPa = 0x00A10000;   // 32 buffers of 2 KB
inline constexpr uint32_t kUncached = 0xA0000000;

// The port set up; the rings are not (the driver's own step).
inline MFU_CONTEXT* setUp() {
    MFU_CONTEXT* ctx = nullptr;
    PMX_ActivateGroup(PMX_GROUP_ETHERNET, TRUE);
    PXA_FunctionDomainReset(PXA_PMUA_MFU_CRC);
    PXA_ClockChange(PXA_PMUA_MFU_CRC, 0, 7, 1);
    MFU_GetContext(&ctx);
    ctx->regBase = RTCTX_GetUserRegister(RTCTX_MFU, 0);
    ctx->descAreaPa = kDescPa;
    ctx->descAreaVa = kUncached + kDescPa;
    ctx->bufAreaPa = kBufPa;
    ctx->bufAreaVa = kUncached + kBufPa;
    return ctx;
}

}  // namespace mfuport
