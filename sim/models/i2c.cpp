#include "sim/models/i2c.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

namespace {
// Sticky status bits and the ICR bit that enables each onto the interrupt line.
constexpr struct {
    uint32_t status, enable;
} kIrqEnables[] = {{0x40, 0x100}, {0x80, 0x200}, {0x400, 0x400}, {0x10, 0x800}, {0x20, 0x1000}, {0x200, 0x2000}};
}  // namespace

I2cUnit::I2cUnit(std::string name, uint32_t base, unsigned irqLine, I2cBus& bus, std::function<bool()> clocked)
    : Device(std::move(name), base, 0x800), bus_(bus), clocked_(std::move(clocked)), irq_(irqLine) {}

void I2cUnit::reset() {
    Device::reset();
    icr_ = idbr_ = isar_ = lcr_ = sticky_ = 0;
    nak_ = master_ = receive_ = false;
    op_ = Op::None;
    pollsLeft_ = 0;
    updateIrq();
}

uint32_t I2cUnit::isr() const {
    uint32_t v = sticky_;
    if (master_ && receive_) v |= ISR_RWM;
    if (nak_) v |= ISR_ACKNAK;
    if (bus_.busyByOthers()) v |= ISR_IBB | ISR_EBB;
    return v;
}

bool I2cUnit::accessOk(uint32_t off, unsigned size, bool isWrite) {
    char b[96];
    if (size != 4 || (off != IBMR && off != IDBR && off != ICR && off != ISR && off != ISAR && off != LCR)) {
        std::snprintf(b, sizeof b, "%s%u of unimplemented offset 0x%x", isWrite ? "write" : "read", size * 8, off);
        guestError(b);
        return false;
    }
    if (clocked_ && !clocked_()) {
        std::snprintf(b, sizeof b, "%s at 0x%x while the unit's clock is off or in reset", isWrite ? "write" : "read", off);
        guestError(b);
        return false;
    }
    return true;
}

uint32_t I2cUnit::read(uint32_t off, unsigned size) {
    if (!accessOk(off, size, false)) return 0;
    switch (off) {
        case IBMR: return bus_.busyByOthers() ? 0x2 : 0x3;
        case IDBR: return idbr_;
        case ICR: return icr_;
        case ISR:
            ++statusPolls;
            if (op_ != Op::None) {
                if (pollsLeft_ > 0) --pollsLeft_;
                if (pollsLeft_ == 0) complete();
            }
            return isr();
        case ISAR: return isar_;
        default: return lcr_;
    }
}

void I2cUnit::write(uint32_t off, uint32_t value, unsigned size) {
    if (!accessOk(off, size, true)) return;
    switch (off) {
        case IBMR: guestError("write to the read-only bus monitor"); return;
        case IDBR: idbr_ = value & 0xFF; return;
        case ICR: writeIcr(value & 0xFFFF); return;
        case ISR:
            sticky_ &= ~(value & ISR_STICKY);
            updateIrq();
            return;
        case ISAR: isar_ = value & 0x7F; return;
        default: lcr_ = value; return;
    }
}

void I2cUnit::writeIcr(uint32_t value) {
    icr_ = value;
    if (icr_ & ICR_UR) {
        dropTransfer();
        sticky_ = 0;
        nak_ = false;
        idbr_ = 0;
        if (icr_ & ICR_TB) ++ignoredTransfers;
        updateIrq();
        return;
    }
    if (icr_ & ICR_MA) {
        icr_ &= ~(ICR_MA | ICR_TB);
        op_ = Op::None;
        if (master_) bus_.stop();
        master_ = receive_ = false;
    } else if ((icr_ & ICR_TB) && op_ == Op::None) {
        beginByte();
    }
    updateIrq();
}

void I2cUnit::beginByte() {
    if ((icr_ & (ICR_IUE | ICR_SCLE)) != (ICR_IUE | ICR_SCLE)) {
        ++ignoredTransfers;
        return;
    }
    if (icr_ & ICR_START) {
        op_ = Op::Start;
    } else if (!master_) {
        guestError("transfer byte without START while the unit does not own the bus");
        return;
    } else {
        op_ = receive_ ? Op::Read : Op::Write;
    }
    opByte_ = static_cast<uint8_t>(idbr_);
    opAck_ = (icr_ & ICR_ACKNAK) == 0;
    opStop_ = (icr_ & ICR_STOP) != 0;
    pollsLeft_ = pollsPerByte ? pollsPerByte : 1;
}

// The byte in flight is done on the bus (or keeps waiting for a held data line).
void I2cUnit::complete() {
    I2cBus::Answer a = I2cBus::Answer::Nak;
    uint8_t in = 0;
    switch (op_) {
        case Op::Start: a = bus_.start(opByte_); break;
        case Op::Write: a = bus_.write(opByte_); break;
        case Op::Read: a = bus_.read(opAck_, in); break;
        case Op::None: return;
    }
    if (a == I2cBus::Answer::Busy) return;
    const Op op = op_;
    op_ = Op::None;
    icr_ &= ~ICR_TB;
    ++bytesDone;
    if (a == I2cBus::Answer::Lost) {
        sticky_ |= ISR_ALD | ISR_ITE;
        nak_ = false;
        master_ = receive_ = false;
        updateIrq();
        return;
    }
    if (op == Op::Read) {
        idbr_ = in;
        nak_ = !opAck_;
        sticky_ |= ISR_IRF;
    } else {
        nak_ = a == I2cBus::Answer::Nak;
        sticky_ |= ISR_ITE | (nak_ ? uint32_t(ISR_BED) : 0u);
        if (op == Op::Start) {
            master_ = true;
            receive_ = opByte_ & 1;
        }
    }
    if (opStop_) {
        bus_.stop();
        master_ = receive_ = false;
    }
    updateIrq();
}

void I2cUnit::dropTransfer() {
    op_ = Op::None;
    if (master_) bus_.abort();
    master_ = receive_ = false;
}

void I2cUnit::updateIrq() {
    bool level = false;
    for (auto& e : kIrqEnables) level |= (sticky_ & e.status) && (icr_ & e.enable);
    if (board()) board()->setIrqLine(irq_, level);
}

}  // namespace sim
