// DRAM controller (physical 0xB0000000, 4 KB window): plain storage of 32-bit registers with
// an ordered write log, which is what the frequency change and deep idle are checked
// against, and the one command the power code relies on:
//   0x120: bit 6 puts DRAM into self-refresh, bit 2 or 3 brings it back (decision: the
//   three command bits execute on the write and read back 0, so the read-modify-writes of
//   deep idle do not repeat a command; the write log keeps them as written). While self-refresh is on (Board::dramSelfRefresh
//   bit 1) a DRAM access or a platform call is a guest error.
// Accesses other than 32 bits are guest errors. Left out: timing, refresh, the PHY.
// Reset: every register 0, DRAM awake.
// Interface: one register window, no interrupt lines.
#pragma once
#include "sim/device.h"

namespace sim {

class Dmcu : public Device {
public:
    static constexpr uint32_t kBase = 0xB0000000;
    static constexpr uint32_t kCommand = 0x120;
    Dmcu() : Device("dmcu", kBase, 0x1000) { enableWriteLog(); }
    void reset() override;
    bool selfRefresh() const { return sr_; }
    uint64_t selfRefreshEntries = 0;

protected:
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, uint32_t value, unsigned size) override;

private:
    bool sr_ = false;
};

}  // namespace sim
