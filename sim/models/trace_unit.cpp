/*
 * Keeps a bounded queue of trace bytes that the test side fills and the guest drains through
 * coprocessor reads. The branch helpers feed record(), which drops, stores or loses a byte
 * according to dcsr_, and in fill-once mode a full queue leads to bufferFull() and the installed
 * handler.
 */
#include "sim/models/trace_unit.h"

#include "sim/board.h"

namespace sim {

TraceUnit::TraceUnit() : Device("trace", 0, 0) {}

void TraceUnit::reset() {
    Device::reset();
    dcsr_ = 0;
    chkpt_[0] = chkpt_[1] = 0;
    buf_.clear();
}

bool TraceUnit::cpRead(unsigned op1, unsigned crn, unsigned crm, unsigned op2, uint32_t& v) {
    if (op1 != 0 || crm != 0 || op2 != 0) return false;
    switch (crn) {
        case DCSR: v = dcsr_; return true;
        case TBREG:
            ++bufferReads;
            if (buf_.empty()) {
                ++emptyReads;
                v = 0;
            } else {
                v = buf_.front();
                buf_.pop_front();
            }
            return true;
        case CHKPT0: v = chkpt_[0]; return true;
        case CHKPT1: v = chkpt_[1]; return true;
        default: return false;
    }
}

bool TraceUnit::cpWrite(unsigned op1, unsigned crn, unsigned crm, unsigned op2, uint32_t v) {
    if (op1 != 0 || crm != 0 || op2 != 0) return false;
    switch (crn) {
        // The MOE bits come from the old value: with 0x18 held, writing 0x80000001 leaves
        // 0x80000019.
        case DCSR: dcsr_ = (v & ~DCSR_MOE) | (dcsr_ & DCSR_MOE); return true;
        case TBREG: guestError("write of the read-only trace buffer value 0x%x", v); return true;
        case CHKPT0: chkpt_[0] = v; return true;
        case CHKPT1: chkpt_[1] = v; return true;
        default: return false;
    }
}

void TraceUnit::record(uint8_t byte) {
    if (!recording()) {
        ++bytesIgnored;
        return;
    }
    const bool fillOnce = (dcsr_ & DCSR_M) != 0;
    if (buf_.size() == kBufferBytes) {
        if (fillOnce) {
            ++bytesLost;
            return;
        }
        buf_.pop_front();
    }
    buf_.push_back(byte);
    ++bytesRecorded;
    // The test follows the push, so the byte that raises the exception is itself kept in the
    // buffer.
    if (fillOnce && buf_.size() == kBufferBytes) bufferFull();
}

// Target 0xC0008000 with count 3 records C0 00 80 00 93. Each byte passes through record() alone,
// so the exception can come in the middle of a message.
void TraceUnit::indirectBranch(uint32_t target, unsigned count) {
    for (int shift = 24; shift >= 0; shift -= 8) record(static_cast<uint8_t>(target >> shift));
    record(static_cast<uint8_t>(0x90 | (count & 15)));
}

void TraceUnit::directBranch(unsigned count) { record(static_cast<uint8_t>(0x80 | (count & 15))); }

// The cause and the fault status are written before the handler runs, so it can read both. Without
// a board only the count and the cause change.
void TraceUnit::bufferFull() {
    ++exceptions;
    dcsr_ = (dcsr_ & ~DCSR_MOE) | kMoeBufferFull;
    if (!board()) return;
    board()->cpu.cpRegs[Cpu::key(15, 0, 5, 0, 0)] = kFsrDebugEvent;
    if (!onDebugException) {
        guestError("trace buffer full: a debug exception with no data-abort vector");
        return;
    }
    onDebugException();
}

}  // namespace sim
