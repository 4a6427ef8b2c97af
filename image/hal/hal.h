// The image's only way to the hardware: sized register reads and writes, read-modify-write,
// the one-instruction CPU operations, the fatal stop and guarded copies of caller buffers.
// The target backend (hal_target.h) is inline volatile accesses and inline assembly; the
// host backend (hal_host.h) forwards to the simulated board. Addresses are virtual once the
// MMU is on and physical before (start-up and resume paths), exactly as on the board.
#pragma once
#include <cstdint>

namespace hal {
using addr_t = uint32_t;

// CP15 register selector {op1, CRn, CRm, op2}, e.g. the control register is {0, 1, 0, 0}.
struct Cp {
    unsigned op1, crn, crm, op2;
};
}  // namespace hal

#if defined(QRB_HAL_TARGET)
#include "hal/hal_target.h"
#elif defined(QRB_HAL_HOST)
#include "hal/hal_host.h"
#else
#error "no HAL backend: build with QRB_HAL_TARGET (board) or QRB_HAL_HOST (simulated board)"
#endif

namespace hal {
// Read-modify-write: clear the bits of `clear`, then set those of `set`.
inline void modify32(addr_t a, uint32_t clear, uint32_t set) { write32(a, (read32(a) & ~clear) | set); }
inline void modify16(addr_t a, uint16_t clear, uint16_t set) {
    write16(a, static_cast<uint16_t>((read16(a) & ~clear) | set));
}
inline void modify8(addr_t a, uint8_t clear, uint8_t set) {
    write8(a, static_cast<uint8_t>((read8(a) & ~clear) | set));
}

// CPSR bits.
inline constexpr uint32_t CPSR_I = 0x80;
inline constexpr uint32_t CPSR_F = 0x40;
}  // namespace hal
