// GPIO block (physical 0xD4019000, 4 KB). Banks 0-2 have their registers at 0x000 + 4 x bank
// steps, bank 3 at 0x100 + the same offsets. Implemented now: the edge-detect status
// registers (bank base + 0x48), set by pin edges the tests inject and cleared by writing
// one. The other registers are plain storage.
#pragma once
#include "sim/device.h"

namespace sim {

class Gpio : public Device {
public:
    static constexpr uint32_t kBase = 0xD4019000;
    Gpio() : Device("gpio", kBase, 0x1000) {}
    static uint32_t bankOffset(unsigned bank) { return bank < 3 ? bank * 4 : 0x100; }
    static uint32_t edgeStatusOffset(unsigned bank) { return bankOffset(bank) + 0x48; }
    // An edge that matches the pin's detection: latch its status bit.
    void injectEdge(unsigned gpio) { regs_[edgeStatusOffset(gpio / 32) / 4] |= 1u << (gpio % 32); }
    bool edgePending(unsigned gpio) const { return (regs_[edgeStatusOffset(gpio / 32) / 4] >> (gpio % 32)) & 1; }

protected:
    void write(uint32_t off, uint32_t value, unsigned size) override {
        for (unsigned bank = 0; bank < 4; ++bank)
            if ((off & ~3u) == edgeStatusOffset(bank)) {
                uint32_t v = size == 4 ? value : (value << ((off & 3) * 8));
                regs_[edgeStatusOffset(bank) / 4] &= ~v;
                return;
            }
        Device::write(off, value, size);
    }
};

}  // namespace sim
