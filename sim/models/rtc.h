// SoC real-time clock (physical 0xD4010000, 0x28 bytes): a free-running 32-bit seconds
// counter with one alarm.
//
// Registers (a register table: 32-bit accesses only; other sizes and offsets, and ones
// written to reserved bits, are guest errors):
//   0x00 counter: advances by one every virtual second from the moment it was last written
//        (a write restarts the second), wraps at 32 bits; read/write.
//   0x04 alarm value (read/write).
//   0x08 status and control: bit 0 alarm detected and bit 1 one-second tick detected, both
//        cleared by writing one; bit 2 alarm enable and bit 3 tick-interrupt enable, stored;
//        bits 4-31 reserved.
//   0x0C trim and 0x10-0x24: stored only (the image clears them and keeps a copy of the
//        counter at 0x14).
// Rules:
// - Alarm: while bit 2 is set, the counter stepping onto the alarm value sets bit 0. A value
//   equal to the counter at the moment it is armed matches only after a wrap. Settled so:
//   with bit 2 clear a match goes unrecorded.
// - Bit 1 sets at every step of the counter.
// - Interrupt line: source 6 high while bit 0 and bit 2 are both set (a level: it stays high
//   until bit 0 is written with one or the alarm is disabled).
// Clock and reset: the unit sits behind the APB clock unit (its register at +0x28, unit 10).
//   The counter keeps counting from the 32 kHz clock whatever the APB clock does; while the
//   unit's bus clock is off or it is held in reset accesses are ignored, and a reset pulse
//   returns every register, the counter included, to 0.
// Left out: the tick interrupt (source 5; bit 3 is stored only), trimming, the day/year
//   counters some relatives of this unit have.
// Reset: every register 0, the counter at 0 and counting.
#pragma once
#include <cstdint>

#include "sim/device.h"

namespace sim {

class Rtc : public Device {
public:
    static constexpr uint32_t kBase = 0xD4010000;
    static constexpr unsigned kIrqAlarm = 6;
    static constexpr unsigned kApbcUnit = 10;  // APB clock register 0x28
    enum : uint32_t { COUNTER = 0x00, ALARM = 0x04, STATUS = 0x08 };
    enum : uint32_t { AL = 0x1, HZ = 0x2, ALE = 0x4, HZE = 0x8 };

    Rtc();
    ~Rtc() override;
    void reset() override;

    // Test side.
    uint32_t counter() const;
    uint32_t status() const;
    uint32_t alarm() const { return regs_[ALARM / 4]; }
    uint64_t alarmsDetected = 0;

protected:
    uint32_t onRead(const Access& a) override;
    void onWrite(const Access& a) override;

private:
    uint64_t steps() const;  // counter steps since the counter was written
    void schedule();
    void match();
    void updateIrq();

    uint32_t origin_ = 0;       // counter value written at originNs_
    uint64_t originNs_ = 0;
    bool hzPending_ = false;    // a step seen before the counter was last written
    uint64_t hzClearedAt_ = 0;  // steps() when bit 1 was last cleared
    uint64_t event_ = 0;
};

}  // namespace sim
