/*
 * Turns channel register writes into timed word copies on the board's clock. A write to a control
 * register starts or stops a channel; starting fetches a descriptor into the channel's registers
 * unless told not to, and kick then schedules one burst at a time. Each burst moves its words,
 * writes the remaining length back, and either stops the channel, loads the next descriptor or
 * waits for a request line, whose rising edge kicks the channel again. The interrupt line is
 * recomputed from the stored control registers.
 */
#include "sim/models/dma.h"

#include <algorithm>
#include <array>

#include "sim/board.h"

namespace sim {

namespace {
constexpr auto kRegs = [] {
    std::array<RegSpec, 32 + 1 + 100 + 128> t{};
    size_t i = 0;
    for (uint32_t c = 0; c < 32; ++c) t[i++] = {4 * c, "dcsr", 0, 0, Dma::kEventBits};
    t[i++] = {Dma::kDint, "dint", 0, 0xFFFFFFFF};
    for (uint32_t n = 0; n < Dma::kRequestLines; ++n) t[i++] = {Dma::drcmr(n), "drcmr"};
    for (uint32_t n = 0; n < 128; ++n) t[i++] = {0x200 + 4 * n, "descriptor"};
    return t;
}();

constexpr uint32_t kDsadr = 4, kDtadr = 8, kDcmd = 12;

// Encodings 0 and 3 both give 32 bytes.
uint32_t burstBytes(uint32_t dcmd) {
    switch ((dcmd >> 16) & 3) {
        case 1: return 8;
        case 2: return 16;
        default: return 32;
    }
}
}  // namespace

Dma::Dma() : Device("dma", kBase, 0x2000) { setRegisterTable(kRegs); }

unsigned Dma::index(uint32_t off) { return off / 4; }

void Dma::reset() {
    for (unsigned c = 0; c < kChannels; ++c) {
        // The pending burst must be cancelled while its handle is still known; clearing the
        // channel first would leave a burst firing after the reset.
        if (ch_[c].event && board()) board()->clock.cancel(ch_[c].event);
        ch_[c] = Channel{};
    }
    std::fill(std::begin(request_), std::end(request_), false);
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

void Dma::raise(unsigned c, uint32_t events, bool interrupt) {
    regs_[c] |= events & kEventBits;
    if (interrupt) regs_[c] |= kInterrupt;
    updateIrq();
}

uint32_t Dma::onRead(const Access& a) {
    if (a.off == kDint) return dint();
    // The stored RUN bit is only what was last written, and stop does not clear it, so the live
    // flag replaces it here.
    if (a.off < 0x80) return ch_[a.off / 4].running ? (a.now | RUN) : (a.now & ~RUN);
    return a.now;
}

void Dma::onWrite(const Access& a) {
    if (a.off >= 0x80) return;
    const unsigned c = a.off / 4;
    // The request bit only ever clears by software; the event bits are write-one-to-clear
    // (the table did that), every other bit takes the value.
    const uint32_t request = (a.old & kInterrupt) && (a.value & kInterrupt) ? kInterrupt : 0;
    // Stored before start or stop runs, because both read the new value: a write that clears RUN
    // and sets STOPIRQEN raises the stop interrupt.
    regs_[c] = (a.now & ~kInterrupt) | request;
    const bool run = a.value & RUN;
    if (run && !ch_[c].running) start(c);
    else if (!run && ch_[c].running) stop(c, STOPINTR);
    updateIrq();
}

// If several lines map to the channel, the lowest-numbered one counts.
int Dma::lineOf(unsigned c) const {
    for (unsigned n = 0; n < kRequestLines; ++n) {
        const uint32_t m = regs_[drcmr(n) / 4];
        if ((m & MAPVLD) && (m & 0x1F) == c) return static_cast<int>(n);
    }
    return -1;
}

bool Dma::ready(unsigned c) const {
    const uint32_t dcmd = regs_[(ddadr(c) + kDcmd) / 4];
    if (!(dcmd & (FLOWSRC | FLOWTRG))) return true;
    // With flow control on but no line mapped, the channel is never ready.
    const int line = lineOf(c);
    return line >= 0 && request_[line];
}

void Dma::setRequest(unsigned line, bool level) {
    if (line >= kRequestLines || request_[line] == level) return;
    request_[line] = level;
    // Only a rising level has work to do; a falling one is noticed when the pending burst checks
    // ready again.
    if (!level) return;
    const uint32_t m = regs_[drcmr(line) / 4];
    if (m & MAPVLD) kick(m & 0x1F);
}

bool Dma::busRead32(uint32_t pa, uint32_t& v) {
    if (uint8_t* p = board()->phys(pa, 4)) {
        std::copy(p, p + 4, reinterpret_cast<uint8_t*>(&v));
        return true;
    }
    if (Device* d = board()->deviceAt(pa)) {
        v = d->busRead(pa - d->base(), 4);
        return true;
    }
    return false;
}

bool Dma::busWrite32(uint32_t pa, uint32_t v) {
    if (uint8_t* p = board()->phys(pa, 4)) {
        std::copy(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4, p);
        return true;
    }
    if (Device* d = board()->deviceAt(pa)) {
        d->busWrite(pa - d->base(), v, 4);
        return true;
    }
    return false;
}

// Loads the descriptor DDADR points at into the channel's registers.
bool Dma::fetch(unsigned c) {
    // Masks out the STOP flag, which shares the register with the address. All four words are read
    // before any is stored, so a failed fetch leaves the channel's registers as they were.
    const uint32_t at = regs_[ddadr(c) / 4] & ~0xFu;
    uint32_t d[4];
    for (unsigned i = 0; i < 4; ++i)
        if (!busRead32(at + 4 * i, d[i])) return false;
    for (unsigned i = 0; i < 4; ++i) regs_[(ddadr(c) + 4 * i) / 4] = d[i];
    ++counters.descriptors;
    return true;
}

void Dma::start(unsigned c) {
    if (!board()) return;
    regs_[c] &= ~STOPINTR;
    ch_[c].running = true;
    if (!(regs_[c] & NODESCFETCH)) {
        if (!fetch(c)) {
            ++counters.busErrors;
            stop(c, BUSERRINTR | STOPINTR);
            // stop interrupts only with STOPIRQEN set, but a bus error must interrupt regardless.
            raise(c, 0, true);
            return;
        }
        const uint32_t dcmd = regs_[(ddadr(c) + kDcmd) / 4];
        if (dcmd & STARTIRQEN) raise(c, STARTINTR, true);
    }
    kick(c);
}

void Dma::stop(unsigned c, uint32_t events) {
    if (ch_[c].event && board()) board()->clock.cancel(ch_[c].event);
    ch_[c].event = 0;
    ch_[c].running = false;
    raise(c, events, (regs_[c] & STOPIRQEN) != 0);
}

// Schedules the channel's next burst when it may move.
void Dma::kick(unsigned c) {
    // The event check keeps at most one burst pending per channel.
    if (!board() || !ch_[c].running || ch_[c].event || !ready(c)) return;
    const uint32_t dcmd = regs_[(ddadr(c) + kDcmd) / 4];
    // A length of 20 with 32-byte bursts gives 20 bytes, 5 words, 100 ns; a length of 0 is still
    // charged one word, 20 ns.
    const uint32_t bytes = std::min(burstBytes(dcmd), std::max<uint32_t>(dcmd & kLenMask, 4));
    const uint64_t at = board()->clock.now() + kWordNs * ((bytes + 3) / 4);
    ch_[c].event = board()->clock.schedule(at, [this, c] {
        ch_[c].event = 0;
        burst(c);
    });
}

void Dma::burst(unsigned c) {
    if (!ch_[c].running) return;
    const uint32_t base = ddadr(c);
    uint32_t& src = regs_[(base + kDsadr) / 4];
    uint32_t& trg = regs_[(base + kDtadr) / 4];
    uint32_t& dcmd = regs_[(base + kDcmd) / 4];
    uint32_t len = dcmd & kLenMask;
    // The line may have dropped since scheduling. Then nothing moves, the length stays, and the
    // kick at the end schedules nothing until the line rises.
    if (len && ready(c)) {
        ++counters.bursts;
        // A tail shorter than a word still moves a whole one: length 6 moves two words, the count
        // going 6, 2, 0.
        for (uint32_t n = std::min(burstBytes(dcmd), len); n; n = n > 4 ? n - 4 : 0) {
            uint32_t v = 0;
            if (!busRead32(src, v) || !busWrite32(trg, v)) {
                ++counters.busErrors;
                stop(c, BUSERRINTR | STOPINTR);
                raise(c, 0, true);
                return;
            }
            ++counters.wordsMoved;
            if (dcmd & INCSRCADDR) src += 4;
            if (dcmd & INCTRGADDR) trg += 4;
            len = len > 4 ? len - 4 : 0;
        }
        dcmd = (dcmd & ~kLenMask) | len;
    }
    if (len == 0) {
        // Must come before the fetch, which overwrites DCMD with the next descriptor's.
        if (dcmd & ENDIRQEN) raise(c, ENDINTR, true);
        if ((regs_[c] & NODESCFETCH) || (regs_[base / 4] & DDADR_STOP)) {
            stop(c, STOPINTR);
            return;
        }
        if (!fetch(c)) {
            ++counters.busErrors;
            stop(c, BUSERRINTR | STOPINTR);
            raise(c, 0, true);
            return;
        }
        if (regs_[(base + kDcmd) / 4] & STARTIRQEN) raise(c, STARTINTR, true);
    }
    kick(c);
}

}  // namespace sim
