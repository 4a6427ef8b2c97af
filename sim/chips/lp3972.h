// LP3972 power-management IC on the SoC's power I2C bus, 7-bit address 0x34. One of the
// machine's lasting parts: it keeps its registers across cold boots and suspend (the board
// stays supplied through it); a loss of the supply returns it to its power-on values.
//
// Registers: 256 bytes, plain storage, except
//   0x20 VCC1: writing bit 0 (GO) applies the code programmed in 0x23 (ADTV1) to the core
//        supply at once (no slew modelled); the bit reads back 0.
//   0x23 ADTV1: the core-voltage code, 6 bits (bits 7-6 read 0); code n stands for
//        725 + 25 n mV, codes above 43 for 1800 mV (the top of the range).
//   0x29 SRAM-voltage code, 0x10/0x12 supply enables, 0x39 supply selection: stored only.
// Transactions: the first byte after a START with write sets the register pointer; every
// further byte written or read uses the pointer and moves it on (wrapping at 0xFF). The
// pointer is kept across STOP and repeated START.
// The applied core voltage (appliedMv) is what the PMUA model's voltage check reads; every
// change of it is logged with its virtual time (the last kLogCap) and handed to onApplied,
// through which the PMUA checks that the core's current clock still has the supply it
// needs (a voltage lowered before the frequency is a guest error there).
// Knobs (I2cTarget::faults, handled by the bus): absent, nakData, unstableReads.
// Left out: the other regulators' outputs, events and interrupts, the slew rate, the charger.
// Power-on (decision): all registers 0 except ADTV1 = 25 and the applied core voltage
// 1350 mV (the supply the boot operating point needs; the chip's own default is not given).
// Between runs of the runner nothing is kept: a run starts with the chip at power-on.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>

#include "sim/clock.h"
#include "sim/i2c.h"
#include "sim/machine.h"

namespace sim {

class Lp3972 : public I2cTarget, public LastingPart {
public:
    static constexpr uint8_t kAddress = 0x34;
    static constexpr uint8_t kVcc1 = 0x20, kAdtv1 = 0x23, kPowerOnCode = 25;
    static constexpr size_t kLogCap = 4096;

    Lp3972();
    void attachClock(const Clock* c) { clock_ = c; }
    void powerOnReset();
    const char* partName() const override { return "lp3972"; }
    void powerLost(uint64_t) override { powerOnReset(); }

    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool masterAck) override;
    void stop() override;

    // Test side.
    uint32_t appliedMv() const { return appliedMv_; }
    uint8_t reg(uint8_t r) const { return regs_[r]; }
    uint8_t pointer() const { return ptr_; }
    struct Applied {
        uint64_t ns;
        uint32_t mv;
    };
    const std::deque<Applied>& appliedLog() const { return log_; }
    uint64_t writesSeen = 0, applies = 0;
    std::function<void(uint32_t mv)> onApplied;  // after each GO, with the new core voltage

private:
    uint8_t regs_[256] = {};
    uint8_t ptr_ = 0;
    bool first_ = false;  // the next written byte is the register pointer
    uint32_t appliedMv_ = 0;
    const Clock* clock_ = nullptr;
    std::deque<Applied> log_;
};

}  // namespace sim
