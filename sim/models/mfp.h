// Multi-function pad block (MFP, physical 0xD401E000, 512 32-bit pad registers).
//
// Plain storage: the pad registers hold what was written, read back unchanged. Of the fields
// only the function select (bits 2..0) has an effect: the GPIO block is told every pad write
// (onPadWrite), and a pad that does not select the GPIO function keeps the pin from the GPIO
// block's input (sim/models/gpio.h). Drive strength, pulls and low-power edge detection have
// no effect on the simulated board. Every write is kept in an ordered log (offset,
// resulting value, virtual time), so tests can check the order in which a pin's fields
// are written and which pads a sequence touched.
// Reset: every pad 0 (this model does not reproduce the per-pad reset values; the image
// never depends on them) and an empty log.
// Interface: one register window of 0x800 bytes, no interrupt lines.
#pragma once
#include <functional>

#include "sim/device.h"

namespace sim {

class Mfp : public Device {
public:
    static constexpr uint32_t kBase = 0xD401E000;
    static constexpr uint32_t kPads = 512;
    Mfp();
    void reset() override;
    uint32_t pad(uint32_t off) const { return peek(off); }
    std::function<void(uint32_t off, uint32_t value)> onPadWrite;

protected:
    void onWrite(const Access& a) override {
        if (onPadWrite) onPadWrite(a.off, a.now);
    }
};

}  // namespace sim
