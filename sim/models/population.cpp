#include "sim/models/population.h"

#include <stdexcept>

#include "sim/chips/eth_phy.h"
#include "sim/chips/lp3972.h"
#include "sim/chips/nand_chip.h"
#include "sim/chips/rtc_chips.h"
#include "sim/models/apbc.h"
#include "sim/models/cpld.h"
#include "sim/models/cpu_interface.h"
#include "sim/models/dfc.h"
#include "sim/models/dma.h"
#include "sim/models/dmcu.h"
#include "sim/models/gpio.h"
#include "sim/models/i2c.h"
#include "sim/models/icu.h"
#include "sim/models/lcd.h"
#include "sim/models/mfp.h"
#include "sim/models/mfu.h"
#include "sim/models/ost.h"
#include "sim/models/pmua.h"
#include "sim/models/pmum.h"
#include "sim/models/pwm.h"
#include "sim/models/rtc.h"
#include "sim/models/sdh.h"
#include "sim/models/trace_unit.h"
#include "sim/models/uart.h"
#include "sim/models/usb.h"
#include "sim/machine.h"
#include "sim/mmu.h"

namespace sim {

namespace {
// The NAND chip's power-cut hook: each program and erase ticks the machine's countdown.
struct TickPowerCut {
    Machine* m;
    bool operator()() const { return m->powerCut.tick(); }
};
constexpr unsigned kGpioApbcUnit = 2;                  // APB clock register 0x08
constexpr uint32_t kDmaClock = 0x64, kUsbClock = 0x5C;  // in the PMUA
}  // namespace

void addLastingParts(Machine& m) {
    // The NAND chip behind the flash controller, of the configured type (none when empty).
    if (!m.part<NandChip>() && !m.config().nandChip.empty()) {
        const NandType* t = findNandType(m.config().nandChip);
        if (!t) throw std::invalid_argument("no NAND chip type '" + m.config().nandChip + "'");
        m.addPart<NandChip>(*t);
    }
    if (!m.part<BoardLogic>()) m.addPart<BoardLogic>(m);
    // The Ethernet PHY on the controller's management interface.
    if (!m.part<EthPhy>()) m.addPart<EthPhy>();
    if (m.part<I2cBuses>()) return;
    I2cBuses& buses = m.addPart<I2cBuses>();
    // The RTC chip of this image's board.
    boardRtcChip().add(m, buses.general);
    Lp3972& pmic = m.addPart<Lp3972>();
    pmic.attachClock(&m.clock);
    buses.power.attach(pmic);
}

bool cutWiredToMachine(const NandChip& chip, const Machine& m) {
    const TickPowerCut* t = chip.cutNow.target<TickPowerCut>();
    return t && t->m == &m;
}

void populateBoard(Board& b) {
    addLastingParts(b.machine());
    I2cBuses& buses = *b.machine().part<I2cBuses>();

    b.add<CpuInterface>(b.config().chipId);
    // The MMU coming on (a resume) maps what the kernel's translation table says.
    b.cpu.onMmuEnable = [&b] { walkTranslationTable(b); };
    // The board logic, and the SoC blocks the suspend path saves and restores that have no
    // behaviour of their own here: the SRAM controller (SQU), the static memory controller,
    // the one-wire unit and the JTAG semaphores are plain storage.
    b.add<CpldWindow>(*b.machine().part<BoardLogic>());
    b.add<PlainBlock>("squ", 0xD42A0000, 0x1000);
    b.add<PlainBlock>("smc", 0xD4283800, 0x200);
    b.add<PlainBlock>("onewire", 0xD4011800, 0x100);
    b.add<PlainBlock>("jtag_sem", 0xD4013100, 0x100);
    // The core's debug and trace unit answers its coprocessor-14 transfers.
    b.cpu.cp14 = &b.add<TraceUnit>();
    Pmum& pmum = b.add<Pmum>();
    // The PMUA's voltage check reads the core supply the PMIC applies.
    Lp3972* pmic = b.machine().part<Lp3972>();
    Pmua& pmua = b.add<Pmua>();
    pmua.connect(pmum);
    pmum.connect(pmua);
    pmua.appliedCoreMv = [pmic] { return pmic->appliedMv(); };
    // And the other way: a new core voltage must still carry the clock the core runs at.
    // The PMIC outlives this board; it reaches the PMUA of whichever board is there.
    Machine& machine = b.machine();
    pmic->onApplied = [&machine](uint32_t mv) {
        if (!machine.hasBoard()) return;
        if (Pmua* p = machine.board().find<Pmua>()) p->supplyChanged(mv);
    };
    Apbc& apbc = b.add<Apbc>();
    // Every unit with a clock/reset register is gated by it: APB units by their register in
    // the APB clock unit, AXI units by theirs in the PMUA (the DMA and USB rows: reset bits
    // 0x1 / 0x3, enables 0x8 / 0x18), the watchdog by the PMUM's wdtpcr. The power I2C unit
    // has no clock register of its own here; the interrupt controller, the pads, the power
    // units and the DRAM controller always run.
    pmua.gate(Lcd::kClockLine, b.add<Lcd>());
    b.add<Dmcu>();
    Gpio& gpio = b.add<Gpio>();
    apbc.gate(kGpioApbcUnit, gpio);
    b.add<Mfp>().onPadWrite = [&gpio](uint32_t off, uint32_t value) { gpio.padChanged(off, value); };
    Ost& ost = b.add<Ost>();
    apbc.gate(Ost::kApbcUnit, ost);
    pmum.gate(Pmum::kWatchdogLine, ost.watchdog());
    // The watchdog's reset output goes through the PMUM's reset routing to the board's reset
    // line.
    ost.onBoardReset = [&pmum] { pmum.watchdogReset(); };
    pmum.onChipReset = [&b] { b.machine().reset("reset by watchdog"); };
    apbc.gate(Uart::kApbcUnit1, b.add<Uart>("uart1", UART1_PA));
    apbc.gate(Uart::kApbcUnit2, b.add<Uart>("uart2", UART2_PA));
    apbc.gate(Uart::kApbcUnit3, b.add<Uart>("uart3", UART3_PA));
    b.add<Icu>();
    pmua.gate(Pmua::axiLine(kDmaClock, 0x1, 0x8), b.add<Dma>());
    pmua.gate(Pmua::axiLine(kUsbClock, 0x3, 0x18), b.add<Usb>());
    Sdh::addAll(b, pmua);
    apbc.gate(Rtc::kApbcUnit, b.add<Rtc>());
    for (unsigned n = 1; n <= Pwm::kUnits; ++n) apbc.gate(Pwm::apbcUnit(n), b.add<Pwm>(n));
    apbc.gate(I2cUnit::kApbcUnit,
              b.add<I2cUnit>("i2c", I2cUnit::kGeneralBase, I2cUnit::kGeneralIrq, buses.general));
    b.add<I2cUnit>("pwr_i2c", I2cUnit::kPowerBase, I2cUnit::kPowerIrq, buses.power);
    // The flash controller and the machine's NAND chip, whose programs and erases tick the
    // machine's power-cut countdown.
    Machine& m = b.machine();
    NandChip* nand = m.part<NandChip>();
    if (nand) nand->cutNow = TickPowerCut{&m};
    Dfc& dfc = b.add<Dfc>();
    dfc.attachChip(nand);
    pmua.gate(Dfc::kClockLine, dfc);
    // The Ethernet controller, its clock in the PMUA, and the board's PHY behind it.
    Mfu& mfu = b.add<Mfu>();
    mfu.attachPhy(m.part<EthPhy>());
    pmua.gate(Mfu::kClockLine, mfu);
}

}  // namespace sim
