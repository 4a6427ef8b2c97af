// Board logic (CPLD, physical 0x8FF00000, a 1 MB window of 16-bit registers): the part of the
// board that stays powered while the SoC is off for suspend. It holds the wake-enable
// latch, watches the board's three wake inputs while the SoC is off and switches the SoC's
// supply off and on again; and it is board I/O: output latches, five GPIOs and the level of
// four PWM-like outputs. It is a lasting part of the machine (BoardLogic): a power-off, a
// cold boot and the watchdog's reset leave its registers alone; a loss of the supply
// returns them to 0. The SoC's boards reach it through a window model (CpldWindow).
//
// Registers (offsets in the window; 16-bit accesses only, anything else is a guest error, as
// is an offset not listed here):
//   0xE0008 wake enable, set: ones written set bits of the wake-enable latch;
//   0xE000A wake enable, clear: ones written clear them. (Decision: the board logic's
//           registers come in set/clear pairs, as its output registers do; the image writes
//           the complement of the mask to the clear register, then the mask to the set
//           register, which leaves the latch equal to the mask.) Both read the latch.
//           Bit 1 is GPIO 116, bit 2 the third wake line, bit 3 GPIO 50; the other bits are
//           stored and wake nothing.
//   0xF0008 power off: writing 1 switches the SoC's supply off at once (the write does not
//           complete on the SoC's side: its run ends there); other values are ignored; reads 0.
//   Board I/O registers at 0xF0000-0xF0016, set/clear pairs like the wake latch (a one
//   written to the set register sets that latch bit, to the clear register clears it; both
//   read the latch, except where noted):
//   0xF0000/0xF0002 output latch 1 (outputs 0-15, output n = bit n);
//   0xF0004/0xF0006 output latch 2 (outputs 32-47, output n = bit n - 32); outputs 36-39
//           are the PWM-like outputs: while its bit is set an output carries the PWM level,
//           while clear it is low;
//   0xF000C PWM level (read/write, not a pair): the duty of outputs 36-39 in 63rds (63 is
//           always on). Bits 6-15 are no level bits: a one written there is a guest error
//           and only bits 0-5 are kept;
//   0xF0010/0xF0012 GPIO direction set/clear (1 = the board logic drives the pin). The
//           board's five GPIOs are bits 0-4; bit 5 is one more output of the board logic
//           (what it drives is not modelled), bits 6-15 are stored. A read of 0xF0010
//           gives the GPIO states, not the latch: bits 0-4 each read the GPIO's level latch
//           bit where the board logic drives it, the level the board drives from outside
//           (driveGpio(), low until driven) where it does not; bits 5-15 read 0. 0xF0012
//           reads the direction latch;
//   0xF0014/0xF0016 GPIO level set/clear: the level a driven GPIO takes.
//   Offsets 0xF000A and 0xF000E are not registers.
// Power cycle (powerOff): DRAM keeps its content only in self-refresh, so a power-off while
//   it is not in self-refresh is a guest error (offWithoutSelfRefresh). The machine powers the SoC off (Machine::powerOff: every SoC model
//   at its reset values, DRAM, SRAM and the other lasting parts kept), then time passes with
//   the SoC off until an edge comes on a wake input whose bit is set in the latch; edges on
//   inputs whose bit is clear are counted and leave the board off. At the waking edge the SoC
//   gets its supply again and the boot loader runs (onPowerOn, the harness's loader
//   stand-in), which resumes the image or boots it cold and does not return. With no waking
//   edge before offLimitNs (the end of a run; 0: none) the board stays off to that time and
//   the run ends with Stop::Kind::PowerOff; with no limit and no edge to come it ends at
//   once. Edges are scheduled on the board logic itself (scheduleEdge), not on the clock:
//   the SoC's events go with its power. An edge whose time passes while the SoC runs wakes
//   nothing (the board logic watches the inputs only while the SoC is off).
// The I/O latches are kept across the SoC's power cycles (the board logic drives its outputs
//   while the SoC is off) and lost with the supply, as the wake latch is.
// Counters: powerOffs, wakes, maskedEdges (edges that left the board off), offNs (time off),
//   and a write log (offset, value as written, time) of the last kLogCap writes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/machine.h"

namespace sim {

class BoardLogic : public LastingPart {
public:
    static constexpr uint32_t kBase = 0x8FF00000;
    static constexpr uint32_t kWakeSet = 0xE0008, kWakeClear = 0xE000A, kPowerOff = 0xF0008;
    static constexpr uint32_t kOutSet = 0xF0000, kOutClear = 0xF0002, kOut2Set = 0xF0004, kOut2Clear = 0xF0006;
    static constexpr uint32_t kPwmLevel = 0xF000C, kGpioDirSet = 0xF0010, kGpioDirClear = 0xF0012;
    static constexpr uint32_t kGpioLevelSet = 0xF0014, kGpioLevelClear = 0xF0016;
    static constexpr uint16_t kGpioPins = 0x1F, kPwmLevelBits = 0x3F;
    static constexpr unsigned kPwmOutputFirst = 36, kPwmOutputLast = 39;
    enum class Input : unsigned { Gpio116 = 1, Line3 = 2, Gpio50 = 3 };  // latch bit numbers
    static const char* inputName(Input in);

    explicit BoardLogic(Machine& m) : machine_(m) {}
    const char* partName() const override { return "board logic"; }
    void powerLost(uint64_t) override;

    // The window's side.
    uint16_t read(uint32_t off, bool& known) const;
    bool write(uint32_t off, uint16_t value);  // false: no such register

    // Test and harness side.
    void scheduleEdge(Input in, uint64_t atNs);
    uint16_t wakeEnable() const { return wake_; }
    uint16_t latch(uint32_t off) const;  // what a read of that register gives
    // Outputs 0-15 and 32-47 (false for other numbers).
    bool output(unsigned n) const;
    uint16_t pwmLevel() const { return pwmLevel_; }
    // What a PWM-like output (36-39) carries, in percent of the time high: 0 while its
    // output bit is clear.
    double pwmPercent(unsigned output) const;
    uint16_t gpioDirection() const { return gpioDir_; }
    uint16_t gpioLevel() const { return gpioLevel_; }
    uint16_t gpioStates() const;
    // The board drives the GPIOs of `mask` (bits 0-4) high or low from outside.
    void driveGpio(uint16_t mask, bool high);
    uint64_t offLimitNs = 0;
    std::function<void()> onPowerOn;
    struct Write {
        uint32_t off;
        uint16_t value;
        uint64_t ns;
    };
    static constexpr size_t kLogCap = 1024;
    const std::vector<Write>& writes() const { return log_; }
    void clearWriteLog() { log_.clear(); }
    std::vector<uint16_t> writesTo(uint32_t off) const;
    uint64_t powerOffs = 0, wakes = 0, maskedEdges = 0, offNs = 0, offWithoutSelfRefresh = 0;
    bool off() const { return off_; }
    Input lastWake = Input::Gpio116;

private:
    struct Edge {
        Input in;
        uint64_t ns;
    };
    [[noreturn]] void powerOff();
    void waitForWake();  // returns at the waking edge; throws when none comes
    Machine& machine_;
    uint16_t wake_ = 0;
    uint16_t out_ = 0, out2_ = 0, pwmLevel_ = 0, gpioDir_ = 0, gpioLevel_ = 0;
    uint16_t gpioInputs_ = 0;  // what the board drives onto the GPIO pins from outside
    std::vector<Edge> edges_;
    std::vector<Write> log_;
    bool off_ = false;
};

// The window the SoC's bus reaches the board logic through (made with each board).
class CpldWindow : public Device {
public:
    explicit CpldWindow(BoardLogic& logic) : Device("cpld", BoardLogic::kBase, 0x100000), logic_(logic) {}

protected:
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, uint32_t value, unsigned size) override;

private:
    BoardLogic& logic_;
};

}  // namespace sim
