#include "sim/models/sdh.h"

#include <cstdio>
#include <string>

#include "sim/board.h"
#include "sim/models/pmua.h"

namespace sim {

namespace {
// Status bits that are no events of their own: a write of one leaves them alone.
constexpr uint32_t kHeldBits = Sdh::kCardInterrupt | Sdh::kErrorInterrupt;
}  // namespace

uint32_t Sdh::baseOf(unsigned slot) {
    static constexpr uint32_t kBase[4] = {0xD4280000, 0xD4281000, 0xD427E000, 0xD427F000};
    return kBase[(slot - 1) & 3];
}

uint32_t Sdh::clockOffsetOf(unsigned slot) {
    static constexpr uint32_t kClock[4] = {0x54, 0x58, 0xE0, 0xE4};
    return kClock[(slot - 1) & 3];
}

Sdh::Sdh(unsigned slot) : Device("sdh" + std::to_string(slot), baseOf(slot), 0x100), slot_(slot) {}

void Sdh::addAll(Board& b, ClockController& pmua) {
    Sdh* s[4];
    for (unsigned i = 0; i < 4; ++i) {
        s[i] = &b.add<Sdh>(i + 1);
        pmua.gate(Pmua::axiLine(clockOffsetOf(i + 1), kClockReset, kClockEnable), *s[i]);
    }
    s[0]->partner_ = s[1], s[1]->partner_ = s[0];
    s[2]->partner_ = s[3], s[3]->partner_ = s[2];
}

void Sdh::reset() {
    Device::reset();
    card_ = false;
    updateIrq();
}

void Sdh::raise(uint32_t normalBits, uint32_t errorBits) {
    regs_[kIntStatus / 4] |= (normalBits & 0xFFFF & ~kHeldBits) | ((errorBits & 0xFFFF) << 16);
    updateIrq();
}

void Sdh::assertCardInterrupt(bool on) {
    card_ = on;
    updateIrq();
}

uint32_t Sdh::status() const {
    const uint32_t latched = regs_[kIntStatus / 4];
    return latched | (card_ ? kCardInterrupt : 0) | ((latched >> 16) ? kErrorInterrupt : 0);
}

bool Sdh::requesting() const {
    const uint32_t s = status(), enables = regs_[kSignalEnable / 4];
    return ((s & enables & 0xFFFF & ~kErrorInterrupt) | ((s >> 16) & (enables >> 16))) != 0;
}

uint32_t Sdh::slotStatus() const {
    const bool first = (slot_ & 1) == 1;
    const bool self = requesting(), other = partner_ && partner_->requesting();
    return first ? (self ? 1u : 0u) | (other ? 2u : 0u) : (other ? 1u : 0u) | (self ? 2u : 0u);
}

void Sdh::updateIrq() {
    if (board()) board()->setIrqLine(sourceOf(slot_), requesting() || (partner_ && partner_->requesting()));
}

uint32_t Sdh::read(uint32_t off, unsigned size) {
    const uint32_t cell = off & ~3u, shift = (off & 3) * 8;
    const uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    if (cell == kSlotIntStatus) return (slotStatus() >> shift) & mask;  // +0xFE, the version, reads 0
    if (cell == kIntStatus) return (status() >> shift) & mask;
    return Device::read(off, size);
}

void Sdh::write(uint32_t off, uint32_t value, unsigned size) {
    const uint32_t cell = off & ~3u;
    if (cell == kSlotIntStatus) {
        char b[64];
        std::snprintf(b, sizeof b, "write to the read-only slot interrupt status value 0x%x", value);
        guestError(b);
        return;
    }
    if (cell == kIntStatus) {
        const uint32_t clear = (value << ((off & 3) * 8)) & laneMask(off, size) & ~kHeldBits;
        regs_[cell / 4] &= ~clear;
        updateIrq();
        return;
    }
    Device::write(off, value, size);
    if (cell == kSignalEnable) updateIrq();
}

}  // namespace sim
