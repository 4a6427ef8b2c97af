#include "sim/models/apbc.h"

#include "sim/board.h"

namespace sim {

Apbc::Apbc() : Device("apbc", kBase, 0x1000) {}

void Apbc::reset() {
    Device::reset();
    for (unsigned u = 0; u < kUnits; ++u)
        if (u != 20 && u != 21) poke(4 * u, RST);
    clearWriteLog();
}

void Apbc::write(uint32_t off, uint32_t value, unsigned size) {
    Device::write(off, value, size);
    record(off & ~3u, peek(off & ~3u), board() ? board()->clock.now() : 0);
}

}  // namespace sim
