/*
 * Runs three activities, each with at most one pending clock event: a management frame to the PHY,
 * the transmitter, and the arrival of queued receive frames. Register writes enter through
 * onWrite(), which starts a management frame or the engines; the scheduled callbacks finish the
 * work, move the descriptor pointers and set cause bits. The transmitter loops from txNext()
 * through txDone() and back for as long as descriptors are ready. A handle of 0 means no event, so
 * the callbacks zero theirs before going on.
 */
#include "sim/models/mfu.h"

#include <algorithm>
#include <cstring>

#include "sim/board.h"
#include "sim/chips/eth_phy.h"

namespace sim {

namespace {

constexpr uint32_t kPortFirst = 0x400, kPortLast = 0x4E4;
// Two single registers plus the port range with both ends included: 2 + 0xE4 / 4 + 1 = 60.
// makeTable() fills exactly this many entries.
constexpr size_t kRegCount = 2 + (kPortLast - kPortFirst) / 4 + 1;

constexpr const char* nameOf(uint32_t off) {
    switch (off) {
        case Mfu::PHY_ADDR: return "phy_addr";
        case Mfu::SMI: return "smi";
        case Mfu::PCR: return "port_config";
        case Mfu::PCXR: return "port_config_ext";
        case Mfu::SDCR: return "sdma_config";
        case Mfu::SDCMD: return "sdma_cmd";
        case Mfu::CAUSE: return "int_cause";
        case Mfu::CAUSE_CLEAR: return "int_clear";
        case Mfu::MASK: return "int_mask";
        case Mfu::FRXD: return "first_rx_desc";
        case Mfu::CRXD: return "cur_rx_desc";
        case Mfu::CTXD: return "cur_tx_desc";
        default: return "port_reg";
    }
}

struct Table {
    RegSpec regs[kRegCount];
};
constexpr Table makeTable() {
    Table t{};
    t.regs[0] = {Mfu::PHY_ADDR, nameOf(Mfu::PHY_ADDR), 0x820};
    t.regs[1] = {Mfu::SMI, nameOf(Mfu::SMI)};
    size_t i = 2;
    for (uint32_t off = kPortFirst; off <= kPortLast; off += 4) t.regs[i++] = {off, nameOf(off)};
    return t;
}
// Built by the compiler, so no start-up order matters to a device constructed early.
constinit const Table kTable = makeTable();

// The top byte is made unsigned before its shift, which could otherwise reach the sign bit of an
// int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// A 60-byte frame takes (60 + 24) * 80 = 6720 ns.
uint64_t wireNs(size_t bytes) { return (bytes + Mfu::kWireOverheadBytes) * Mfu::kByteNs; }

}  // namespace

Mfu::Mfu() : Device("mfu", kBase, 0x800) { setRegisterTable(kTable.regs); }

Mfu::~Mfu() { cancelEvents(); }

void Mfu::cancelEvents() {
    if (!board()) return;
    for (uint64_t* e : {&smi_.event, &txEvent_, &rxEvent_}) {
        if (*e) board()->clock.cancel(*e);
        *e = 0;
    }
}

void Mfu::reset() {
    // Must come before smi_ is replaced, since smi_ holds one of the handles. The sent frames, the
    // counters and the test knobs are not touched by this reset.
    cancelEvents();
    Device::reset();
    smi_ = Smi{};
    abortUntil_ = 0;
    txActive_ = false;
    rxOn_ = false;
    rxQueue_.clear();
    updateIrq();
}

// A cut frame's descriptor stays owned by the DMA and the current pointer does not move, so a new
// start command finds the same descriptor. The clock coming back restarts nothing: both engines
// need a new command. Queued arrivals keep their times and are dropped in arrive() if the clock is
// still off.
void Mfu::functionClockChanged(bool running) {
    if (running) return;
    // Without its clock the DMA stops where it is: the frame on the wire is lost.
    if (txEvent_ && board()) board()->clock.cancel(txEvent_);
    if (txEvent_) ++counters.txCut;
    txEvent_ = 0;
    txActive_ = false;
    rxOn_ = false;
}

uint32_t Mfu::onRead(const Access& a) {
    switch (a.off) {
        case SMI: return smiValue();
        case SDCMD:
            // The command bits show live engine state, not what was written: after a write of
            // 0x800080 with no transmit descriptor ready, the register reads 0x80.
            return (a.now & ~(CMD_ABORT | CMD_RX | CMD_TX)) | (aborting() ? CMD_ABORT : 0) | (rxOn_ ? CMD_RX : 0) |
                   (txActive_ ? CMD_TX : 0);
        default: return a.now;
    }
}

void Mfu::onWrite(const Access& a) {
    switch (a.off) {
        case SMI: smiCommand(a.value, a.old); break;
        case SDCMD:
            // An abort wins over start bits in the same write, and start bits written before the
            // abort has ended are ignored, so the driver has to poll for idle first.
            if (a.value & CMD_ABORT) {
                abort();
                break;
            }
            if (aborting()) break;
            if (a.value & CMD_RX) rxOn_ = true;
            // A start while already transmitting is ignored; a second txNext() would overwrite the
            // handle of the frame on the wire.
            if ((a.value & CMD_TX) && !txActive_) {
                txActive_ = true;
                txNext();
            }
            break;
        case CAUSE:
            // With cause 0x101, writing 0xFFFFFFFE leaves 0x100, and writing ones sets nothing
            // new.
            regs_[CAUSE / 4] = a.old & a.value;
            updateIrq();
            break;
        case MASK: updateIrq(); break;
        default: break;
    }
}

// --- management interface -------------------------------------------------------------

void Mfu::smiCommand(uint32_t v, uint32_t old) {
    if (smi_.busy) {
        // The register already holds the rejected command; the old one goes back so that
        // smiValue() keeps showing the address of the running frame.
        regs_[SMI / 4] = old;
        guestError("management command 0x%08x written while the interface is busy", v);
        return;
    }
    ++counters.smiFrames;
    smi_.busy = true;
    smi_.read = (v & SMI_READ) != 0;
    smi_.valid = false;
    smi_.data = 0;
    smi_.busyPollsLeft = busyReads;
    // With no event scheduled, smi_.busy stays set until a reset.
    if (smiStuckBusy || !board()) return;
    smi_.event = board()->clock.schedule(now() + kSmiFrameNs, [this, v] {
        smi_.event = 0;
        smiDone(v);
    });
}

void Mfu::smiDone(uint32_t command) {
    // Command 0x04200000 reads register 1 of the PHY at address 0.
    const unsigned addr = (command >> 16) & 31, reg = (command >> 21) & 31;
    const bool here = phy_ && phy_->present && phy_->address() == addr;
    smi_.busy = false;
    if (!smi_.read) {
        if (here) phy_->write(reg, static_cast<uint16_t>(command));
        return;
    }
    if (!here) {  // nothing drives the line: the bus idles high
        smi_.valid = true;
        smi_.data = 0xFFFF;
        return;
    }
    // If the PHY gives no value, the frame still ends but read-valid stays clear.
    if (auto v = phy_->read(reg)) {
        smi_.valid = true;
        smi_.data = *v;
    }
}

uint32_t Mfu::smiValue() {
    ++counters.smiReads;
    const uint32_t command = regs_[SMI / 4] & 0x03FF0000u;
    // Taken before the count drops, so busyReads = 1 makes exactly the first read busy. Reading
    // therefore changes state, and polls made while the frame is running use up the count too.
    const bool polledBusy = smi_.busyPollsLeft != 0;
    if (polledBusy) --smi_.busyPollsLeft;
    if (smiStuckBusy || smi_.busy || polledBusy) return command | (smi_.read ? SMI_READ : 0) | SMI_BUSY;
    return command | (smi_.read ? SMI_READ : 0) | (smi_.valid ? SMI_VALID | smi_.data : 0);
}

// --- DMA ------------------------------------------------------------------------------

bool Mfu::aborting() const { return abortStuck ? abortUntil_ != 0 : now() < abortUntil_; }

void Mfu::abort() {
    ++counters.aborts;
    abortUntil_ = now() + kAbortNs;
    // 0 stands for no abort in aborting(), so a sum that wraps to 0 is moved to 1.
    if (abortUntil_ == 0) abortUntil_ = 1;
    if (txEvent_) {
        board()->clock.cancel(txEvent_);
        txEvent_ = 0;
        ++counters.txCut;
    }
    txActive_ = false;
    rxOn_ = false;
}

// Returns a host pointer through which the engines also write the descriptor back, or null after
// reporting the error; callers must test it.
uint8_t* Mfu::descriptor(uint32_t pa, const char* what) {
    uint8_t* p = (pa & 15) == 0 && board() ? board()->phys(pa, 16) : nullptr;
    if (pa >= 0x10000000u) p = nullptr;  // DRAM only
    if (!p) guestError("%s descriptor at 0x%08x is not 16 aligned in DRAM", what, pa);
    return p;
}

// Each exit that schedules nothing clears txActive_, so that a later start command is accepted.
void Mfu::txNext() {
    if (!clocked()) {
        txActive_ = false;
        return;
    }
    const uint32_t d = regs_[CTXD / 4];
    uint8_t* p = descriptor(d, "transmit");
    if (!p || !(le32(p) & DESC_OWN)) {
        txActive_ = false;
        return;
    }
    const uint16_t n = le16(p + 6);
    const uint32_t buf = le32(p + 8);
    // A zero-length frame has no buffer to look up; p merely serves as a non-null pointer from
    // which nothing is copied.
    const uint8_t* data = n ? board()->phys(buf, n) : p;
    if (!data || buf >= 0x10000000u) {
        guestError("transmit buffer at 0x%08x (%u bytes) outside DRAM", buf, n);
        txActive_ = false;
        return;
    }
    std::vector<uint8_t> frame(data, data + n);
    txEvent_ = board()->clock.schedule(now() + wireNs(n), [this, d, f = std::move(frame)]() mutable {
        txEvent_ = 0;
        txDone(d, std::move(f));
    });
}

void Mfu::txDone(uint32_t d, std::vector<uint8_t> frame) {
    ++counters.txFrames;
    sent_.push_back(std::move(frame));
    if (sent_.size() > kSentCap) sent_.pop_front();
    // The descriptor is handed back and the pointer moved on before the interrupt is raised and
    // before txNext() reads the pointer for the next frame.
    if (uint8_t* p = descriptor(d, "transmit")) {
        put32(p, le32(p) & ~DESC_OWN);
        regs_[CTXD / 4] = le32(p + 12);
    }
    regs_[CAUSE / 4] |= CAUSE_TX;
    updateIrq();
    txNext();
}

void Mfu::queueFrame(std::vector<uint8_t> frame) {
    // Frames follow each other on the wire: two 60-byte frames queued at time 0 arrive at 6720 and
    // 13440 ns. Only the front one has an event; its callback schedules the next.
    const uint64_t at = std::max(now(), lastArrivalNs()) + wireNs(frame.size());
    rxQueue_.push_back({at, std::move(frame)});
    if (!rxEvent_) scheduleArrival();
}

uint64_t Mfu::lastArrivalNs() const { return rxQueue_.empty() ? now() : rxQueue_.back().ns; }

void Mfu::scheduleArrival() {
    if (rxQueue_.empty() || !board()) return;
    rxEvent_ = board()->clock.schedule(rxQueue_.front().ns, [this] {
        rxEvent_ = 0;
        arrive();
        scheduleArrival();
    });
}

void Mfu::arrive() {
    std::vector<uint8_t> f = std::move(rxQueue_.front().frame);
    // Removed before any check, so a dropped frame cannot block those behind it.
    rxQueue_.pop_front();
    if (!clocked() || !(regs_[PCR / 4] & 1) || !rxOn_) {
        ++counters.rxDropped;
        return;
    }
    const uint32_t d = regs_[CRXD / 4];
    uint8_t* p = descriptor(d, "receive");
    if (!p) {
        ++counters.rxDropped;
        return;
    }
    const uint32_t cmd = le32(p);
    if (!(cmd & DESC_OWN)) {
        ++counters.rxNoDescriptor;
        return;
    }
    const uint32_t total = static_cast<uint32_t>(f.size()) + 6;
    const uint32_t buf = le32(p + 8);
    uint8_t* q = buf < 0x10000000u ? board()->phys(buf, total) : nullptr;
    if (total > le16(p + 6)) {
        ++counters.rxTooLong;
        return;
    }
    if (!q) {
        guestError("receive buffer at 0x%08x outside DRAM", buf);
        ++counters.rxDropped;
        return;
    }
    // The padding puts the data after a 14-byte Ethernet header at offset 16, a 4-byte boundary
    // within the buffer.
    q[0] = q[1] = 0;
    if (!f.empty()) std::memcpy(q + 2, f.data(), f.size());
    put32(q + 2 + f.size(), crc32(f.data(), f.size()));
    put16(p + 4, static_cast<uint16_t>(total));
    // Ownership passes back only after the data and the count are in place.
    put32(p, (cmd & ~DESC_OWN) | DESC_FIRST | DESC_LAST);
    regs_[CRXD / 4] = le32(p + 12);
    ++counters.rxDelivered;
    regs_[CAUSE / 4] |= CAUSE_RX;
    updateIrq();
}

// Has to follow every change of the cause or mask register, as the line is a level computed from
// both.
void Mfu::updateIrq() {
    if (board()) board()->setIrqLine(kIrqSource, line());
}

uint32_t Mfu::crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The subtraction gives an all-ones mask when the low bit is set and 0 otherwise, so the
        // polynomial is applied without a branch. The ASCII digits 123456789 give 0xCBF43926, and
        // an empty input gives 0.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

}  // namespace sim
