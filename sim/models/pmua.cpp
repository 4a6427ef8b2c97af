#include "sim/models/pmua.h"

namespace sim {

Pmua::Pmua() : Device("pmua", kBase, 0x400) { enableWriteLog(); }

void Pmua::reset() { Device::reset(); }

}  // namespace sim
