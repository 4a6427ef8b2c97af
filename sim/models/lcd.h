// Display controller (physical 0xD420B000, 4 KB): only what the power code relies on.
//   0x1B8: bit 0 set while the display fetches frames (stored as written).
//   0x1C4: bit 22 frame done. Written 0 it stays 0 until the next frame ends, one frame
//          (kFrameNs, 60 Hz) after the write, and comes back only while the display runs:
//          0x1B8 bit 0 set and the unit's functional clock on. The other bits are stored.
// Clock: a clock domain of the PMUA (kClockLine, sim/device.h), its register 0x4C: the
// registers answer with bits 0 and 3 set (bus side out of reset and clocked); frames need bits
// 0x3B (decision: the frequency change takes those bits for a running display; bit 2, which
// the clock library releases with the others, is not needed for frames); clearing bit 0
// resets the unit.
// Everything else is plain storage (the display words of the monitor will need more).
// Left out: the frame buffer, panels, the other status bits and the interrupt line.
// Reset: every register 0, the display off.
// Interface: one register window of 4 KB, no interrupt lines.
#pragma once
#include "sim/device.h"

namespace sim {

class Lcd : public Device {
public:
    static constexpr uint32_t kBase = 0xD420B000;
    static constexpr uint32_t kDmaCtrl = 0x1B8, kIrqStatus = 0x1C4, kFrameDone = 1u << 22;
    static constexpr uint64_t kFrameNs = 16666667;
    static constexpr ClockLine kClockLine = {0x4C, 0x09, 0x3B, 0x01};
    Lcd() : Device("lcd", kBase, 0x1000) {}
    ~Lcd() override;
    void reset() override;
    bool running() const;
    uint64_t framesDone = 0;

protected:
    void write(uint32_t off, uint32_t value, unsigned size) override;

private:
    void frameEnd();
    uint64_t event_ = 0;
};

}  // namespace sim
