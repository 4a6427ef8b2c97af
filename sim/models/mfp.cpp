#include "sim/models/mfp.h"

#include "sim/board.h"

namespace sim {

Mfp::Mfp() : Device("mfp", kBase, kPads * 4) {}

void Mfp::reset() {
    Device::reset();
    clearWriteLog();
}

void Mfp::write(uint32_t off, uint32_t value, unsigned size) {
    Device::write(off, value, size);
    record(off & ~3u, peek(off & ~3u), board() ? board()->clock.now() : 0);
}

}  // namespace sim
