#include "sim/models/dma.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

void Dma::reset() {
    Device::reset();
    updateIrq();
}

uint32_t Dma::dint() const {
    uint32_t v = 0;
    for (unsigned c = 0; c < 32; ++c)
        if (regs_[c] & kInterrupt) v |= 1u << c;
    return v;
}

void Dma::complete(unsigned channel, uint32_t events) {
    regs_.at(channel) |= kInterrupt | (events & kEventBits);
    updateIrq();
}

void Dma::updateIrq() {
    if (board()) board()->setIrqLine(kIrqSource, dint() != 0);
}

uint32_t Dma::read(uint32_t off, unsigned size) {
    if ((off & ~3u) == kDint) {
        const uint32_t shift = (off & 3) * 8;
        const uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
        return (dint() >> shift) & mask;
    }
    return Device::read(off, size);
}

void Dma::write(uint32_t off, uint32_t value, unsigned size) {
    if ((off & ~3u) == kDint) {
        char b[64];
        std::snprintf(b, sizeof b, "write to the read-only DINT value 0x%x", value);
        guestError(b);
        return;
    }
    if (off < 0x80 && size == 4 && !(off & 3)) {
        uint32_t& r = regs_[off / 4];
        const uint32_t request = (r & kInterrupt) && (value & kInterrupt) ? kInterrupt : 0;
        const uint32_t events = (r & kEventBits) & ~(value & kEventBits);
        r = (value & ~(kInterrupt | kEventBits)) | request | events;
        updateIrq();
        return;
    }
    if (off < 0x80) {
        char b[64];
        std::snprintf(b, sizeof b, "write%u to DCSR at 0x%x (32-bit registers)", size * 8, off);
        guestError(b);
        return;
    }
    Device::write(off, value, size);
}

}  // namespace sim
