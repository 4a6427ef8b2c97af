/*
 * Simulates a UART whose receive side runs on the board's virtual clock. Bytes handed to feed() or
 * feedAt() queue in line_, and one scheduled event at a time moves the front byte through arrive()
 * into rx_, where the guest's register reads take it. Transmitted bytes go straight to tx_ without
 * timing. startNext() and arrive() call each other until the line is empty, with arriving_ marking
 * that an event is outstanding.
 */
#include "sim/models/uart.h"

#include <algorithm>

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t RBR_THR_DLL = 0x00;
constexpr uint32_t IER_DLH = 0x04;
constexpr uint32_t IIR_FCR = 0x08;
constexpr uint32_t LCR = 0x0C;
constexpr uint32_t MCR = 0x10;
constexpr uint32_t LSR = 0x14;
constexpr uint32_t MSR = 0x18;
constexpr uint32_t SCR = 0x1C;
constexpr uint32_t EXTRA_FIRST = 0x20;  // ISR, FOR, ABR, ACR
constexpr uint32_t FOR = 0x24;
constexpr uint32_t EXTRA_LAST = 0x2C;

constexpr uint8_t IER_UNIT_ENABLE = 0x40;
constexpr uint8_t LSR_DATA_READY = 0x01, LSR_OVERRUN = 0x02, LSR_TX_EMPTY = 0x60;
constexpr size_t kFifoBytes = 64;
constexpr uint64_t kUnitClockDiv16 = 921600;  // the units' 14.7456 MHz clock / 16
}  // namespace

void Uart::reset() {
    Device::reset();
    // The pending event has to be cancelled before startNext() schedules another, or both would
    // fire and each take a byte off line_. The line itself, the transmitted bytes and the counters
    // survive a reset.
    if (arriving_)
        if (Board* b = board()) b->clock.cancel(arrivalId_);
    arriving_ = false;
    rx_.clear();
    overrun_ = false;
    stuck_ = false;
    ier_ = fcr_ = lcr_ = mcr_ = scr_ = dll_ = dlh_ = 0;
    for (uint32_t& r : extra_) r = 0;
    startNext();  // the byte on its way starts again at the reset rate
}

bool Uart::working() const { return clocked() && (ier_ & IER_UNIT_ENABLE); }

uint64_t Uart::characterNs() const {
    // With lcr_ 0x03 and divisor 8 this is 1 + 8 + 0 + 1 = 10 bits, so a character takes 10 * 8 *
    // 10^9 / 921600 = 86805 ns, rounded down.
    const uint64_t bits = 1 + (5 + (lcr_ & 3)) + ((lcr_ & 0x08) ? 1 : 0) + ((lcr_ & 0x04) ? 2 : 1);
    const uint64_t div = divisor() ? divisor() : 65536;
    return bits * div * 1000000000ull / kUnitClockDiv16;
}

// Needs a unit that is already on a board, because the start time is read from the board's clock.
void Uart::feed(std::string_view bytes) { feedAt(board()->clock.now(), bytes); }

void Uart::feedAt(uint64_t timeNs, std::string_view bytes) {
    // Bytes keep their queueing order: one with an earlier time still waits behind those queued
    // before it.
    for (char c : bytes) line_.push_back({timeNs, static_cast<uint8_t>(c)});
    startNext();
}

// The first byte on the line starts when the far end may send it and is received one
// character time later.
void Uart::startNext() {
    if (arriving_ || line_.empty() || !board()) return;
    Clock& clock = board()->clock;
    const uint64_t start = std::max(clock.now(), line_.front().notBefore);
    arriving_ = true;
    // The character time is fixed here, so later changes to the divisor or line control affect
    // only the following bytes.
    arrivalId_ = clock.schedule(start + characterNs(), [this] { arrive(); });
}

void Uart::arrive() {
    // Cleared first, since startNext() at the end returns at once while it is set.
    arriving_ = false;
    const uint8_t b = line_.front().byte;
    line_.pop_front();
    // Whether the unit works is judged at the moment of arrival, not when the byte started.
    if (!working()) {
        ++lost;
    } else if (rx_.size() < (fifos() ? kFifoBytes : 1)) {
        rx_.push_back(b);
    } else {
        ++overruns;
        overrun_ = true;
        if (!fifos()) rx_.back() = b;  // the holding register takes the new byte
    }
    startNext();
}

bool Uart::setTransmitterStuck(bool stuck) {
    bool old = stuck_;
    stuck_ = stuck;
    return old;
}

uint8_t Uart::lineStatus() const {
    uint8_t s = rx_.empty() ? 0 : LSR_DATA_READY;
    if (overrun_) s |= LSR_OVERRUN;
    if (!stuck_) s |= LSR_TX_EMPTY;
    return s;
}

uint32_t Uart::read(uint32_t off, unsigned /*size*/) {
    switch (off) {
        case RBR_THR_DLL: {
            if (dlab()) return dll_;
            if (rx_.empty()) return 0;
            uint8_t b = rx_.front();
            rx_.pop_front();
            return b;
        }
        case IER_DLH: return dlab() ? dlh_ : ier_;
        case IIR_FCR: return fifos() ? 0xC1 : 0x01;
        case LCR: return lcr_;
        case MCR: return mcr_;
        case LSR: {
            ++lineStatusReads;
            const uint8_t s = lineStatus();
            // Cleared only after the status was taken, so this read still reports the overrun and
            // the next one does not.
            overrun_ = false;
            return s;
        }
        case MSR: return 0;
        case SCR: return scr_;
        case FOR: return static_cast<uint32_t>(rx_.size());
        default:
            if (off >= EXTRA_FIRST && off <= EXTRA_LAST && off % 4 == 0) return extra_[(off - EXTRA_FIRST) / 4];
            guestError("read of unimplemented UART register +" + std::to_string(off));
            return 0;
    }
}

void Uart::write(uint32_t off, uint32_t value, unsigned /*size*/) {
    const uint8_t v = static_cast<uint8_t>(value);
    switch (off) {
        case RBR_THR_DLL:
            if (dlab()) {
                dll_ = v;
            } else if (ier_ & IER_UNIT_ENABLE) {
                if (stuck_) ++writesWhileBusy;
                tx_.push_back(v);
            }
            return;
        case IER_DLH:
            if (dlab()) dlh_ = v;
            else ier_ = v;
            return;
        case IIR_FCR:
            // The comparison needs the old fcr_, so it precedes the store. Emptying here also
            // keeps rx_ to one byte at most while the FIFOs are off.
            if ((v ^ fcr_) & 1) rx_.clear();  // switching the FIFOs on or off empties them
            fcr_ = v;
            if (v & 0x02) rx_.clear();
            return;
        case LCR: lcr_ = v; return;
        case MCR: mcr_ = v; return;
        case SCR: scr_ = v; return;
        case LSR:
        case MSR:
            guestError("write to the read-only UART status register +" + std::to_string(off));
            return;
        default:
            // FOR is excluded because its value is computed from rx_ on reads, so a write to it
            // ends as a guest error.
            if (off >= EXTRA_FIRST && off <= EXTRA_LAST && off % 4 == 0 && off != FOR) {
                extra_[(off - EXTRA_FIRST) / 4] = value;
                return;
            }
            guestError("write of unimplemented UART register +" + std::to_string(off));
    }
}

Uart* uartAt(uint32_t pa) { return dynamic_cast<Uart*>(board().deviceAt(pa)); }

}  // namespace sim
