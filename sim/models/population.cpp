#include "sim/models/population.h"

#include <stdexcept>

#include "sim/chips/lp3972.h"
#include "sim/chips/nand_chip.h"
#include "sim/chips/pcf8563.h"
#include "sim/models/apbc.h"
#include "sim/models/cpu_interface.h"
#include "sim/models/dfc.h"
#include "sim/models/dma.h"
#include "sim/models/dmcu.h"
#include "sim/models/gpio.h"
#include "sim/models/i2c.h"
#include "sim/models/icu.h"
#include "sim/models/lcd.h"
#include "sim/models/mfp.h"
#include "sim/models/ost.h"
#include "sim/models/pmua.h"
#include "sim/models/pmum.h"
#include "sim/models/rtc.h"
#include "sim/models/sdh.h"
#include "sim/models/uart.h"
#include "sim/models/usb.h"
#include "sim/machine.h"

namespace sim {

void addLastingParts(Machine& m) {
    // The NAND chip behind the flash controller, of the configured type (none when empty).
    if (!m.part<NandChip>() && !m.config().nandChip.empty()) {
        const NandType* t = findNandType(m.config().nandChip);
        if (!t) throw std::invalid_argument("no NAND chip type '" + m.config().nandChip + "'");
        m.addPart<NandChip>(*t);
    }
    if (m.part<I2cBuses>()) return;
    I2cBuses& buses = m.addPart<I2cBuses>();
    Pcf8563& rtc = m.addPart<Pcf8563>();
    rtc.attachClock(&m.clock);
    buses.general.attach(rtc);
    Lp3972& pmic = m.addPart<Lp3972>();
    pmic.attachClock(&m.clock);
    buses.power.attach(pmic);
}

void populateBoard(Board& b) {
    addLastingParts(b.machine());
    I2cBuses& buses = *b.machine().part<I2cBuses>();

    b.add<CpuInterface>(b.config().chipId);
    b.add<Pmum>();
    // The PMUA's voltage check reads the core supply the PMIC applies.
    Lp3972* pmic = b.machine().part<Lp3972>();
    Pmua& pmua = b.add<Pmua>();
    pmua.appliedCoreMv = [pmic] { return pmic->appliedMv(); };
    // And the other way: a new core voltage must still carry the clock the core runs at.
    // The PMIC outlives this board; it reaches the PMUA of whichever board is there.
    Machine& machine = b.machine();
    pmic->onApplied = [&machine](uint32_t mv) {
        if (!machine.hasBoard()) return;
        if (Pmua* p = machine.board().find<Pmua>()) p->supplyChanged(mv);
    };
    Apbc& apbc = b.add<Apbc>();
    b.add<Lcd>();
    b.add<Dmcu>();
    Gpio& gpio = b.add<Gpio>();
    b.add<Mfp>().onPadWrite = [&gpio](uint32_t off, uint32_t value) { gpio.padChanged(off, value); };
    Ost& ost = b.add<Ost>();
    apbc.gate(Ost::kApbcUnit, ost);
    // The watchdog's reset output drives the board's reset line.
    ost.onBoardReset = [&b] { b.machine().reset("reset by watchdog"); };
    apbc.gate(Uart::kApbcUnit1, b.add<Uart>("uart1", UART1_PA));
    apbc.gate(Uart::kApbcUnit2, b.add<Uart>("uart2", UART2_PA));
    apbc.gate(Uart::kApbcUnit3, b.add<Uart>("uart3", UART3_PA));
    b.add<Icu>();
    b.add<Dma>();
    b.add<Usb>();
    Sdh::addAll(b);
    apbc.gate(Rtc::kApbcUnit, b.add<Rtc>());
    apbc.gate(I2cUnit::kApbcUnit,
              b.add<I2cUnit>("i2c", I2cUnit::kGeneralBase, I2cUnit::kGeneralIrq, buses.general));
    b.add<I2cUnit>("pwr_i2c", I2cUnit::kPowerBase, I2cUnit::kPowerIrq, buses.power);
    // The flash controller and the machine's NAND chip, whose programs and erases tick the
    // machine's power-cut countdown.
    Machine& m = b.machine();
    NandChip* nand = m.part<NandChip>();
    if (nand) nand->cutNow = [&m] { return m.powerCut.tick(); };
    b.add<Dfc>().attachChip(nand);
}

}  // namespace sim
