/*
 * Keeps a bank of registers in plain storage and derives from it the second PLL's rate, how a core
 * wait ends and where a watchdog reset goes. reset() hooks the model to the board's wake callback;
 * onWakeLines() then runs the clock on until a low-power wait may end, and latches the causes.
 * Only reads of posr are computed, and writes to the PLL2 registers are checked against the PLL
 * the connected PMUA reports for the core.
 */
#include "sim/models/pmum.h"

#include "sim/board.h"
#include "sim/models/pmua.h"
#include "sim/stop.h"

namespace sim {

namespace {
constexpr uint32_t kRo = 0xFFFFFFFF;
constexpr RegSpec kRegs[] = {
    {0x00, "pmum_cpcr"},      {0x04, "pmum_cpsr"},      {0x08, "pmum_fccr"},       {0x0C, "pmum_pocr"},
    {0x10, "pmum_posr", 0, kRo}, {0x14, "pmum_succr"},  {0x1C, "pmum_ohcr"},       {0x30, "pmum_gpcr"},
    {0x34, "pmum_pll2cr"},    {0x38, "pmum_sccr"},      {0x50, "pmum_pll1_reg1"},  {0x54, "pmum_pll1_reg2"},
    {0x58, "pmum_pll1_ssc"},  {0x60, "pmum_pll2_reg1"}, {0x64, "pmum_pll2_reg2"},  {0x68, "pmum_pll2_ssc"},
    {0x80, "pmum_ts"},        {0x200, "pmum_wdtpcr"},   {0x1000, "pmum_apcr"},     {0x1004, "pmum_apsr"},
    {0x1020, "pmum_aprr"},    {0x1024, "pmum_acgr"},    {0x1028, "pmum_arsr"},     {0x1048, "pmum_awucrs", 0, kRo},
    {0x104C, "pmum_awucrm"},  {0x1050, "pmum_asysdr"},  {0x1054, "pmum_sspdr"},
};
bool pll2Reg(uint32_t off) {
    return off == Pmum::PLL2CR || off == Pmum::PLL2_REG1 || off == Pmum::PLL2_REG2 || off == Pmum::PLL2_SSC;
}

// The lines that can wake the core, their event bits and their wake ports.
struct WakeEvent {
    uint64_t lines;
    uint32_t event, port, apcrDisable;
};
constexpr uint32_t kPort3 = 1u << 3, kPort4 = 1u << 4, kPort6 = 1u << 6;
constexpr WakeEvent kWakeEvents[] = {
    {uint64_t(1) << 13, 1u << 8, kPort4, 1u << 18},  {uint64_t(1) << 14, 1u << 9, kPort4, 1u << 18},
    {uint64_t(1) << 15, 1u << 10, kPort4, 1u << 18}, {uint64_t(3) << 5, 1u << 17, kPort4, 1u << 18},
    {uint64_t(1) << 35, 1u << 18, kPort4, 1u << 18}, {uint64_t(1) << 49, 1u << 21, kPort3, 1u << 20},
    {uint64_t(1) << 39, 1u << 23, kPort6, 1u << 16}, {uint64_t(1) << 40, 1u << 22, kPort6, 1u << 16},
};
}  // namespace

Pmum::Pmum() : Device("pmum", kBase, 0x2000) {
    setRegisterTable(kRegs);
    enableWriteLog();
}

void Pmum::reset() {
    Device::reset();
    hasOverride_ = false;
    if (Board* b = board()) b->onWakeCause = [this](uint64_t lines) { onWakeLines(lines); };
    regate();
}

uint32_t Pmum::wakeEvents(uint64_t lines) {
    uint32_t v = 0;
    for (const WakeEvent& w : kWakeEvents)
        if (lines & w.lines) v |= w.event | w.port;
    return v;
}

uint32_t Pmum::enabledWakes(uint64_t lines) const {
    const uint32_t m = regs_[AWUCRM / 4], apcr = regs_[APCR / 4];
    uint32_t v = 0;
    for (const WakeEvent& w : kWakeEvents)
        if ((lines & w.lines) && (m & w.event) && (m & w.port) && !(apcr & w.apcrDisable)) v |= w.event;
    return v;
}

void Pmum::onWakeLines(uint64_t lines) {
    Board* b = board();
    if (lowPowerMode()) {
        ++lowPowerWaits;
        // The core sleeps on while what is pending may not wake it.
        while (lines != 0 && !enabledWakes(lines)) {
            // Passing every line asks whether the masks let any row through at all, whatever is
            // pending now.
            if (!enabledWakes(~uint64_t(0)))
                throw Stop(Stop::Kind::Hang, "hang in a low-power wait: no wake source is enabled");
            if (!b->clock.hasEvents())
                throw Stop(Stop::Kind::Hang, "hang in a low-power wait: nothing can wake the CPU");
            ++wakesRefused;
            // Time moves only to the next event, and the lines are sampled again because that
            // event may have changed them.
            b->clock.runUntil(b->clock.nextEventTime());
            lines = b->irqLines();
            b->lastWakeNs = b->clock.now();  // the wait ends later than the board's first event
        }
    }
    // Assigned, not merged: the causes of the previous wake are replaced, and 0 is stored when no
    // line is high.
    regs_[AWUCRS / 4] = wakeEvents(lines);
    ++wakesLatched;
}

void Pmum::watchdogReset() {
    if (!(regs_[APRR / 4] & kAprrWatchdogReset)) {
        ++watchdogResetsDropped;
        return;
    }
    ++chipResets;
    if (!onChipReset) throw Stop(Stop::Kind::Halt, "board reset by the watchdog");
    onChipReset();
}

uint64_t Pmum::pll2Hz() const {
    // fb x 26 MHz / 3, worked as fb x 8666666 + 2 fb / 3 (26000000 = 3 x 8666666 + 2): no
    // 64-bit division.
    const uint32_t fb = (regs_[PLL2CR / 4] >> 10) & 0x1FF;
    // For fb = 92 this is 797333272 + 61 = 797333333 Hz, which the halving below turns into
    // 398666666.
    uint64_t hz = uint64_t(fb) * 8666666u + (2u * fb) / 3u;
    if (regs_[PLL2_REG1 / 4] & (1u << 20)) hz >>= 1;
    return hz;
}

uint32_t Pmum::onRead(const Access& a) {
    if (a.off != POSR) return a.now;
    if (hasOverride_) return posrOverride_;
    const uint32_t fb = (regs_[PLL2CR / 4] >> 10) & 0x1FF;
    const uint32_t n = (regs_[PLL2_REG1 / 4] & (1u << 20)) ? 4 : 1;
    // For fb = 92 this reads 0x970000, or 0x2170000 when the output is halved.
    return (n << 23) | (fb << 14);
}

void Pmum::onWrite(const Access& a) {
    if (a.off == WDTPCR) clockWritten(a.off, a.old, a.now);
    if (!pll2Reg(a.off)) return;
    if (pmua_ && pmua_->corePll() == 2)
        guestError("PLL2 rewritten (0x%x := 0x%x) while the core runs from it", a.off, a.now);
}

}  // namespace sim
