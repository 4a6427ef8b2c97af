// The board's 10/100 Ethernet PHY on the Ethernet controller's management interface (MDIO),
// at PHY address 31. One of the machine's lasting parts: it is supplied by the board, so it
// keeps its registers across a cold boot of the SoC and across suspend; a loss of the supply
// returns it to its power-on values.
//
// Management frames (the controller's SMI register drives them, sim/models/mfu.h): a read
// of a register answers its value; a write stores it. Registers (IEEE 802.3 clause 22):
//   0 BMCR control: bit 15 reset. Writing it with bit 15 set starts a reset: the next
//     resetReads reads of BMCR still show bit 15 (the reset takes its time), after them the
//     PHY is back at its power-on values and bit 15 reads 0. Other bits stored.
//   1 BMSR status (read-only): 0x782D, 100 and 10 Mb/s capable, link up, auto-negotiation
//     complete.
//   2, 3 PHYID1, PHYID2 (read-only): 0x0141, 0x0C87 (an identifier this model chose).
//   4-6, 16-18, 26-31 and the rest: stored only. Writes to read-only registers are ignored,
//     as the PHY ignores them.
// Knobs (they hold across boots, as a fault of the board would):
//   present   false: no PHY at the address; reads find the bus idle (all ones, 0xFFFF).
//   answers   false: the PHY never drives its reply, so the controller's read never gets its
//             data (read-valid never sets).
//   resetReads  reads of BMCR that still show the reset bit after a reset (default 3;
//             UINT32_MAX: a reset that never ends).
// Power-on: BMCR 0x3100 (100 Mb/s, auto-negotiation enabled, full duplex), the rest 0.
#pragma once
#include <cstdint>
#include <optional>

#include "sim/machine.h"

namespace sim {

class EthPhy : public LastingPart {
public:
    static constexpr unsigned kAddress = 31;
    static constexpr uint16_t kBmcrPowerOn = 0x3100, kBmsr = 0x782D, kId1 = 0x0141, kId2 = 0x0C87;
    static constexpr uint16_t BMCR_RESET = 0x8000;

    explicit EthPhy(unsigned address = kAddress) : address_(address) { powerOn(); }
    const char* partName() const override { return "Ethernet PHY"; }
    void powerLost(uint64_t) override { powerOn(); }

    unsigned address() const { return address_; }
    // One management frame: the register's value, or none when the PHY does not reply.
    std::optional<uint16_t> read(unsigned reg);
    void write(unsigned reg, uint16_t value);
    uint16_t peek(unsigned reg) const { return regs_[reg & 31]; }

    bool present = true;
    bool answers = true;
    uint32_t resetReads = 3;

    uint64_t reads = 0, writes = 0, resets = 0;

private:
    void powerOn();
    unsigned address_;
    uint16_t regs_[32] = {};
    bool resetting_ = false;
    uint32_t resetReadsLeft_ = 0;
};

}  // namespace sim
