#include "sim/models/uart.h"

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
}  // namespace

void Uart::reset() {
    Device::reset();
    rx_.clear();
    if (Board* b = board())
        for (uint64_t id : scheduled_) b->clock.cancel(id);
    scheduled_.clear();
    stuck_ = false;
    ier_ = fcr_ = lcr_ = mcr_ = scr_ = dll_ = dlh_ = 0;
    for (uint32_t& r : extra_) r = 0;
}

void Uart::feed(std::string_view bytes) { rx_.insert(rx_.end(), bytes.begin(), bytes.end()); }

void Uart::feedAt(uint64_t timeNs, std::string_view bytes) {
    std::string copy(bytes);
    scheduled_.push_back(board()->clock.schedule(timeNs, [this, copy] { feed(copy); }));
}

bool Uart::setTransmitterStuck(bool stuck) {
    bool old = stuck_;
    stuck_ = stuck;
    return old;
}

uint8_t Uart::lineStatus() const {
    uint8_t s = rx_.empty() ? 0 : 0x01;
    if (!stuck_) s |= 0x60;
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
        case IIR_FCR: return (fcr_ & 1) ? 0xC1 : 0x01;
        case LCR: return lcr_;
        case MCR: return mcr_;
        case LSR:
            ++lineStatusReads;
            return lineStatus();
        case MSR: return 0;
        case SCR: return scr_;
        case FOR: return static_cast<uint32_t>(rx_.size() > 64 ? 64 : rx_.size());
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
            } else {
                if (stuck_) ++writesWhileBusy;
                tx_.push_back(v);
            }
            return;
        case IER_DLH:
            if (dlab()) dlh_ = v;
            else ier_ = v;
            return;
        case IIR_FCR:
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
            if (off >= EXTRA_FIRST && off <= EXTRA_LAST && off % 4 == 0 && off != FOR) {
                extra_[(off - EXTRA_FIRST) / 4] = value;
                return;
            }
            guestError("write of unimplemented UART register +" + std::to_string(off));
    }
}

Uart* uartAt(uint32_t pa) { return dynamic_cast<Uart*>(board().deviceAt(pa)); }

}  // namespace sim
