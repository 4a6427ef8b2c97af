/*
 * Fills a board with the SoC's device models by handing each type, and its constructor arguments
 * where it has some, to the board.
 */
#include "sim/models/standard.h"

#include "sim/models/apbc.h"
#include "sim/models/dma.h"
#include "sim/models/dmcu.h"
#include "sim/models/gpio.h"
#include "sim/models/intc.h"
#include "sim/models/lcd.h"
#include "sim/models/mfp.h"
#include "sim/models/ost.h"
#include "sim/models/pmua.h"
#include "sim/models/pmum.h"
#include "sim/models/sdh.h"
#include "sim/models/soc_basic.h"
#include "sim/models/uart.h"
#include "sim/models/usb.h"

namespace sim {

void populateBoard(Board& b) {
    // The chip id is read from the board's configuration here, so that must be set before the
    // call.
    b.add<CpuInterface>(b.config().chipId);
    b.add<Pmum>();
    b.add<Pmua>();
    b.add<Apbc>();
    b.add<Lcd>();
    b.add<Dmcu>();
    b.add<Gpio>();
    b.add<Mfp>();
    b.add<Ost>();
    b.add<Uart>("uart1", UART1_PA);
    b.add<Uart>("uart2", UART2_PA);
    b.add<Uart>("uart3", UART3_PA);
    b.add<Icu>();
    b.add<Dma>();
    b.add<Usb>();
    Sdh::addAll(b);
}

}  // namespace sim
