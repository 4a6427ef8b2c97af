#include "sim/models/dma.h"

#include <array>

#include "sim/board.h"

namespace sim {

namespace {
constexpr auto kRegs = [] {
    std::array<RegSpec, 32 + 1 + 64 + 128> t{};
    size_t i = 0;
    for (uint32_t c = 0; c < 32; ++c) t[i++] = {4 * c, "dcsr", 0, 0, Dma::kEventBits};
    t[i++] = {Dma::kDint, "dint", 0, 0xFFFFFFFF};
    for (uint32_t n = 0; n < 64; ++n) t[i++] = {0x100 + 4 * n, "drcmr"};
    for (uint32_t n = 0; n < 128; ++n) t[i++] = {0x200 + 4 * n, "descriptor"};
    return t;
}();
}  // namespace

Dma::Dma() : Device("dma", kBase, 0x2000) { setRegisterTable(kRegs); }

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

uint32_t Dma::onRead(const Access& a) { return a.off == kDint ? dint() : a.now; }

void Dma::onWrite(const Access& a) {
    if (a.off < 0x80) {
        // The request bit only ever clears by software; the event bits are write-one-to-clear
        // (the table did that), every other bit takes the value.
        const uint32_t request = (a.old & kInterrupt) && (a.value & kInterrupt) ? kInterrupt : 0;
        regs_[a.off / 4] = (a.now & ~kInterrupt) | request;
        updateIrq();
    }
}

}  // namespace sim
