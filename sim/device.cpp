#include "sim/device.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

Device::Device(std::string name, uint32_t base, uint32_t size)
    : regs_((size + 3) / 4, 0), name_(std::move(name)), base_(base), size_(size) {}

void Device::setRegisterTable(std::span<const RegSpec> table) { table_ = table; }

const RegSpec* Device::findReg(uint32_t off) const {
    for (auto& r : table_)
        if (r.off == off) return &r;
    return nullptr;
}

void Device::reset() {
    std::fill(regs_.begin(), regs_.end(), 0);
    for (auto& r : table_) regs_[r.off / 4] = r.reset;
}

void Device::clearCounters() {
    reads = writes = 0;
    readsAt.clear();
    writesAt.clear();
}

uint32_t Device::peek(uint32_t off) const { return regs_.at(off / 4); }
void Device::poke(uint32_t off, uint32_t value) { regs_.at(off / 4) = value; }

void Device::guestError(const std::string& what) const {
    if (board_) board_->guestError(name_ + ": " + what);
}

uint32_t Device::busRead(uint32_t off, unsigned size) {
    ++reads;
    ++readsAt[off & ~3u];
    return read(off, size);
}

void Device::busWrite(uint32_t off, uint32_t value, unsigned size) {
    ++writes;
    ++writesAt[off & ~3u];
    write(off, value, size);
}

uint32_t Device::read(uint32_t off, unsigned size) {
    uint32_t cell = off & ~3u;
    uint32_t shift = (off & 3u) * 8;
    uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    if (!table_.empty()) {
        const RegSpec* r = findReg(cell);
        if (!r) {
            char b[64];
            std::snprintf(b, sizeof b, "read%u of unimplemented offset 0x%x", size * 8, off);
            guestError(b);
            return 0;
        }
        uint32_t v = onRead(cell, regs_[cell / 4]);
        regs_[cell / 4] &= ~r->clearOnRead;
        return (v >> shift) & mask;
    }
    return (regs_[cell / 4] >> shift) & mask;
}

void Device::write(uint32_t off, uint32_t value, unsigned size) {
    uint32_t cell = off & ~3u;
    uint32_t shift = (off & 3u) * 8;
    uint32_t mask = (size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1)) << shift;
    uint32_t v = (value << shift) & mask;
    uint32_t old = regs_[cell / 4];
    if (!table_.empty()) {
        const RegSpec* r = findReg(cell);
        if (!r) {
            char b[80];
            std::snprintf(b, sizeof b, "write%u of unimplemented offset 0x%x value 0x%x", size * 8, off, value);
            guestError(b);
            return;
        }
        if (r->readOnly == 0xFFFFFFFFu) {
            char b[80];
            std::snprintf(b, sizeof b, "write to read-only %s value 0x%x", r->name, value);
            guestError(b);
            return;
        }
        uint32_t plain = mask & ~r->readOnly & ~r->w1c;
        uint32_t nv = (old & ~plain) | (v & plain);
        nv &= ~(v & r->w1c & mask);
        regs_[cell / 4] = nv;
        onWrite(cell, old, nv);
        return;
    }
    regs_[cell / 4] = (old & ~mask) | v;
    onWrite(cell, old, regs_[cell / 4]);
}

}  // namespace sim
