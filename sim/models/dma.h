// DMA controller (physical 0xD4000000, registers in an 8 KB window): the
// channel status side that the interrupt handler reads; descriptors and transfers are not
// modelled (no DMA transfer runs in this system).
//
// Registers and the rules this model follows:
//   0x000 + 4c  DCSR[c], control and status of channel c (32 channels):
//               bit 23 the channel's interrupt request: set by the hardware when the channel
//               raises its interrupt (complete() on the test side), cleared by writing the
//               register with bit 23 clear, never set by software;
//               bits 4..0 the channel's event status (bus error, start, end, stop, request
//               after stop), set with the request, write one to clear;
//               every other bit read/write storage.
//   0x0F0       DINT (read-only): bit c is DCSR[c] bit 23.
//   0x100-0x1FC DRCMR request mapping, 0x200-0x3FC the channels' descriptor registers:
//               plain storage. Every register takes 32-bit accesses only; other offsets
//               are guest errors.
// Interrupt line: source 47 (the application processor's DMA), high while DINT is not 0.
// Reset: every register 0.
#pragma once
#include <cstdint>

#include "sim/device.h"

namespace sim {

class Dma : public Device {
public:
    static constexpr uint32_t kBase = 0xD4000000;
    static constexpr unsigned kIrqSource = 47;
    static constexpr uint32_t kDint = 0xF0;
    static constexpr uint32_t kInterrupt = 1u << 23;
    static constexpr uint32_t kEventBits = 0x1F;
    static constexpr uint32_t kEndInterrupt = 0x4;

    Dma();
    void reset() override;

    // Test side: channel c raises its interrupt with these event bits.
    void complete(unsigned channel, uint32_t events = kEndInterrupt);
    uint32_t dint() const;
    uint32_t dcsr(unsigned channel) const { return regs_[channel]; }

protected:
    uint32_t onRead(const Access& a) override;
    void onWrite(const Access& a) override;

private:
    void updateIrq();
};

}  // namespace sim
