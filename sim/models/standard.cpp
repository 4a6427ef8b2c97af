#include "sim/models/standard.h"

#include "sim/models/gpio.h"
#include "sim/models/soc_basic.h"

namespace sim {

void populateBoard(Board& b) {
    b.add<CpuInterface>(b.config().chipId);
    b.add<PlainBlock>("pmum", PMUM_PA, 0x2000);
    b.add<PlainBlock>("pmua", PMUA_PA, 0x400);
    b.add<PlainBlock>("apbc", APBC_PA, 0x1000);
    b.add<PlainBlock>("lcd", LCD_PA, 0x1000);
    b.add<Gpio>();
}

}  // namespace sim
