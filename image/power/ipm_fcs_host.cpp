// Host twin of ipm_fcs.S: the frequency-change sequence, step for step through the HAL.
// On the board the body runs from locked instruction and data cache lines with the TLB
// entries of the three register blocks locked, because DRAM sits in self-refresh between
// the sleep request and its release: nothing may be fetched from DRAM then. Here the same
// CP15 operations are issued (the CPU model records them), the parameters are taken into
// locals before DRAM goes to sleep, and the body calls nothing but the HAL's register
// accesses (a platform call or a DRAM access in that window is a guest error).
#include "hal/hal.h"
#include "lib/address.h"
#include "power/ipm_dfm.h"

namespace {

constexpr DWORD kLine = 32;
constexpr DWORD kBodyBytes = 0x400;  // what the twin locks of its body

void waitSet(DWORD a, DWORD bit) {
    while (!(hal::read32(a) & bit)) {
    }
}
void waitClear(DWORD a, DWORD bit) {
    while (hal::read32(a) & bit) {
    }
}

// Steps 2 to 8: from the TLB locks to DRAM back from self-refresh.
void fcsBody(DWORD fccr, DWORD ccr, DWORD pll2cr, DWORD pll2Reg1, DWORD pmua, DWORD pmum, DWORD dmcu) {
    const DWORD blocks[3] = {pmua, pmum, dmcu};
    for (DWORD block : blocks) {
        hal::cp15Write<0, 8, 7, 1>(block);
        const DWORD lock = hal::cp15Read<0, 10, 0, 0>();
        hal::cp15Write<0, 10, 0, 0>(lock | 1);
        (void)hal::read32(block);
        hal::cp15Write<0, 10, 0, 0>(lock & ~1u);
    }
    // DRAM into self-refresh.
    hal::write32(pmua + PMUA_MC_SW_SLP_TYPE, 0);
    hal::write32(pmua + PMUA_MC_SLP_REQ_AP, PMUA_SLP_REQ);
    waitSet(pmua + PMUA_MC_SLP_REQ_AP, PMUA_SLP_ACK);
    // The intermediate point (156 MHz from PLL1) while PLL2 is reprogrammed.
    hal::write32(pmum + PMUM_FCCR, 0x00004290);
    hal::write32(pmua + PMUA_CCR, 0x00C48001);
    hal::write32(pmua + PMUA_CCR, 0x00C48001 | PMUA_CCR_REQUESTS);
    waitSet(pmua + PMUA_ISR, PMUA_ISR_FC_DONE);
    hal::write32(pmua + PMUA_ISR, 0);
    hal::write32(pmum + PMUM_PLL2CR, (pll2cr | 0x200) & ~0x100u);
    if (fccr & 0x41000000) {
        hal::write32(pmum + PMUM_PLL2_REG1, pll2Reg1);
        hal::write32(pmum + PMUM_PLL2_REG2, 0x84000070);
        hal::modify32(pmum + PMUM_PLL2CR, 0, 0x300);
    }
    // The target point.
    hal::write32(pmum + PMUM_FCCR, fccr);
    hal::write32(pmua + PMUA_CCR, ccr & ~PMUA_CCR_REQUESTS);
    hal::write32(pmua + PMUA_CCR, ccr | PMUA_CCR_REQUESTS);
    waitSet(pmua + PMUA_ISR, PMUA_ISR_FC_DONE);
    hal::write32(pmua + PMUA_ISR, 0);
    // The DRAM controller follows the new DDR clock.
    hal::spin(8);  // eight no-operation instructions
    hal::write32(dmcu + 0x240, 0x80000000);
    hal::write32(dmcu + 0x80, 0x40);
    hal::write32(dmcu + 0x120, 0x03000100);
    hal::write32(dmcu + 0x80, 0);
    hal::write32(dmcu + 0x230, (hal::read32(dmcu + 0x230) & ~0xF0000000u) | 0x80000000);
    hal::write32(dmcu + 0x240, 0x20000000);
    hal::write32(dmcu + 0x240, 0x08000000);
    hal::spin(512);  // count-down from 0x200 in steps of 2
    hal::write32(dmcu + 0x240, 0x08000000);
    // DRAM back.
    hal::write32(pmua + PMUA_MC_SW_SLP_TYPE, 0);
    hal::write32(pmua + PMUA_MC_SLP_REQ_AP, 0);
    waitClear(pmua + PMUA_MC_SLP_REQ_AP, PMUA_SLP_ACK);
}

}  // namespace

extern "C" void IPM_DFM_FcsSequence(const IPM_FCS_PARAMS* params) {
    const IPM_FCS_PARAMS p = *params;  // in registers before DRAM sleeps

    // Lock the body into the caches (on the board run from the uncached alias of this code).
    const DWORD s = hal::cp15Read<0, 9, 0, 0>();
    hal::cp15Write<0, 9, 0, 1>(hal::cp15Read<0, 9, 0, 1>() | 0xF);
    hal::cp15Write<0, 9, 0, 0>((s & ~8u) | 7);
    const DWORD body = AddressOf(&fcsBody);
    for (DWORD line = body & ~127u; line < body + kBodyBytes; line += kLine) {
        hal::cp15Write<0, 7, 5, 1>(line);
        hal::cp15Write<0, 7, 13, 1>(line);
        hal::cp15Write<0, 7, 6, 1>(line);
        (void)hal::read32(line);  // preload the data line
    }
    hal::cp15Write<0, 9, 0, 1>(s & ~0xFu);
    hal::cp15Write<0, 9, 0, 0>(s | 8);

    fcsBody(p.fccr, p.ccr, p.pll2cr, p.pll2Reg1, p.pmuaVa, p.pmumVa, p.dmcuVa);

    hal::cp15Write<0, 9, 0, 0>(hal::cp15Read<0, 9, 0, 0>() & ~8u);
    hal::cp15Write<0, 7, 5, 0>(0);
}
