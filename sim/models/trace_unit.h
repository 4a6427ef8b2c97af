// The core's debug and trace unit on coprocessor 14: the debug control and status register,
// the 256-byte trace buffer with its two checkpoint registers, and the debug exception the
// buffer raises when it fills. It has no bus window: the core reaches it with MRC/MCR p14,
// which the CPU model hands to it (Cpu::cp14, sim/cpu.h); it is a Device only so that the
// board owns it, finds it and resets it with the SoC.
//
// Registers (op1 0, CRm 0, op2 0; any other CP14 register stays a plain cell of the CPU):
//   c10 DCSR debug control and status: bit 31 GE global enable, bit 1 M trace-buffer mode
//       (1 fill-once, 0 wrap-around), bit 0 E trace buffer enabled; bits 4..2 MOE, the
//       method of entry of the last debug exception (read-only: a write leaves them; 0b110,
//       0x18 in the register, is "trace buffer full"). Every other bit is stored only (the
//       halt mode of bit 30 and the vector traps are not modelled).
//   c11 TBREG trace buffer: each read gives the oldest byte and removes it; a read of the
//       empty buffer gives 0 (counted in emptyReads). Writing it is a guest error.
//   c12, c13 CHKPT0, CHKPT1 checkpoint registers: read/write; the test side sets them too,
//       as the core does when it records a checkpointed branch.
// Recording (test side, as the traced program runs): a trace byte is recorded while GE and E
//   are both set, otherwise it is ignored (bytesIgnored). Wrap-around mode keeps the newest
//   256 bytes. Fill-once mode stops at 256: the byte that fills the buffer raises the debug
//   exception, later bytes are lost (bytesLost) until the buffer is read empty again.
// Debug exception (monitor mode): MOE := 0b110, CP15 c5 (the fault status) := bit 9, the
//   debug-event bit, and the core takes the data-abort exception: onDebugException, which
//   the kernel stand-in installs (its data-abort vector). A buffer that fills with none
//   installed is a guest error.
// Trace bytes of the core's message format, as the helpers write them: an indirect branch is
//   the four bytes of its target (most significant first) followed by the message byte
//   0x9n; a direct branch is the message byte 0x8n (n: the instructions since the last
//   message, 0-15).
// Reset: DCSR 0 (disabled, wrap-around), empty buffer, checkpoints 0.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>

#include "sim/cpu.h"
#include "sim/device.h"

namespace sim {

class TraceUnit : public Device, public CoprocessorModel {
public:
    static constexpr unsigned kBufferBytes = 256;
    static constexpr uint32_t DCSR_GE = 0x80000000u, DCSR_M = 0x2, DCSR_E = 0x1, DCSR_MOE = 0x1C;
    static constexpr uint32_t kMoeBufferFull = 0x18;
    static constexpr uint32_t kFsrDebugEvent = 0x200;
    enum : unsigned { DCSR = 10, TBREG = 11, CHKPT0 = 12, CHKPT1 = 13 };

    TraceUnit();
    void reset() override;

    bool cpRead(unsigned op1, unsigned crn, unsigned crm, unsigned op2, uint32_t& v) override;
    bool cpWrite(unsigned op1, unsigned crn, unsigned crm, unsigned op2, uint32_t v) override;

    // Test side: the program the core runs leaves these messages.
    void record(uint8_t byte);
    void indirectBranch(uint32_t target, unsigned count = 0);
    void directBranch(unsigned count = 0);
    void setCheckpoint(unsigned i, uint32_t v) { chkpt_[i & 1] = v; }

    // The core's data-abort exception, taken for a debug event.
    std::function<void()> onDebugException;

    uint32_t dcsr() const { return dcsr_; }
    size_t fill() const { return buf_.size(); }
    bool recording() const { return (dcsr_ & (DCSR_GE | DCSR_E)) == (DCSR_GE | DCSR_E); }
    uint64_t bytesRecorded = 0, bytesIgnored = 0, bytesLost = 0, exceptions = 0, bufferReads = 0, emptyReads = 0;

private:
    void bufferFull();
    uint32_t dcsr_ = 0;
    uint32_t chkpt_[2] = {};
    std::deque<uint8_t> buf_;
};

}  // namespace sim
