// CpuInterface (CIU, physical 0xD4282C00, 0x84 bytes): word 0 is the chip identifier
// (read-only; the CPU-identification code reads it), word 2 (+0x08) carries a control bit 4
// that the reset code clears with a read-modify-write (reset value 0x10). The rest is plain
// storage.
//
// PlainBlock: a register block the image only writes and reads back (the main power unit,
// the display controller), storage and nothing else.
#pragma once
#include "sim/device.h"

namespace sim {

class CpuInterface : public Device {
public:
    static constexpr uint32_t kBase = 0xD4282C00;
    explicit CpuInterface(uint32_t chipId) : Device("ciu", kBase, 0x400), chipId_(chipId) {}
    void reset() override {
        Device::reset();
        regs_[0] = chipId_;
        regs_[2] = 0x10;
    }

protected:
    void write(uint32_t off, uint32_t value, unsigned size) override {
        if (off < 4) {
            guestError("write to the read-only chip identifier");
            return;
        }
        Device::write(off, value, size);
    }

private:
    uint32_t chipId_;
};

class PlainBlock : public Device {
public:
    PlainBlock(std::string name, uint32_t base, uint32_t size) : Device(std::move(name), base, size) {}
};


}  // namespace sim
