/*
 * Simulates SD host slots that send commands to a card bus and hand read data to the guest word by
 * word. A write reaching the command half of its register enters issue(), which asks the card at
 * once but holds the answer in pending_ until commandDoneEvent(). A read then cycles through
 * scheduleBlock(), blockArrives() and dataPort() until transferEnd() or an error. Delays run on
 * the board clock, with one event id for the command and one for data. Status bits gather in
 * regs_, and updateIrq() turns them into a line shared with the partner slot.
 */
#include "sim/models/sdh.h"

#include <cstdio>
#include <string>

#include "sim/board.h"
#include "sim/chips/sd_card.h"
#include "sim/machine.h"
#include "sim/models/pmua.h"

namespace sim {

namespace {
// Status bits that are no events of their own: a write of one leaves them alone.
constexpr uint32_t kHeldBits = Sdh::kCardInterrupt | Sdh::kErrorInterrupt;
// 48 MHz time-out clock (unit MHz), 48 MHz base clock, 512-byte blocks, 3.3 V.
constexpr uint32_t kCapabilitiesValue = 48 | 0x80 | 48u << 8 | 1u << 24;
constexpr uint32_t kMaxCurrentValue = 0x40;

constexpr uint32_t kModeDma = 0x1, kModeCount = 0x2, kModeAutoCmd12 = 0x4, kModeRead = 0x10, kModeMulti = 0x20;
constexpr uint32_t kCmdDataPresent = 0x20;
constexpr uint32_t kHostFourBit = 0x2, kHostPower = 0x100;
constexpr uint32_t kClockInternal = 0x1, kClockStable = 0x2, kClockCard = 0x4;
constexpr uint32_t kResetAll = 0x01000000, kResetCmd = 0x02000000, kResetDat = 0x04000000;

constexpr uint64_t kCommandBits = 48, kNcr = 8, kNoAnswerClocks = 64;
constexpr uint64_t kCrcBits = 16;

bool knownCell(uint32_t cell) {
    switch (cell) {
        case 0x00: case Sdh::kBlock: case Sdh::kArgument: case Sdh::kCommand:
        case 0x10: case 0x14: case 0x18: case 0x1C:
        case Sdh::kBuffer: case Sdh::kPresentState: case Sdh::kHostControl: case Sdh::kClockControl:
        case Sdh::kIntStatus: case Sdh::kStatusEnable: case Sdh::kSignalEnable: case Sdh::kAutoCmd12:
        case Sdh::kCapabilities: case Sdh::kMaxCurrent: case Sdh::kSlotIntStatus:
            return true;
        default:
            return false;
    }
}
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
    SdCards* cards = b.machine().part<SdCards>();
    if (!cards) cards = &b.machine().addPart<SdCards>();
    Sdh* s[4];
    for (unsigned i = 0; i < 4; ++i) {
        s[i] = &b.add<Sdh>(i + 1);
        s[i]->cards_ = cards;
        pmua.gate(Pmua::axiLine(clockOffsetOf(i + 1), kClockReset, kClockEnable), *s[i]);
    }
    s[0]->partner_ = s[1], s[1]->partner_ = s[0];
    s[2]->partner_ = s[3], s[3]->partner_ = s[2];
}

void Sdh::cancel(uint64_t& event) {
    if (event && board()) board()->clock.cancel(event);
    event = 0;
}

// Without a board there is no clock: nothing is scheduled, and the 0 returned means no event to
// cancel().
uint64_t Sdh::schedule(uint64_t at, void (Sdh::*what)()) {
    if (!board()) return 0;
    return board()->clock.schedule(at, [this, what] { (this->*what)(); });
}

// Pending events are cancelled first so that none fires into the cleared state. The counters, the
// command log and neverStable_ are kept, and the interrupt level is worked out last.
void Sdh::reset() {
    cancel(cmdEvent_);
    cancel(dataEvent_);
    Device::reset();
    card_ = false;
    cmdBusy_ = datBusy_ = readActive_ = bufferFull_ = false;
    multi_ = autoCmd12_ = countEnable_ = false;
    blocksLeft_ = 0;
    bufferPos_ = 0;
    stableAt_ = 0;
    setPower(false);
    updateIrq();
}

// The card drives its interrupt line from outside the host, so a software reset puts the level
// back after reset() has cleared it, then works out the interrupt again.
void Sdh::resetAll() {
    const bool card = card_;
    reset();
    card_ = card;
    updateIrq();
}

// Only a change reaches the card bus: rewriting host control with the same power bit, say to
// change the bus width, must not power the cards up afresh.
void Sdh::setPower(bool on) {
    if (powered_ == on) return;
    powered_ = on;
    if (cards_) cards_->power(slot_, on);
}

bool Sdh::setClockNeverStable(bool on) {
    const bool old = neverStable_;
    neverStable_ = on;
    return old;
}

void Sdh::raise(uint32_t normalBits, uint32_t errorBits) { setStatus(normalBits & ~kHeldBits, errorBits); }

void Sdh::setStatus(uint32_t normal, uint32_t error) {
    regs_[kIntStatus / 4] |= (normal & 0xFFFF) | ((error & 0xFFFF) << 16);
    updateIrq();
}

void Sdh::assertCardInterrupt(bool on) {
    card_ = on;
    updateIrq();
}

// Bits 8 and 15 are derived here and not stored in regs_, so they fall as soon as card_ drops or
// the last error bit is cleared. A latched command time-out, 0x00010000, reads as 0x00018000.
uint32_t Sdh::status() const {
    const uint32_t latched = regs_[kIntStatus / 4];
    return latched | (card_ ? kCardInterrupt : 0) | ((latched >> 16) ? kErrorInterrupt : 0);
}

bool Sdh::requesting() const {
    const uint32_t s = status(), enables = regs_[kSignalEnable / 4];
    return ((s & enables & 0xFFFF & ~kErrorInterrupt) | ((s >> 16) & (enables >> 16))) != 0;
}

// The bit places go by slot parity, not by which slot is asked: when slot 2 alone signals, slot 1
// sees it in other, slot 2 in self, and both return 2.
uint32_t Sdh::slotStatus() const {
    const bool first = (slot_ & 1) == 1;
    const bool self = requesting(), other = partner_ && partner_->requesting();
    return first ? (self ? 1u : 0u) | (other ? 2u : 0u) : (other ? 1u : 0u) | (self ? 2u : 0u);
}

// The level is the OR of both slots; set from this slot alone, it would drop the shared line while
// the partner still signals.
void Sdh::updateIrq() {
    if (board()) board()->setIrqLine(sourceOf(slot_), requesting() || (partner_ && partner_->requesting()));
}

uint32_t Sdh::clockControl() const {
    uint32_t v = regs_[kClockControl / 4] & ~(kClockStable | kResetAll | kResetCmd | kResetDat);
    if ((v & kClockInternal) && !neverStable_ && now() >= stableAt_) v |= kClockStable;
    return v;
}

// The clock runs only with both the stable and the card clock bit set. Divider 60 gives 48 MHz /
// 120 = 400 kHz.
uint64_t Sdh::sdClockHz() const {
    const uint32_t cc = clockControl();
    if (!(cc & kClockStable) || !(cc & kClockCard)) return 0;
    const uint32_t n = (cc >> 8) & 0xFF;
    return n == 0 ? kBaseHz : kBaseHz / (2 * n);
}

// Rounds up so that an event does not come before the last clock ends: 104 bits at 400 kHz take
// 260000 ns, 1042 bits at 24 MHz take 43417 ns. A stopped clock gives 0.
uint64_t Sdh::bitsNs(uint64_t bits) const {
    const uint64_t hz = sdClockHz();
    return hz ? (bits * 1000000000ull + hz - 1) / hz : 0;
}

uint32_t Sdh::presentState() const {
    const bool inserted = cards_ && cards_->occupied(slot_);
    uint32_t v = 0;
    if (cmdBusy_) v |= 0x1;
    if (datBusy_) v |= 0x2 | 0x4;
    if (readActive_) v |= 0x200;
    if (bufferFull_) v |= 0x800;
    if (inserted) v |= 1u << 16 | 1u << 18;
    v |= 1u << 17 | 1u << 19 | 0xFu << 20 | 1u << 24;
    return v;
}

uint32_t Sdh::read(uint32_t off, unsigned size) {
    const uint32_t cell = off & ~3u, shift = (off & 3) * 8;
    const uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    if (!knownCell(cell)) {
        guestError("read%u of unimplemented offset 0x%x", size * 8, off);
        return 0;
    }
    switch (cell) {
        case kBuffer:
            if (size != 4 || off != kBuffer) {
                guestError("read%u of the buffer data port at 0x%x (it takes 32-bit reads)", size * 8, off);
                return 0;
            }
            return dataPort();
        case kPresentState: return (presentState() >> shift) & mask;
        case kClockControl: return (clockControl() >> shift) & mask;
        case kIntStatus: return (status() >> shift) & mask;
        case kCapabilities: return (kCapabilitiesValue >> shift) & mask;
        case kMaxCurrent: return (kMaxCurrentValue >> shift) & mask;
        case kSlotIntStatus: return (slotStatus() >> shift) & mask;  // +0xFE, the version, reads 0
        default: return (regs_[cell / 4] >> shift) & mask;
    }
}

void Sdh::write(uint32_t off, uint32_t value, unsigned size) {
    const uint32_t cell = off & ~3u, shift = (off & 3) * 8;
    const uint32_t lane = laneMask(off, size);
    const uint32_t v = (value << shift) & lane;
    if (!knownCell(cell)) {
        guestError("write%u of unimplemented offset 0x%x value 0x%x", size * 8, off, value);
        return;
    }
    switch (cell) {
        case 0x10: case 0x14: case 0x18: case 0x1C: case kPresentState: case kCapabilities: case kMaxCurrent:
        case kSlotIntStatus:
            guestError("write to the read-only register at 0x%x value 0x%x", off, value);
            return;
        case kBuffer:
            guestError("write to the buffer data port value 0x%x: no write transfers here", value);
            return;
        case kIntStatus:
            regs_[cell / 4] &= ~(v & ~kHeldBits);
            updateIrq();
            return;
        case kAutoCmd12:
            // The two halves follow different rules: ones clear bits in the low byte, while the
            // high half is replaced in the lanes written. Writing 0x2 to the low half clears the
            // flag set by transferEnd() and leaves the high half alone.
            regs_[cell / 4] = (regs_[cell / 4] & ~(v & 0xFF)) & ~(lane & 0xFFFF0000u);
            regs_[cell / 4] |= v & 0xFFFF0000u;
            return;
        case kClockControl:
            writeClock(lane, v);
            return;
        default:
            break;
    }
    regs_[cell / 4] = (regs_[cell / 4] & ~lane) | v;
    if (cell == kSignalEnable) updateIrq();
    if (cell == kHostControl) setPower((regs_[cell / 4] & kHostPower) != 0);
    // The cell is already stored, so a 32-bit write supplies mode and command together. Writing
    // the low half alone only stores the mode; touching any byte of the high half issues.
    if (cell == kCommand && (lane & 0xFFFF0000u)) issue();
}

void Sdh::writeClock(uint32_t lane, uint32_t v) {
    if (v & kResetAll) {
        resetAll();
        return;
    }
    if (v & kResetCmd) resetCommandLine();
    if (v & kResetDat) resetDataLine();
    // The lanes written take their bits; the stable bit and the resets are not stored.
    const uint32_t old = regs_[kClockControl / 4];
    const uint32_t stored = (old & ~lane) | (v & ~(kClockStable | kResetAll | kResetCmd | kResetDat));
    regs_[kClockControl / 4] = stored;
    // Only a rising enable starts the settling time; changing the divider with the internal clock
    // already on leaves stableAt_ as it was.
    if (!(old & kClockInternal) && (stored & kClockInternal)) stableAt_ = now() + kStableNs;
}

void Sdh::resetCommandLine() {
    cancel(cmdEvent_);
    cmdBusy_ = false;
    regs_[kIntStatus / 4] &= ~kCommandComplete;
    updateIrq();
}

void Sdh::resetDataLine() {
    cancel(dataEvent_);
    datBusy_ = readActive_ = bufferFull_ = false;
    blocksLeft_ = 0;
    bufferPos_ = 0;
    regs_[kIntStatus / 4] &= ~(kTransferComplete | 0x4u | 0x8u | 0x10u | kBufferReadReady);
    updateIrq();
}

// The refusals come before any state changes, so a refused command leaves the busy flags, counters
// and log as they were. Past them the card acts at once, but the guest sees the answer only after
// the time on the wire.
void Sdh::issue() {
    const uint32_t word = regs_[kCommand / 4];
    // Example: 0x113A0010 splits into command 0x113A, which is index 17, response type 2 with data
    // present, and mode 0x10, a read of one block.
    const uint32_t cmd = word >> 16, mode = word & 0xFFFF;
    const uint8_t index = uint8_t((cmd >> 8) & 0x3F);
    const uint32_t type = cmd & 3;
    const bool data = (cmd & kCmdDataPresent) != 0;
    if (cmdBusy_) {
        guestError("CMD%u issued while the command line is busy", index);
        return;
    }
    if ((data || type == 3) && datBusy_) {
        guestError("CMD%u issued while the data line is busy", index);
        return;
    }
    if (data && (mode & kModeDma)) {
        guestError("CMD%u with DMA: not modelled", index);
        return;
    }
    if (data && !(mode & kModeRead)) {
        guestError("CMD%u writes data: no card here takes writes", index);
        return;
    }
    ++counters.commands;
    cmdBusy_ = true;
    if (data || type == 3) datBusy_ = true;
    if (!sdClockHz()) {
        guestError("CMD%u issued with the SD clock stopped", index);
        if (log_.size() < kCommandLogCap) log_.push_back({index, regs_[kArgument / 4], false});
        return;
    }
    const SdAnswer a = cards_ ? cards_->command(slot_, index, regs_[kArgument / 4]) : SdAnswer{};
    if (log_.size() < kCommandLogCap) log_.push_back({index, regs_[kArgument / 4], a.answered});
    pending_ = Pending{index, a.answered, a.longResponse, data, data && a.startsRead, type, {a.r[0], a.r[1], a.r[2], a.r[3]}};
    if (data) {
        multi_ = (mode & kModeMulti) != 0;
        autoCmd12_ = (mode & kModeAutoCmd12) != 0;
        countEnable_ = (mode & kModeCount) != 0;
        // The count is copied from the high half of the block cell: 0x00080200 gives 8. Later
        // writes to the cell do not change the running transfer, and a single-block command gets 1
        // whatever the cell holds.
        blocksLeft_ = countEnable_ ? regs_[kBlock / 4] >> 16 : 1;
        if (!multi_) blocksLeft_ = 1;
    }
    uint64_t bits = kCommandBits;
    if (type != 0) bits += a.answered ? kNcr + (type == 1 ? 136 : 48) : kNoAnswerClocks;
    cmdEvent_ = schedule(now() + bitsNs(bits), &Sdh::commandDoneEvent);
}

void Sdh::commandDoneEvent() {
    cmdEvent_ = 0;
    const Pending p = pending_;
    cmdBusy_ = false;
    const bool data = p.data;
    if (p.type != 0 && !p.answered) {
        ++counters.timeouts;
        datBusy_ = false;
        setStatus(0, kCommandTimeout);
        return;
    }
    if (p.type != 0) {
        // Each word is shifted down a byte and filled from the low byte of the next: r[0]
        // 0x44332211 and r[1] 0x88776655 give 0x55443322. The last word has no next, so its top
        // byte is 0.
        if (p.longResponse) {
            // The register's bits 127-8 (its CRC byte dropped) in the four response words.
            for (int i = 0; i < 4; ++i)
                regs_[kResponse / 4 + i] = p.r[i] >> 8 | (i < 3 ? p.r[i + 1] << 24 : 0);
        } else {
            regs_[kResponse / 4] = p.r[0];
        }
    }
    if (p.type == 3 && !data) {
        // The card's busy after R1b ends at once here.
        datBusy_ = false;
        setStatus(kCommandComplete | kTransferComplete);
        return;
    }
    setStatus(kCommandComplete);
    if (!data) return;
    if (p.read) {
        scheduleBlock();
    } else {
        // No block follows: the host waits out its data time-out.
        const uint32_t n = (regs_[kClockControl / 4] >> 16) & 0xF;
        // Field value 0 waits 8192 cycles, or 170666 ns; 15 is held to 14, which is 2^27 cycles or
        // about 2.8 s.
        const uint64_t cycles = 1ull << (13 + (n > 14 ? 14 : n));
        dataEvent_ = schedule(now() + cycles * 1000000000ull / kBaseHz, &Sdh::dataTimeout);
    }
}

void Sdh::scheduleBlock() {
    SdCard* c = cards_ ? cards_->reading(slot_) : nullptr;
    const uint64_t access = c ? c->accessNs : 0;
    const bool four = (regs_[kHostControl / 4] & kHostFourBit) != 0;
    const uint64_t bits = (four ? SdCard::kBlock * 2 : SdCard::kBlock * 8) + kCrcBits + 2;
    readActive_ = true;
    dataEvent_ = schedule(now() + access + bitsNs(bits), &Sdh::blockArrives);
}

void Sdh::blockArrives() {
    dataEvent_ = 0;
    // The card is looked up again because it may have stopped reading since the block was
    // scheduled; the transfer then ends as a data time-out.
    SdCard* c = cards_ ? cards_->reading(slot_) : nullptr;
    if (!c) {
        dataTimeout();
        return;
    }
    uint8_t bytes[SdCard::kBlock];
    bool crcBad = false;
    c->readBlock(bytes, &crcBad);
    // Host and card on different bus widths: the lines carry nothing the CRC fits.
    if (c->fourBit() != ((regs_[kHostControl / 4] & kHostFourBit) != 0)) crcBad = true;
    // A bad block does not reach the buffer, lower the count or schedule another. datBusy_ stays
    // set, and resetDataLine() is the way to free the line.
    if (crcBad) {
        readActive_ = false;
        setStatus(0, kDataCrc);
        return;
    }
    for (unsigned i = 0; i < 128; ++i)
        buffer_[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                     uint32_t(bytes[4 * i + 3]) << 24;
    bufferPos_ = 0;
    bufferFull_ = true;
    ++counters.blocks;
    // This visible count falls when a block arrives, blocksLeft_ when the guest has emptied it.
    // The zero test keeps the subtraction from wrapping the count to 0xFFFF.
    if (countEnable_ && (regs_[kBlock / 4] >> 16)) regs_[kBlock / 4] -= 1u << 16;
    setStatus(kBufferReadReady);
}

uint32_t Sdh::dataPort() {
    if (!bufferFull_) {
        guestError("read of the buffer data port while the buffer holds no data");
        return 0;
    }
    ++counters.dataPortReads;
    const uint32_t w = buffer_[bufferPos_++];
    if (bufferPos_ == 128) {
        bufferFull_ = false;
        if (blocksLeft_ > 0) --blocksLeft_;
        if (blocksLeft_ > 0) {
            scheduleBlock();
        } else if (multi_ && autoCmd12_) {
            cmdBusy_ = true;
            dataEvent_ = schedule(now() + bitsNs(kCommandBits + kNcr + 48), &Sdh::transferEnd);
        } else {
            transferEnd();
        }
    }
    return w;
}

// Reached straight from dataPort() or, with auto CMD12, from an event 104 clocks later. Unlike in
// issue(), the card gets this CMD12 at the end of its time on the wire.
void Sdh::transferEnd() {
    dataEvent_ = 0;
    if (multi_ && autoCmd12_) {
        cmdBusy_ = false;
        const SdAnswer a = cards_ ? cards_->command(slot_, 12, 0) : SdAnswer{};
        if (log_.size() < kCommandLogCap) log_.push_back({12, 0, a.answered});
        ++counters.commands;
        if (!a.answered) {
            regs_[kAutoCmd12 / 4] |= 0x2;  // the auto CMD12 timed out
            readActive_ = false;
            datBusy_ = false;
            setStatus(0, kAutoCmd12Error);
            return;
        }
        // The answer goes to +0x1C, so the read command's own response in +0x10 is still there for
        // the guest.
        regs_[kResponse / 4 + 3] = a.r[0];
    }
    readActive_ = false;
    datBusy_ = false;
    setStatus(kTransferComplete);
}

// Runs as an event or straight from blockArrives(). It leaves datBusy_ set, so issue() refuses
// another data command until the line is freed.
void Sdh::dataTimeout() {
    dataEvent_ = 0;
    readActive_ = false;
    setStatus(0, kDataTimeout);
}

}  // namespace sim
