/*
 * Provides the zero-filled storage, generic register access and clock-gating relay that device
 * models build on. An access resolves to a 32-bit cell and, when a table is set, to the entry that
 * decides whether it is accepted and which bits change; the hooks run after those checks. Clock
 * controllers turn writes of their registers into resets and clock changes of the units behind
 * them, which in turn decide whether bus accesses reach those units' registers.
 */
#include "sim/device.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "sim/board.h"

namespace sim {

namespace {
constexpr size_t kLargeBytes = 64 * 1024;  // from here on, pages of the host kernel's
}

// Zero bytes gives null, which the two functions below accept. The caller has to keep `large` and
// the size, since they select how the block is released.
void* zeroedAlloc(size_t bytes, bool& large) {
    large = bytes >= kLargeBytes;
    if (bytes == 0) return nullptr;
    if (large) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    void* p = std::calloc(1, bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

void zeroedFree(void* p, size_t bytes, bool large) {
    if (!p) return;
    if (large)
        munmap(p, bytes);
    else
        std::free(p);
}

// A private anonymous mapping reads zero again once its pages are given back.
void zeroedClear(void* p, size_t bytes, bool large) {
    if (!p) return;
    // Heap blocks, and mappings for which madvise() fails, are zeroed by hand.
    if (!large || madvise(p, bytes, MADV_DONTNEED) != 0) std::memset(p, 0, bytes);
}

void zeroedOutOfRange() { throw std::out_of_range("register offset outside the model's window"); }

Device::Device(std::string name, uint32_t base, uint32_t size)
    : readsAt(size), writesAt(size), regs_((size + 3) / 4), name_(std::move(name)), base_(base), size_(size) {}

// The first entry of an offset is the one that counts (as a search from the start found it).
void Device::setRegisterTable(std::span<const RegSpec> table) {
    // The span refers to the caller's array, which has to outlive its use here.
    table_ = table;
    regIndex_.assign(regs_.size(), -1);
    // Walking backwards lets the lowest index win: with entries 2 and 5 both at 0x10, cell 4 gets
    // 5, then 2.
    for (size_t i = table.size(); i-- > 0;)
        if (table[i].off % 4 == 0 && table[i].off / 4 < regIndex_.size())
            regIndex_[table[i].off / 4] = static_cast<int16_t>(i);
}

void Device::reset() {
    regs_.zero();
    for (auto& r : table_) regs_[r.off / 4] = r.reset;
    log_.clear();
}

void Device::clearCounters() {
    reads = writes = gatedAccesses = 0;
    readsAt.clear();
    writesAt.clear();
}

// Log entries hold offsets rounded down to a cell, so `off` has to be a multiple of 4 to match.
std::vector<uint32_t> Device::writesTo(uint32_t off) const {
    std::vector<uint32_t> v;
    for (auto& w : log_)
        if (w.off == off) v.push_back(w.value);
    return v;
}

uint32_t Device::peek(uint32_t off) const { return regs_.at(off / 4); }
void Device::poke(uint32_t off, uint32_t value) {
    const uint32_t old = regs_.at(off / 4);
    regs_[off / 4] = value;
    poked(off & ~3u, old, value);
}

uint64_t Device::now() const { return board_ ? board_->clock.now() : 0; }

void Device::guestError(const char* fmt, ...) const {
    if (!board_) return;
    char b[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    board_->guestError(name_ + ": " + b);
}

void ClockController::gate(const ClockLine& line, ClockDomain& d) {
    // The domain is kept by pointer, so it has to stay alive while the controller reports to it.
    // It learns the present clock state at once, without a reset.
    gated_.push_back({line, &d});
    const uint32_t v = clockRegister(line.off);
    d.clocksChanged(line.busOn(v), line.functionOn(v));
}

void ClockController::clockWritten(uint32_t off, uint32_t old, uint32_t now) {
    for (const Gated& g : gated_) {
        if (g.line.off != off) continue;
        // Reset precedes the clock report and fires on the edge. With reset and invert both 4,
        // changing the register from 0 to 4 takes the active-high bit from 1 to 0 and resets the
        // domain; writing 4 again does not.
        if (g.line.released(old) && !g.line.released(now)) g.domain->domainReset();
        g.domain->clocksChanged(g.line.busOn(now), g.line.functionOn(now));
    }
}

void ClockController::regate() {
    for (const Gated& g : gated_) {
        const uint32_t v = clockRegister(g.line.off);
        // There is no old value to compare here, so the level decides: a line held in reset resets
        // its domain.
        if (!g.line.released(v)) g.domain->domainReset();
        g.domain->clocksChanged(g.line.busOn(v), g.line.functionOn(v));
    }
}

void Device::clocksChanged(bool bus, bool function) {
    busClocked_ = bus;
    if (function == clocked_) return;
    clocked_ = function;
    functionClockChanged(function);
}

uint32_t Device::gatedRead(uint32_t off, unsigned size) {
    ++gatedAccesses;
    guestError("read%u at 0x%x while the unit's bus clock is off or it is held in reset", size * 8, off);
    return 0;
}

void Device::gatedWrite(uint32_t off, uint32_t value, unsigned size) {
    ++gatedAccesses;
    guestError("write%u at 0x%x value 0x%x while the unit's bus clock is off or it is held in reset", size * 8, off,
               value);
}

void Device::logWrite(uint32_t off) {
    // Dropping half at once keeps the costly shift of the vector rare: the next one comes 32768
    // entries later.
    if (log_.size() >= kWriteLogCap) log_.erase(log_.begin(), log_.begin() + kWriteLogCap / 2);
    log_.push_back({off & ~3u, regs_[(off & ~3u) / 4], now()});
}

uint32_t Device::read(uint32_t off, unsigned size) {
    const uint32_t cell = off & ~3u;
    // A 16-bit read at 0x6 uses cell 0x4, lane 0xFFFF0000 and a shift of 16.
    const uint32_t lane = laneMask(off, size);
    const uint32_t shift = (off & 3u) * 8;
    const RegSpec* r = nullptr;
    if (!table_.empty()) {
        r = findReg(cell);
        if (!r) {
            guestError("read%u of unimplemented offset 0x%x", size * 8, off);
            return 0;
        }
        if (!(r->sizes & size) || (off & (size - 1))) {
            guestError("read%u of %s at 0x%x (it takes %s accesses)", size * 8, r->name, off,
                       r->sizes == 4 ? "32-bit" : "other");
            return 0;
        }
    }
    const uint32_t stored = regs_[cell / 4];
    const uint32_t v = onRead(Access{r, cell, off, size, lane, 0, stored, stored});
    if (r) {
        // Cleared after onRead(), so the hook still sees the flags; the cell is read again to keep
        // what the hook stored.
        regs_[cell / 4] &= ~(r->clearOnRead & lane);
        return ((v & ~r->writeOnly & ~r->reserved) & lane) >> shift;
    }
    return (v & lane) >> shift;
}

void Device::write(uint32_t off, uint32_t value, unsigned size) {
    const uint32_t cell = off & ~3u;
    const uint32_t lane = laneMask(off, size);
    const uint32_t v = (value << ((off & 3u) * 8)) & lane;
    const uint32_t old = regs_[cell / 4];
    const RegSpec* r = nullptr;
    uint32_t nv = (old & ~lane) | v;
    if (!table_.empty()) {
        r = findReg(cell);
        if (!r) {
            guestError("write%u of unimplemented offset 0x%x value 0x%x", size * 8, off, value);
            return;
        }
        if (!(r->sizes & size) || (off & (size - 1))) {
            guestError("write%u of %s at 0x%x value 0x%x (it takes %s accesses)", size * 8, r->name, off, value,
                       r->sizes == 4 ? "32-bit" : "other");
            return;
        }
        if (r->readOnly == 0xFFFFFFFFu) {
            guestError("write to read-only %s value 0x%x", r->name, value);
            return;
        }
        if (v & r->reserved) guestError("write of reserved bits 0x%x to %s", v & r->reserved, r->name);
        // With w1c 0x0F, no other masks, old 0x13 and a 32-bit write of 0x21, the plain bits give
        // 0x23, then the one written to bit 0 clears it, leaving 0x22.
        const uint32_t plain = lane & ~r->readOnly & ~r->w1c & ~r->reserved;
        nv = (old & ~plain) | (v & plain);
        nv &= ~(v & r->w1c);
    }
    regs_[cell / 4] = nv;
    onWrite(Access{r, cell, off, size, lane, v, old, nv});
}

}  // namespace sim
