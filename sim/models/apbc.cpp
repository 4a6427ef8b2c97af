#include "sim/models/apbc.h"

#include "sim/board.h"

namespace sim {

Apbc::Apbc() : Device("apbc", kBase, 0x1000) { enableWriteLog(); }

void Apbc::reset() {
    Device::reset();
    for (unsigned u = 0; u < kUnits; ++u)
        if (u != 20 && u != 21) poke(4 * u, RST);
    for (auto& [unit, d] : gated_) apply(unit, 0, unitReg(unit));
}

void Apbc::gate(unsigned unit, Device& d) {
    gated_[unit] = &d;
    d.clockGated(unitClocked(unit));
}

void Apbc::apply(unsigned unit, uint32_t old, uint32_t now) {
    auto it = gated_.find(unit);
    if (it == gated_.end()) return;
    if ((now & RST) && !(old & RST)) it->second->reset();
    it->second->clockGated(unitClocked(unit));
}

void Apbc::onWrite(const Access& a) {
    if (a.off / 4 < kUnits) apply(a.off / 4, a.old, a.now);
}

}  // namespace sim
