// Interrupt controller (ICU) of the application processor (physical 0xD4282000, registers
// up to 0x134 in a 1 KB window).
//
// Sources: 64 level inputs, the board's interrupt lines 0-63 (Board::irqLines(), driven by
// the other models). A source is pending while its line is high; nothing is latched.
// Registers and the rules this model follows:
//   0x000 + 4n  icu_int_conf[n] (read/write, 7 bits; bits 31..7 reserved): bits 3..0
//               priority (0 = off), bit 4 IRQ (clear = FIQ), bit 5 route to the communication
//               processor, bit 6 to the application processor (AP).
//   0x100-0x10C selected-source registers (read-only), CP FIQ, CP IRQ, AP FIQ, AP IRQ: the
//               highest-priority pending source routed there with a nonzero priority in
//               bits 5..0 and bit 6 set; 0 when none is pending. Equal priorities: the lower
//               source number wins. The global masks do not change what they show.
//   0x110/0x114 CP / AP global masks (read/write, bits 31..2 reserved): bit 0 masks FIQ,
//               bit 1 IRQ.
//   0x118-0x124 DMA interrupt masks and status: plain storage (not modelled).
//   0x128/0x12C int_status_0/1 (read-only): the raw lines 0-31 and 32-63.
//   0x130/0x134 DDR/L2 interrupt mask and status: plain storage.
// Every register takes 32-bit accesses only. Other offsets, other sizes, writes to the
// read-only registers and ones written to reserved bits are guest errors.
// Outputs: the AP IRQ output (Board::irqOutput()) is high while the AP IRQ selected-source
// register shows a pending source and the AP IRQ is not globally masked. FIQ is not wired to
// the core model. The four selections and the output are recomputed when a line, a source's
// configuration or a mask changes (Board::onIrqLinesChanged, the register writes, reset),
// not when they are read.
// Wake (decision): a wait for interrupt ends when an AP IRQ source is pending, whether or
// not the IRQ is masked globally (the wake-up logic sits before the global mask); in a
// PMU-managed low-power mode only a source whose wake the main power unit enables ends it
// (sim/models/pmum.h). The wake clears the AP's global IRQ mask bit (bit 1 of 0x114); the
// FIQ mask bit stays. The idle step masks the IRQ globally before a long low-power wait and
// nothing in the system unmasks it, so without this rule every interrupt after such an idle
// would be lost. A wait the harness ends without an interrupt (the end of a run: the board
// would sleep on to the next interrupt) clears the mask bit too, as that coming wake would.
// Reset: every register 0: all sources off, nothing masked.
#pragma once
#include <cstdint>

#include "sim/device.h"

namespace sim {

class Icu : public Device {
public:
    static constexpr uint32_t kBase = 0xD4282000;
    enum : uint32_t {
        CONF = 0x000, CP_FIR_SEL = 0x100, CP_IRQ_SEL = 0x104, AP_FIR_SEL = 0x108, AP_IRQ_SEL = 0x10C,
        CP_GBL_MSK = 0x110, AP_GBL_MSK = 0x114, DMA_CP_MSK = 0x118, DMA_AP_MSK = 0x11C,
        DMA_CP_STATUS = 0x120, DMA_AP_STATUS = 0x124, INT_STATUS_0 = 0x128, INT_STATUS_1 = 0x12C,
        DDR_L2_MSK = 0x130, DDR_L2_STATUS = 0x134,
    };
    static constexpr uint32_t kPending = 0x40;
    static constexpr uint32_t kMaskIrq = 0x2, kMaskFiq = 0x1;

    Icu();
    void reset() override;

    // Hardware outputs.
    bool irqOutput() const;    // the AP IRQ input of the core
    bool wakePending() const;  // an AP IRQ source pending (before the global mask)
    // Test side.
    uint32_t conf(unsigned source) const { return regs_[source]; }
    int selected(bool ap, bool irq) const { return selected_[(ap ? 2 : 0) + (irq ? 1 : 0)]; }  // -1 when none
    uint32_t apGlobalMask() const { return regs_[AP_GBL_MSK / 4]; }
    uint64_t wakes = 0;            // waits for interrupt ended with a source pending
    uint64_t maskClearsOnWake = 0; // waits that ended with the IRQ global mask cleared

protected:
    uint32_t onRead(const Access& a) override;
    void onWrite(const Access& a) override;
    void poked(uint32_t off, uint32_t old, uint32_t now) override;

private:
    void onWake();
    void select();
    void update();
    int selected_[4] = {-1, -1, -1, -1};  // CP FIQ, CP IRQ, AP FIQ, AP IRQ
};

}  // namespace sim
