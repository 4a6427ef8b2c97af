/*
 * Passes changes of the unit registers, whether bus writes or pokes, on to the clock gating.
 */
#include "sim/models/apbc.h"

namespace sim {

Apbc::Apbc() : Device("apbc", kBase, 0x1000) { enableWriteLog(); }

void Apbc::reset() {
    Device::reset();
    for (unsigned u = 0; u < kUnits; ++u)
        if (u != 20 && u != 21) regs_[u] = RST;
    // Comes after the loop, because regs_ was changed there without going through onWrite().
    regate();
}

void Apbc::onWrite(const Access& a) {
    if (a.off / 4 < kUnits) clockWritten(a.off, a.old, a.now);
}

void Apbc::poked(uint32_t off, uint32_t old, uint32_t now) {
    if (off / 4 < kUnits) clockWritten(off, old, now);
}

}  // namespace sim
