// Host backend of the HAL's banked-register moves (the suspend and resume twins): the CPU
// model keeps the banks of its modes.
#include "hal/hal.h"
#include "sim/board.h"

namespace hal {

uint32_t readBanked(Banked r) { return sim::board().cpu.banked(static_cast<unsigned>(r)); }
void writeBanked(Banked r, uint32_t v) { sim::board().cpu.setBanked(static_cast<unsigned>(r), v); }

}  // namespace hal
