#include "sim/models/standard.h"

#include <memory>
#include <stdexcept>

#include "sim/models/apbc.h"
#include "sim/models/dma.h"
#include "sim/models/gpio.h"
#include "sim/models/i2c.h"
#include "sim/models/intc.h"
#include "sim/models/mfp.h"
#include "sim/models/ost.h"
#include "sim/models/pmua.h"
#include "sim/models/rtc.h"
#include "sim/models/sdh.h"
#include "sim/models/soc_basic.h"
#include "sim/models/uart.h"
#include "sim/models/usb.h"

namespace sim {

namespace {
std::unique_ptr<BoardParts> g_parts;

// APB clock unit numbers of the units below.
constexpr unsigned kApbcRtc = 10, kApbcTwsi = 11;
}  // namespace

BoardParts& boardParts() {
    if (!g_parts) throw std::logic_error("no board populated");
    return *g_parts;
}

void populateBoard(Board& b) {
    g_parts = std::make_unique<BoardParts>();
    BoardParts& parts = *g_parts;
    parts.i2c.attach(parts.rtcChip);
    parts.rtcChip.attachClock(&b.clock);

    b.add<CpuInterface>(b.config().chipId);
    b.add<PlainBlock>("pmum", PMUM_PA, 0x2000);
    b.add<Pmua>();
    Apbc& apbc = b.add<Apbc>();
    b.add<PlainBlock>("lcd", LCD_PA, 0x1000);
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
    b.add<Rtc>([&apbc] { return apbc.unitClocked(kApbcRtc); });
    b.add<I2cUnit>("i2c", I2cUnit::kGeneralBase, I2cUnit::kGeneralIrq, parts.i2c,
                   [&apbc] { return apbc.unitClocked(kApbcTwsi); });
    b.add<I2cUnit>("pwr_i2c", I2cUnit::kPowerBase, I2cUnit::kPowerIrq, parts.powerI2c);
}

}  // namespace sim
