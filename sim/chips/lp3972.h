// LP3972 power-management IC on the SoC's power I2C bus, 7-bit address 0x34. One of the
// machine's lasting parts: it keeps its registers across cold boots and suspend (the board
// stays supplied through it); a loss of the supply returns it to its power-on values.
//
// Registers: 256 bytes, plain storage, except
//   0x20 VCC1: writing bit 0 (GO) starts the core supply towards the code programmed in
//        0x23 (ADTV1); the bit reads back 0.
//   0x23 ADTV1: the core-voltage code, 6 bits (bits 7-6 read 0); code n stands for
//        725 + 25 n mV, codes above 43 for 1800 mV (the top of the range).
//   0x29 SRAM-voltage code, 0x10/0x12 supply enables, 0x39 supply selection: stored only.
// Transactions: the first byte after a START with write sets the register pointer; every
// further byte written or read uses the pointer and moves it on (wrapping at 0xFF). The
// pointer is kept across STOP and repeated START.
// Core supply timing (the buck's dynamic voltage scaling, figures of this class of PMIC):
// from the GO byte's acknowledge the output slews at kSlewMvPerUs (10 mV/us) and then
// needs kSettleNs (20 us) to be within regulation, so a step of d mV has settled after
// d / 10 us + 20 us (1225 -> 1450 mV, the largest step between operating points: 42.5 us;
// 725 -> 1800 mV: 127.5 us). Until then the supply the core can count on (appliedMv) is
// the lower of the old and the new level: a rise counts only once it has settled, a fall
// at once. What the image waits: the GO byte is the last byte of a write through the SoC
// I2C library, whose transmit-empty wait returns no earlier than 150 us after the byte
// started (standard mode; 149 us as the timer library counts), some 59 us after its
// acknowledge, and the frequency change
// that follows a raise comes after that; so every raise between operating points has
// settled before the core clock goes up. A raise of more than about 390 mV (only the
// monitor word asks for one) is still settling when the call returns; nothing raises the
// clock after it. In fast mode the library's wait would leave only some 17 us after the
// acknowledge: the power unit runs in standard mode.
// The supply the core can count on is what the PMUA model's voltage check reads; every GO
// is logged with its virtual time and new level (the last kLogCap) and handed to onApplied,
// through which the PMUA checks that the core's current clock still has the supply it
// needs (a voltage lowered before the frequency is a guest error there).
// Knobs (I2cTarget::faults, handled by the bus): absent, nakData, unstableReads.
// Left out: the other regulators' outputs, events and interrupts, the ramp-rate setting,
// the charger.
// Power-on (decision): all registers 0 except ADTV1 = 25 and the core supply settled at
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
    static constexpr uint32_t kSlewMvPerUs = 10;
    static constexpr uint64_t kSettleNs = 20000;
    // Time from GO until a step from `fromMv` to `toMv` is within regulation.
    static constexpr uint64_t settleNs(uint32_t fromMv, uint32_t toMv) {
        const uint32_t d = fromMv > toMv ? fromMv - toMv : toMv - fromMv;
        return uint64_t(d) * 1000 / kSlewMvPerUs + kSettleNs;
    }

    Lp3972();
    void attachClock(const Clock* c) { clock_ = c; }
    void powerOnReset();
    const char* partName() const override { return "lp3972"; }
    void powerLost(uint64_t) override { powerOnReset(); }

    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read(bool masterAck) override;
    void stop() override;

    // The core supply: what it can count on now (a rise only once settled), where it goes,
    // and when it gets there.
    uint32_t appliedMv() const;
    uint32_t targetMv() const { return toMv_; }
    uint64_t settledAtNs() const { return settledNs_; }

    // Test side.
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
    uint32_t fromMv_ = 0, toMv_ = 0;  // the last step of the core supply
    uint64_t settledNs_ = 0;          // when it is within regulation
    const Clock* clock_ = nullptr;
    std::deque<Applied> log_;
};

}  // namespace sim
