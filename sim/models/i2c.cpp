#include "sim/models/i2c.h"

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr RegSpec kRegs[] = {
    {I2cUnit::IBMR, "IBMR", 0, kAll},
    {I2cUnit::IDBR, "IDBR", 0, 0, 0, 0, 0, ~0xFFu},
    {I2cUnit::ICR, "ICR", 0, 0, 0, 0, 0, ~0xFFFFu},
    {I2cUnit::ISR, "ISR", 0, 0x80F, I2cUnit::ISR_STICKY, 0, 0, ~0xFFFu},
    {I2cUnit::ISAR, "ISAR", 0, 0, 0, 0, 0, ~0x7Fu},
    {I2cUnit::LCR, "LCR"},
};

// Sticky status bits and the ICR bit that enables each onto the interrupt line.
constexpr struct {
    uint32_t status, enable;
} kIrqEnables[] = {{0x40, 0x100}, {0x80, 0x200}, {0x400, 0x400}, {0x10, 0x800}, {0x20, 0x1000}, {0x200, 0x2000}};
}  // namespace

I2cUnit::I2cUnit(std::string name, uint32_t base, unsigned irqLine, I2cBus& bus)
    : Device(std::move(name), base, 0x800), bus_(bus), irq_(irqLine) {
    setRegisterTable(kRegs);
    enableWriteLog();
}

// The board goes, the bus stays: a transaction this unit was driving ends with it.
I2cUnit::~I2cUnit() { dropTransfer(); }

void I2cUnit::reset() {
    dropTransfer();
    Device::reset();
    nak_ = false;
    updateIrq();
}

// Without its clocks the unit's bus state machine stands still: the byte or STOP in
// flight keeps what is left of its time and goes on when the clocks run again.
void I2cUnit::functionClockChanged(bool running) {
    if (!running && event_) {
        leftNs_ = dueNs_ > now() ? dueNs_ - now() : 0;
        cancelEvent();
    }
    if (running && (op_ != Op::None || stopping_) && !waitingLine_) schedule(leftNs_);
}

uint32_t I2cUnit::isr() const {
    uint32_t v = regs_[ISR / 4] & ISR_STICKY;
    if (master_ && receive_) v |= ISR_RWM;
    if (nak_) v |= ISR_ACKNAK;
    if (master_ || stopping_ || op_ != Op::None) v |= ISR_UB;
    if (bus_.busyByOthers()) v |= ISR_IBB | ISR_EBB;
    return v;
}

uint32_t I2cUnit::onRead(const Access& a) {
    switch (a.off) {
        case IBMR: return bus_.busyByOthers() ? 0x2 : 0x3;
        case ISR:
            ++statusPolls;
            // A byte held up by the data line goes once the line is free again.
            if (waitingLine_ && !bus_.busyByOthers()) {
                waitingLine_ = false;
                schedule(bitNs_ * (op_ == Op::Start ? kAddressBits : kDataBits));
            }
            return isr();
        default: return a.now;
    }
}

void I2cUnit::onWrite(const Access& a) {
    if (a.off == ICR) controlWritten();
    else if (a.off == ISR) updateIrq();
}

void I2cUnit::schedule(uint64_t ns) {
    cancelEvent();
    if (!board()) return;
    dueNs_ = now() + ns;
    event_ = board()->clock.schedule(dueNs_, [this] {
        event_ = 0;
        if (stopping_ && op_ == Op::None) stopDone();
        else complete();
    });
}

void I2cUnit::cancelEvent() {
    if (event_ && board()) board()->clock.cancel(event_);
    event_ = 0;
}

void I2cUnit::controlWritten() {
    uint32_t& icr = reg(ICR);
    if (icr & ICR_UR) {
        dropTransfer();
        reg(ISR) = 0;
        reg(IDBR) = 0;
        nak_ = false;
        if (icr & ICR_TB) ++ignoredTransfers;
    } else if (icr & ICR_MA) {
        icr &= ~ICR_TB;  // no byte in the same write
        if (op_ != Op::None) {
            op_ = Op::None;
            waitingLine_ = false;
            cancelEvent();
        }
        if (master_ && !stopping_) beginStop();
        if (!stopping_) icr &= ~ICR_MA;  // nothing to end: done at once
    } else if ((icr & ICR_TB) && op_ == Op::None && !stopping_) {
        beginByte();
    }
    updateIrq();
}

void I2cUnit::beginByte() {
    const uint32_t icr = reg(ICR);
    if ((icr & (ICR_IUE | ICR_SCLE)) != (ICR_IUE | ICR_SCLE)) {
        ++ignoredTransfers;
        return;
    }
    if (icr & ICR_START) {
        op_ = Op::Start;
    } else if (!master_) {
        guestError("transfer byte without START while the unit does not own the bus");
        return;
    } else {
        op_ = receive_ ? Op::Read : Op::Write;
    }
    opByte_ = static_cast<uint8_t>(reg(IDBR));
    opAck_ = (icr & ICR_ACKNAK) == 0;
    opStop_ = (icr & ICR_STOP) != 0;
    bitNs_ = (icr & ICR_FM) ? kFastBitNs : kStandardBitNs;
    waitingLine_ = false;
    schedule(bitNs_ * (op_ == Op::Start ? kAddressBits : kDataBits));
}

// The byte in flight has had its time on the bus (or keeps waiting for a held data line).
void I2cUnit::complete() {
    I2cBus::Answer a = I2cBus::Answer::Nak;
    uint8_t in = 0;
    switch (op_) {
        case Op::Start: a = bus_.start(opByte_); break;
        case Op::Write: a = bus_.write(opByte_); break;
        case Op::Read: a = bus_.read(opAck_, in); break;
        case Op::None: return;
    }
    if (a == I2cBus::Answer::Busy) {
        waitingLine_ = true;
        return;
    }
    const Op op = op_;
    op_ = Op::None;
    reg(ICR) &= ~ICR_TB;
    ++bytesDone;
    uint32_t& status = reg(ISR);
    if (a == I2cBus::Answer::Lost) {
        status |= ISR_ALD | ISR_ITE;
        nak_ = false;
        master_ = receive_ = false;
        updateIrq();
        return;
    }
    if (op == Op::Read) {
        reg(IDBR) = in;
        nak_ = !opAck_;
        status |= ISR_IRF;
    } else {
        nak_ = a == I2cBus::Answer::Nak;
        status |= ISR_ITE | (nak_ ? uint32_t(ISR_BED) : 0u);
        if (op == Op::Start) {
            master_ = true;
            receive_ = opByte_ & 1;
        }
    }
    if (opStop_) beginStop();
    updateIrq();
}

void I2cUnit::beginStop() {
    stopping_ = true;
    bitNs_ = (reg(ICR) & ICR_FM) ? kFastBitNs : kStandardBitNs;
    schedule(bitNs_ * kStopBits);
}

// The STOP is on the bus; a byte asked for meanwhile starts now.
void I2cUnit::stopDone() {
    stopping_ = false;
    reg(ICR) &= ~ICR_MA;
    bus_.stop();
    master_ = receive_ = false;
    if (reg(ICR) & ICR_TB) beginByte();
    updateIrq();
}

void I2cUnit::dropTransfer() {
    cancelEvent();
    op_ = Op::None;
    stopping_ = waitingLine_ = false;
    if (master_) bus_.abort();
    master_ = receive_ = false;
}

void I2cUnit::updateIrq() {
    bool level = false;
    for (auto& e : kIrqEnables) level |= (regs_[ISR / 4] & e.status) && (regs_[ICR / 4] & e.enable);
    if (board()) board()->setIrqLine(irq_, level);
}

}  // namespace sim
