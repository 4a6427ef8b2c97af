/*
 * Picks the winning interrupt source for each of four outputs from the board's pending lines and
 * the per-source configuration words. Line changes, register writes and pokes all lead to
 * update(), which reruns select() and passes the AP IRQ result to the board. Reads of the
 * selection registers and the wake check use the stored result, so whatever changes an input must
 * call update().
 */
#include "sim/models/icu.h"

#include <array>

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t kPrio = 0x0F, kIrq = 0x10, kCp = 0x20, kAp = 0x40;
constexpr uint32_t kAll = 0xFFFFFFFF;

constexpr auto kRegs = [] {
    std::array<RegSpec, 64 + 14> t{};
    // Source n's word sits at offset 4n, which lets select() index regs_ by source number.
    for (uint32_t n = 0; n < 64; ++n) t[n] = {4 * n, "icu_int_conf", 0, 0, 0, 0, 0, ~0x7Fu};
    const RegSpec rest[] = {
        {Icu::CP_FIR_SEL, "icu_cp_fir_sel", 0, kAll}, {Icu::CP_IRQ_SEL, "icu_cp_irq_sel", 0, kAll},
        {Icu::AP_FIR_SEL, "icu_ap_fir_sel", 0, kAll}, {Icu::AP_IRQ_SEL, "icu_ap_irq_sel", 0, kAll},
        {Icu::CP_GBL_MSK, "icu_cp_gbl_int_msk", 0, 0, 0, 0, 0, ~0x3u},
        {Icu::AP_GBL_MSK, "icu_ap_gbl_int_msk", 0, 0, 0, 0, 0, ~0x3u},
        {Icu::DMA_CP_MSK, "icu_dma_cp_int_msk"}, {Icu::DMA_AP_MSK, "icu_dma_ap_int_msk"},
        {Icu::DMA_CP_STATUS, "icu_dma_cp_int_status"}, {Icu::DMA_AP_STATUS, "icu_dma_ap_int_status"},
        {Icu::INT_STATUS_0, "icu_int_status_0", 0, kAll}, {Icu::INT_STATUS_1, "icu_int_status_1", 0, kAll},
        {Icu::DDR_L2_MSK, "icu_ddr_l2_int_msk"}, {Icu::DDR_L2_STATUS, "icu_ddr_l2_int_status"},
    };
    for (size_t i = 0; i < 14; ++i) t[64 + i] = rest[i];
    return t;
}();
}  // namespace

Icu::Icu() : Device("icu", kBase, 0x400) { setRegisterTable(kRegs); }

void Icu::reset() {
    Device::reset();
    if (Board* b = board()) {
        // The handlers capture this object, so it must outlive any call the board makes through
        // them.
        b->onIrqLinesChanged = [this] { update(); };
        b->irqPending = [this] { return wakePending(); };
        b->onWake = [this] { onWake(); };
    }
    update();
}

void Icu::update() {
    select();
    if (Board* b = board()) b->setIrqOutput(irqOutput());
}

void Icu::onWrite(const Access&) { update(); }
void Icu::poked(uint32_t, uint32_t, uint32_t) { update(); }

// The four selections in one pass over the pending lines, lowest source first: a source
// wins its output only with a higher priority than the one before it.
void Icu::select() {
    for (int& s : selected_) s = -1;
    uint32_t best[4] = {};
    for (uint64_t lines = board() ? board()->irqLines() : 0; lines; lines &= lines - 1) {
        const unsigned n = static_cast<unsigned>(__builtin_ctzll(lines));
        const uint32_t c = regs_[n];
        const uint32_t prio = c & kPrio;
        // Priority 0 keeps a source out of every selection, even when its line is high.
        if (prio == 0) continue;
        const unsigned irq = (c & kIrq) ? 1 : 0;
        for (unsigned ap = 0; ap < 2; ++ap) {
            if (!(c & (ap ? kAp : kCp))) continue;
            const unsigned i = 2 * ap + irq;
            // Index 3 is AP IRQ. If sources 7 and 49 both hold 0x53, 7 wins the tie; with 0x54 in
            // 49, priority 4 beats 3.
            if (prio > best[i]) selected_[i] = static_cast<int>(n), best[i] = prio;
        }
    }
}

// Ignores the global mask, so a masked source can still count as a wake.
bool Icu::wakePending() const { return selected(true, true) >= 0; }

bool Icu::irqOutput() const { return !(regs_[AP_GBL_MSK / 4] & kMaskIrq) && wakePending(); }

void Icu::onWake() {
    if (wakePending()) ++wakes;
    if (regs_[AP_GBL_MSK / 4] & kMaskIrq) {
        regs_[AP_GBL_MSK / 4] &= ~kMaskIrq;
        ++maskClearsOnWake;
        // The mask bit was cleared directly in regs_, without onWrite(), so the output has to be
        // recomputed here.
        update();
    }
}

uint32_t Icu::onRead(const Access& a) {
    if (a.off >= CP_FIR_SEL && a.off <= AP_IRQ_SEL) {
        const bool ap = a.off >= AP_FIR_SEL, irq = a.off == CP_IRQ_SEL || a.off == AP_IRQ_SEL;
        const int s = selected(ap, irq);
        // The pending flag tells source 0 apart from no source, which reads 0.
        return s < 0 ? 0 : (static_cast<uint32_t>(s) | kPending);
    }
    // The status words show raw lines whatever their configuration; source 49 is bit 17 of the
    // second word.
    const uint64_t lines = board() ? board()->irqLines() : 0;
    if (a.off == INT_STATUS_0) return static_cast<uint32_t>(lines);
    if (a.off == INT_STATUS_1) return static_cast<uint32_t>(lines >> 32);
    return a.now;
}

}  // namespace sim
