// The platform's power manager as the runner plays it: after the boot a user-mode client
// releases the boot-time hold of the power-management library through the IPM IOCTL and
// the shared low-power readiness page, as a driver on the board would. What the idle kernel
// then did about power is counted from the log and the power-unit model.
#pragma once
#include <cstdint>

namespace sim {

struct PowerCounts {
    // Operating-point changes ("[IPM]: change OP from ...") since releaseBootHold, counted
    // as they are printed: the kernel's log keeps only its newest part on long runs.
    uint64_t opChanges = 0;
    uint64_t fcsRuns = 0;     // frequency-change sequences (self-refresh handshakes)
    uint64_t lowPowerIdles = 0;  // waits with the PMU's low-power level bits set
};

// Releases BootInitialize: its minimum operating point (command 5) and its readiness bits
// for every low-power mode the boot arguments allow (set in the page command 1 names).
// False when IPM is off or the IOCTL refused. From here on operating-point changes are
// counted.
bool releaseBootHold();
PowerCounts powerCounts();

// The power manager suspends the system: the pre-suspend notice (IOCTL_HAL_PRESUSPEND), then
// the kernel's power-off. Returns when the board has been woken and the kernel runs on, with
// the wake source the kernel asked for; a board that stays off ends the run inside
// (Stop::Kind::PowerOff).
uint32_t requestSuspend();

}  // namespace sim
