// Main power unit (PMUM, physical 0xD4050000, 8 KB): the frequency-change control word, the
// second PLL, the watchdog's clock and reset routing, the application processor's low-power
// and wake-up control.
//
// Registers: the named ones of the SoC's PMU description (0x00 and 0x04, read by the TLB
// locks, 0x08 fccr, 0x0C pocr, 0x10 posr,
// 0x14 succr, 0x1C ohcr, 0x30 gpcr, 0x34 pll2cr, 0x38 sccr, 0x50-0x58 PLL1, 0x60-0x68 PLL2,
// 0x80 ts, 0x200 wdtpcr, 0x1000 apcr, 0x1004 apsr, 0x1020 aprr, 0x1024 acgr, 0x1028 arsr,
// 0x1048 awucrs, 0x104C awucrm, 0x1050 asysdr, 0x1054 sspdr), in the register table. Any
// other offset, an access other than 32 bits or a write to a read-only register is a guest
// error. All are plain storage, every write in the write log, except:
//   0x08 fccr: bits 31-29 select the core's PLL at the next core frequency change of the
//        PMUA (read there).
//   0x10 posr (read-only): reports PLL2 the way the OS-timer library reads it back: bits
//        22-14 the feedback divider, bits 27-23 the post-divider code (1: divide by 3,
//        4: divide by 6).
//   PLL2 (decision, from the values the frequency-change table programs): pll2cr bit 8
//        switches it on; its output is 26 MHz x pll2cr bits 18-10 / 3, halved when pll2_reg1
//        bit 20 is set (the 400 MHz point: 92 x 26 / 6 = 398.7 MHz; 800: 797.3; 1066: 1066;
//        1200: 1196 MHz). A write to pll2cr, pll2_reg1, pll2_reg2 or pll2_ssc while the core
//        runs from PLL2 is a guest error (the PLL would change under the core).
//   0x200 wdtpcr: the watchdog's clock/reset register, in the layout of the APB clock unit
//        (bit 0 bus clock, bit 1 functional clock, bit 2 held in reset). It gates the
//        OS-timer model's watchdog (kWatchdogLine, gate()).
//   0x1020 aprr bit 4 (WDTR): routes the watchdog's reset output to the chip's reset.
//        watchdogReset() is that output: with the bit set onChipReset runs (the board's
//        reset line; with none installed the run ends with Stop(Halt, "board reset by the
//        watchdog")); with it clear the reset goes nowhere (watchdogResetsDropped).
//   Wake events (decision; the SoC names the awucrm bits, the image's wake-source table
//        follows them): each interrupt line that can wake the core has an event bit in
//        awucrm/awucrs and belongs to a wake port, which has a port bit in awucrm and a
//        disable bit in apcr:
//          OS timers 0-2 (lines 13-15): events 8-10, port 4 (awucrm bit 4, apcr bit 18);
//          RTC (lines 5, 6): event 17, port 4; watchdog (line 35): event 18, port 4;
//          GPIO (line 49): event 21, port 3 (awucrm bit 3, apcr bit 20);
//          SD hosts (lines 39, 40): events 23, 22, port 6 (awucrm bit 6, apcr bit 16).
//        A wake event is enabled while its event bit and its port bit are set in awucrm and
//        its port's disable bit is clear in apcr.
//   Low-power waits: a wait for interrupt with apcr bit 31 set (a PMU-managed mode: the
//        idle step's levels 1-3) ends only at an enabled wake event whose line is high. A
//        line that is not an enabled wake leaves the core asleep: time runs on from event to
//        event until an enabled one comes (an event after which no line is high at all ends
//        the wait, as any wait ends at an event: the harness ends its runs so); with no wake
//        event enabled at all such a wait ends the run as a hang. A wait with bit 31 clear
//        (plain wait for interrupt) ends at any pending interrupt (sim/models/icu.h).
//   0x1048 awucrs (read-only): the wake events whose lines were high at the last wake from a
//        wait for interrupt, with their port bits (enabled or not). Tests can latch other
//        causes with latchWake().
// Left out: the PLL1 and clock gating effects, the CP side, the other reset sources.
// Reset: every register 0 (the watchdog unclocked, its reset not routed, no wake enabled).
// Interface: one register window of 8 KB, no interrupt lines.
#pragma once
#include <functional>

#include "sim/device.h"

namespace sim {

class Pmua;

class Pmum : public Device, public ClockController {
public:
    static constexpr uint32_t kBase = 0xD4050000;
    enum : uint32_t {
        FCCR = 0x08, POSR = 0x10, PLL2CR = 0x34, PLL2_REG1 = 0x60, PLL2_REG2 = 0x64, PLL2_SSC = 0x68,
        WDTPCR = 0x200, APCR = 0x1000, APRR = 0x1020, AWUCRS = 0x1048, AWUCRM = 0x104C,
    };
    static constexpr uint32_t kApcrLowPower = 0x80000000, kAprrWatchdogReset = 0x10;
    static constexpr ClockLine kWatchdogLine = {WDTPCR, 0x1 | 0x4, 0x2 | 0x4, 0x4, 0x4};
    Pmum();
    void reset() override;
    // The application power unit, whose core clock the PLL2 check watches.
    void connect(const Pmua& p) { pmua_ = &p; }

    bool pll2On() const { return (regs_[PLL2CR / 4] & 0x100) != 0; }
    uint64_t pll2Hz() const;
    void latchWake(uint32_t causes) { regs_[AWUCRS / 4] = causes; }
    // Test side: posr reports this value instead of PLL2's state until the next reset.
    void reportPll2(uint32_t posr) { posrOverride_ = posr, hasOverride_ = true; }
    // The wake events (awucrs bits, with their ports) of `lines`, and those of them enabled.
    static uint32_t wakeEvents(uint64_t lines);
    uint32_t enabledWakes(uint64_t lines) const;
    bool lowPowerMode() const { return (regs_[APCR / 4] & kApcrLowPower) != 0; }

    // The watchdog's reset output.
    void watchdogReset();
    std::function<void()> onChipReset;

    uint64_t wakesLatched = 0;
    uint64_t lowPowerWaits = 0;  // waits for interrupt with a PMU-managed level (apcr bit 31) set
    uint64_t wakesRefused = 0;   // events in such a wait that did not wake the core
    uint64_t chipResets = 0, watchdogResetsDropped = 0;

protected:
    uint32_t onRead(const Access& a) override;
    void onWrite(const Access& a) override;
    void poked(uint32_t off, uint32_t old, uint32_t now) override { clockWritten(off, old, now); }
    uint32_t clockRegister(uint32_t off) const override { return peek(off); }

private:
    void onWakeLines(uint64_t lines);
    const Pmua* pmua_ = nullptr;
    uint32_t posrOverride_ = 0;
    bool hasOverride_ = false;
};

}  // namespace sim
