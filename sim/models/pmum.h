// Main power unit (PMUM, physical 0xD4050000, 8 KB): the frequency-change control word, the
// second PLL, the application processor's low-power and wake-up control.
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
//   0x1048 awucrs (read-only): the wake-up causes latched at the last wake from a wait for
//        interrupt (decision; the wake events of the rows are not named): a pending OS-timer
//        line (13-15) gives bit 4, the GPIO line (49) bit 3, the RTC lines (5, 6) bit 21.
//        Tests can latch other causes with latchWake().
// Left out: the PLL1 and clock gating effects, the CP side, the watchdog reset path.
// Reset: every register 0.
// Interface: one register window of 8 KB, no interrupt lines.
#pragma once
#include "sim/device.h"

namespace sim {

class Pmum : public Device {
public:
    static constexpr uint32_t kBase = 0xD4050000;
    enum : uint32_t {
        FCCR = 0x08, POSR = 0x10, PLL2CR = 0x34, PLL2_REG1 = 0x60, PLL2_REG2 = 0x64, PLL2_SSC = 0x68,
        APCR = 0x1000, AWUCRS = 0x1048, AWUCRM = 0x104C,
    };
    Pmum();
    void reset() override;

    bool pll2On() const { return (regs_[PLL2CR / 4] & 0x100) != 0; }
    uint64_t pll2Hz() const;
    void latchWake(uint32_t causes) { regs_[AWUCRS / 4] = causes; }
    // Test side: posr reports this value instead of PLL2's state until the next reset.
    void reportPll2(uint32_t posr) { posrOverride_ = posr, hasOverride_ = true; }
    uint64_t wakesLatched = 0;
    uint64_t lowPowerWaits = 0;  // waits for interrupt with a PMU-managed level (apcr bit 31) set

protected:
    uint32_t onRead(const Access& a) override;
    void onWrite(const Access& a) override;

private:
    void onWakeLines(uint64_t lines);
    uint32_t posrOverride_ = 0;
    bool hasOverride_ = false;
};

}  // namespace sim
