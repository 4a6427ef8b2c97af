/*
 * Plays a master's bus events against the attached chip models, applies the armed faults and logs
 * the outcome. start() picks the chip that later write() and read() calls reach, until the next
 * start() or the end of the transaction. stop(), abort() and a lost arbitration all end in
 * release(), which idles the bus and tells the chips. segByte_ carries the position within the
 * segment from call to call, and the byte-indexed faults are matched against it.
 */
#include "sim/i2c.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace sim {

std::string I2cEvent::text() const {
    char b[16];
    const char sign = ack ? '+' : '-';
    switch (kind) {
        case Kind::Start: std::snprintf(b, sizeof b, "S %02X%c", byte, sign); break;
        case Kind::RepeatedStart: std::snprintf(b, sizeof b, "Sr %02X%c", byte, sign); break;
        case Kind::Write: std::snprintf(b, sizeof b, "W %02X%c", byte, sign); break;
        case Kind::Read: std::snprintf(b, sizeof b, "R %02X%c", byte, sign); break;
        case Kind::Stop: return "P";
        case Kind::Lost: return "AL";
        case Kind::Busy: return "busy";
        case Kind::Abort: return "X";
    }
    return b;
}

void I2cBus::attach(I2cTarget& t) {
    if (target(t.address())) throw std::logic_error(name_ + ": two chips at one address");
    targets_.push_back(&t);
}

// The bus holds plain pointers, so a chip must be detached before it is destroyed. Leaving it in
// touched_ would make release() call stop() on it.
void I2cBus::detach(I2cTarget& t) {
    targets_.erase(std::remove(targets_.begin(), targets_.end(), &t), targets_.end());
    touched_.erase(std::remove(touched_.begin(), touched_.end(), &t), touched_.end());
    if (selected_ == &t) selected_ = nullptr;
}

I2cTarget* I2cBus::target(uint8_t address7) const {
    for (I2cTarget* t : targets_)
        if (t->address() == address7) return t;
    return nullptr;
}

void I2cBus::record(I2cEvent::Kind k, uint8_t byte, bool ack) {
    // A master polling a held line adds one entry per run of Busy answers, so polling does not
    // push older events out of the trace.
    if (k == I2cEvent::Kind::Busy && !trace_.empty() && trace_.back().kind == k) return;
    if (trace_.size() == kTraceCap) {
        trace_.pop_front();
        ++droppedEvents;
    }
    trace_.push_back({k, byte, ack});
}

std::string I2cBus::traceText() const {
    std::string s;
    for (const I2cEvent& e : trace_) {
        if (!s.empty()) s += ' ';
        s += e.text();
    }
    return s;
}

// Another master takes the bus at this byte of the segment (one shot).
bool I2cBus::loseNow() {
    // segByte_ is 0 during START and 1 at the first data byte, so byte = 2 loses the second data
    // byte.
    if (!faults.loseArbitration.armed || faults.loseArbitration.byte != segByte_) return false;
    faults.loseArbitration.armed = false;
    release(I2cEvent::Kind::Lost);
    return true;
}

// The transaction ends: every chip addressed in it sees the end.
void I2cBus::release(I2cEvent::Kind how) {
    record(how);
    active_ = false;
    selected_ = nullptr;
    std::vector<I2cTarget*> touched;
    // The list is emptied before the first stop() call, so the loop runs on its own copy and the
    // next transaction starts with none.
    touched.swap(touched_);
    for (I2cTarget* t : touched) t->stop();
}

I2cBus::Answer I2cBus::start(uint8_t addressByte) {
    if (faults.sdaHeldLow) {
        record(I2cEvent::Kind::Busy);
        return Answer::Busy;
    }
    const bool repeated = active_;
    active_ = true;
    segByte_ = 0;
    if (loseNow()) return Answer::Lost;
    ++starts;
    const bool read = addressByte & 1;
    I2cTarget* t = target(addressByte >> 1);
    selected_ = nullptr;
    flip_ = false;
    bool ack = false;
    if (t && !t->faults.absent) {
        // Listed once even when a repeated START addresses it again, and before its answer is
        // known: a chip that refuses still gets stop().
        if (std::find(touched_.begin(), touched_.end(), t) == touched_.end()) touched_.push_back(t);
        ack = t->start(read);
    }
    if (ack) {
        selected_ = t;
        if (read && t->faults.unstableReads) {
            --t->faults.unstableReads;
            // With unstableReads = 3 on a fresh chip, unstableServed runs 0, 1, 2 and the first
            // and third segments are inverted.
            flip_ = (t->unstableServed++ % 2) == 0;
        }
    } else {
        ++naks;
    }
    record(repeated ? I2cEvent::Kind::RepeatedStart : I2cEvent::Kind::Start, addressByte, ack);
    segByte_ = 1;
    return ack ? Answer::Ack : Answer::Nak;
}

I2cBus::Answer I2cBus::write(uint8_t byte) {
    if (faults.sdaHeldLow) {
        record(I2cEvent::Kind::Busy);
        return Answer::Busy;
    }
    if (!active_) return Answer::Nak;
    if (loseNow()) return Answer::Lost;
    // The address byte is taken off: segByte_ 1 gives k = 0, the numbering nakWrite uses.
    const unsigned k = segByte_++ - 1;
    ++bytesWritten;
    bool ack = false;
    if (selected_) {
        const auto& nw = faults.nakWrite;
        const bool refused = (nw.armed && nw.address == selected_->address() && nw.byte == k) ||
                             selected_->faults.nakData;
        if (!refused) ack = selected_->write(byte);
    }
    if (!ack) ++naks;
    record(I2cEvent::Kind::Write, byte, ack);
    return ack ? Answer::Ack : Answer::Nak;
}

I2cBus::Answer I2cBus::read(bool masterAck, uint8_t& byte) {
    if (faults.sdaHeldLow) {
        record(I2cEvent::Kind::Busy);
        return Answer::Busy;
    }
    if (!active_) return Answer::Nak;
    // Read bytes advance the position too, though loseNow() is not consulted here.
    ++segByte_;
    ++bytesRead;
    byte = 0xFF;
    if (selected_) {
        byte = selected_->read(masterAck);
        if (flip_) byte ^= 0x01;
    }
    record(I2cEvent::Kind::Read, byte, masterAck);
    return Answer::Ack;
}

void I2cBus::stop() {
    if (!active_) return;
    ++stops;
    release(I2cEvent::Kind::Stop);
}

void I2cBus::abort() {
    if (active_) release(I2cEvent::Kind::Abort);
}

}  // namespace sim
