// Application power unit (PMUA, physical 0xD4282800, 1 KB): the application processor's
// clock configuration with its frequency-change handshake, the memory controller's
// self-refresh request, and the clock/reset control registers of the AXI units.
//
// Frequency change (rules the image's sequence relies on):
//   0x04 pmua_ccr: divider fields (core bits 0-2, BIU 6-8, XP 9-11, DDR 12-14, bus 15-17,
//        bus2 18-20) and request bits 24-27. A write with any request bit set starts a
//        change; when it is done the dividers are in 0x0C pmua_ccsr (read-only) and bit 1
//        of 0xA0 pmua_isr (FC done) sets. The request bits read back 0 (so a later
//        read-modify-write of the register does not request a second change); the write
//        log keeps them. Bit 24 (core) also switches the core to the PLL that PMUM fccr
//        bits 31-29 select at the request (0: 312 MHz, 1: 624 MHz, 2: PLL2, 3: 26 MHz);
//        0xC4 pmua_pll_sel_status (read-only) reports that selection in bits 3-2 once the
//        change is done. Bits 26-27 alone (the bus clock requests the image's clock refresh
//        writes) change no PLL and need no self-refresh.
//   Timing: a change with the core or DDR request (bit 24 or 25) takes kFcSequenceNs
//        (5 us: the unit stalls the core and the memory port, switches the clock source
//        and the dividers glitch-free and lets them run again); until then the core runs
//        at its old clock, ccsr and pll_sel show the old setting and FC done is clear. A
//        change of the bus dividers alone is done within a few bus clocks (kFcBusNs,
//        50 ns, less than one register access). The image's sequence polls FC done
//        without a time limit after each request and clears it before the next, so it
//        waits as long as the unit takes; its clock refresh writes two bus requests and
//        clears FC done at once, which finds both done. A request while a change is still
//        running, and DRAM taken out of self-refresh before a core or DDR change is done,
//        are guest errors.
//   Checks (guest errors, so they fail a test): a change with bit 24 or 25 while DRAM is
//        not in self-refresh (no acknowledge of 0xB4 yet); the core switched to PLL2 while
//        PLL2 is off (when the change is done); a core clock above what the applied core
//        voltage allows, when the change is done, if a voltage source is connected
//        (appliedCoreMv, the PMIC model, which counts a rising supply only once it has
//        settled): up to 400 MHz needs
//        1225 mV, up to 800 MHz 1325 mV, up to 1067 MHz 1350 mV, up to 1200 MHz 1450 mV,
//        the pairs of the operating-point table; and the same rule the other way round
//        (supplyChanged, called by the PMIC model when it applies a new core voltage): a
//        supply lowered below what the core's current clock needs (the voltage brought down
//        before the frequency).
//   0xA0 pmua_isr: a write clears the bits written as 0 (writing 0 clears FC done).
// Self-refresh: 0xB4 pmua_mc_slp_req_ap bit 0 is the AP's sleep request to the memory
//   controller; bit 1 (read-only) is the acknowledge, which follows the request after
//   kSleepAckNs of virtual time in both directions. While it is set DRAM is in
//   self-refresh (Board::dramSelfRefresh bit 0): a DRAM access or a platform call then is
//   a guest error. 0xC0 pmua_mc_sw_slp_type is stored only.
// Unit clocks: the clock/reset registers of the AXI units (0x4C display, 0x54/0x58/0xE0/0xE4
//   the SD hosts, 0x5C USB, 0x60 the flash controller, 0x64 DMA, ...) are plain storage and
//   gate the unit models behind them (gate(), sim/device.h). Line of a unit (decision from
//   the SoC's clock table, axiLine()): bit 0 releases the unit's bus (AXI) side from reset and
//   bit 3 clocks it, so with both set its registers answer (the MMC wake demultiplexer sets
//   bit 3 alone to read an SD host); its function needs every bit of its row (its reset-
//   release bits and its clock enables); clearing bit 0 resets it. A unit model may declare
//   a line of its own (the display, the flash controller).
// Everything else is plain storage (0x00, the interrupt mask 0x98; the unit's interrupt to
//   the core is not modelled). Every write goes to the write log.
// Left out: PLL lock times, the hardware sleep types, the CP side.
// Reset: every register 0: AXI units held in reset with their clocks off, the core at
//   312 MHz from PLL1 (select 0, divider 0), DRAM awake.
// Interface: one register window of 1 KB, no interrupt lines.
#pragma once
#include <functional>

#include "sim/device.h"

namespace sim {

class Pmum;

class Pmua : public Device, public ClockController {
public:
    static constexpr uint32_t kBase = 0xD4282800;
    static constexpr uint64_t kSleepAckNs = 2000;
    static constexpr uint64_t kFcSequenceNs = 5000;  // a change with the core or DDR request
    static constexpr uint64_t kFcBusNs = 50;         // a change of the bus dividers alone
    enum : uint32_t { CCR = 0x04, CCSR = 0x0C, LCD_CRC = 0x4C, ISR = 0xA0, SLP_REQ = 0xB4, SW_SLP = 0xC0, PLL_SEL = 0xC4 };

    Pmua();
    ~Pmua() override;
    void reset() override;
    // The main power unit, whose fccr selects the core's PLL and which runs PLL2.
    void connect(const Pmum& m) { pmum_ = &m; }
    // The line of an AXI unit's register at `off` with its row's reset and enable masks.
    static constexpr ClockLine axiLine(uint32_t off, uint32_t resetMask, uint32_t enableMask) {
        return {off, 0x09, resetMask | enableMask, 0x01};
    }
    // The unit at `off` has all of `resetBits` (out of reset) and `enableBits` set.
    bool unitClocked(uint32_t off, uint32_t resetBits, uint32_t enableBits) const {
        const uint32_t need = resetBits | enableBits;
        return (peek(off) & need) == need;
    }

    // Clock state.
    unsigned corePll() const { return (regs_[PLL_SEL / 4] >> 2) & 3; }  // 0 312 MHz, 1 624 MHz, 2 PLL2, 3 26 MHz
    uint64_t coreHz() const;
    bool selfRefreshAck() const { return ack_; }
    static uint32_t requiredMv(uint64_t hz);  // 0 when no point allows it
    std::function<uint32_t()> appliedCoreMv;  // connected by the PMIC model
    void supplyChanged(uint32_t mv);          // the PMIC now applies mv to the core
    uint64_t frequencyChanges = 0;            // changes with the core request, when done
    uint64_t sleepHandshakes = 0;             // self-refresh entries acknowledged
    uint64_t lastChangeNs = 0;                // when the last core change was done
    bool changing() const { return fcEvent_ != 0; }

protected:
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, uint32_t value, unsigned size) override;
    void poked(uint32_t off, uint32_t old, uint32_t now) override { clockWritten(off, old, now); }
    uint32_t clockRegister(uint32_t off) const override { return peek(off); }

private:
    void change(uint32_t ccr);
    void changeDone(uint32_t ccr, uint32_t sel);
    const Pmum* pmum_ = nullptr;
    void setAck(bool on);
    bool req_ = false, ack_ = false;
    uint64_t ackEvent_ = 0;
    uint64_t fcEvent_ = 0;     // the end of the change that runs (0 = none)
    bool fcMemory_ = false;    // that change has the core or DDR request
};

}  // namespace sim
