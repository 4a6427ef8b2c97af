#include "sim/models/pmua.h"

#include "sim/board.h"

namespace sim {

Pmua::Pmua() : Device("pmua", kBase, 0x400) {}

void Pmua::reset() {
    Device::reset();
    clearWriteLog();
}

void Pmua::write(uint32_t off, uint32_t value, unsigned size) {
    Device::write(off, value, size);
    record(off & ~3u, peek(off & ~3u), board() ? board()->clock.now() : 0);
}

}  // namespace sim
