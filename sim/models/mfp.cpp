/*
 * Sets up the pad registers as storage with a write log.
 */
#include "sim/models/mfp.h"

namespace sim {

Mfp::Mfp() : Device("mfp", kBase, kPads * 4) { enableWriteLog(); }

void Mfp::reset() { Device::reset(); }

}  // namespace sim
