#include "sim/models/population.h"

#include <stdexcept>

#include "sim/chips/nand_chip.h"
#include "sim/machine.h"
#include "sim/models/apbc.h"
#include "sim/models/dfc.h"
#include "sim/models/dma.h"
#include "sim/models/gpio.h"
#include "sim/models/icu.h"
#include "sim/models/mfp.h"
#include "sim/models/ost.h"
#include "sim/models/pmua.h"
#include "sim/models/sdh.h"
#include "sim/models/cpu_interface.h"
#include "sim/models/uart.h"
#include "sim/models/usb.h"
#include "sim/machine.h"

namespace sim {

void populateBoard(Board& b) {
    b.add<CpuInterface>(b.config().chipId);
    b.add<PlainBlock>("pmum", 0xD4050000, 0x2000);  // main power unit
    b.add<Pmua>();
    Apbc& apbc = b.add<Apbc>();
    b.add<PlainBlock>("lcd", 0xD420B000, 0x1000);  // display controller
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
    // The NAND chip is a lasting part of the machine: the one it has, or a new chip of the
    // configured type. Its programs and erases tick the machine's power-cut countdown.
    Machine& m = b.machine();
    NandChip* nand = m.part<NandChip>();
    if (!nand && !b.config().nandChip.empty()) {
        const NandType* t = findNandType(b.config().nandChip);
        if (!t) throw std::invalid_argument("no NAND chip type '" + b.config().nandChip + "'");
        nand = &m.addPart<NandChip>(*t);
    }
    if (nand) nand->cutNow = [&m] { return m.powerCut.tick(); };
    b.add<Dfc>().attachChip(nand);
}

}  // namespace sim
