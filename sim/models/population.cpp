#include "sim/models/population.h"

#include "sim/models/apbc.h"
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
    b.add<Gpio>();
    b.add<Mfp>();
    Ost& ost = b.add<Ost>();
    apbc.gate(Ost::kApbcUnit, ost);
    // The watchdog's reset output drives the board's reset line.
    ost.onBoardReset = [&b] { b.machine().reset("reset by watchdog"); };
    b.add<Uart>("uart1", UART1_PA);
    b.add<Uart>("uart2", UART2_PA);
    b.add<Uart>("uart3", UART3_PA);
    b.add<Icu>();
    b.add<Dma>();
    b.add<Usb>();
    Sdh::addAll(b);
}

}  // namespace sim
