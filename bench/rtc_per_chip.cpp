// bench-rtc-<chip>: what the image's RTC chip driver costs on the simulated board, per call:
// bytes on the I2C bus (START address bytes, bytes written and read), status polls of the
// I2C unit, CPU register accesses and virtual time. Prints counts only.
#include <cstdio>

#include "harness/boot.h"
#include "sim/chips/rtc_chips.h"
#include "sim/models/i2c.h"
#include "sim/models/population.h"
#include "time/rtc.h"
#include "time/rtc_chip.h"

namespace {

struct Sample {
    uint64_t busBytes, polls, accesses, ns;
};

// Reads each counter before and after f and returns the differences, so earlier work, the boot
// included, stays out of the figure. f has to stay on the present board: the references and the
// unit pointer are taken once and used again after it.
template <class F>
Sample measure(F f) {
    sim::Board& b = sim::board();
    auto* unit = static_cast<sim::I2cUnit*>(b.deviceAt(sim::I2cUnit::kGeneralBase));
    sim::I2cBus& bus = sim::machine().part<sim::I2cBuses>()->general;
    // A START counts as one byte, its address: a START with one byte written, then a second START
    // with seven bytes read, gives 1 + 1 + 1 + 7 = 10.
    const uint64_t y0 = bus.bytesWritten + bus.bytesRead + bus.starts, p0 = unit->statusPolls;
    const uint64_t a0 = b.busReads + b.busWrites, t0 = b.clock.now();
    f();
    return {bus.bytesWritten + bus.bytesRead + bus.starts - y0, unit->statusPolls - p0, b.busReads + b.busWrites - a0,
            b.clock.now() - t0};
}

void print(const char* chip, const char* what, const Sample& s) {
    std::printf("  %-8s %-36s %5llu bus bytes %7llu polls %8llu accesses %12llu ns\n", chip, what,
                static_cast<unsigned long long>(s.busBytes), static_cast<unsigned long long>(s.polls),
                static_cast<unsigned long long>(s.accesses), static_cast<unsigned long long>(s.ns));
}

}  // namespace

int main() {
    const sim::BootResult r = sim::boot();
    if (!r.completed) {
        std::printf("boot failed: %s\n", r.reason.c_str());
        return 1;
    }
    const sim::RtcChipType& chip = sim::boardRtcChip();
    sim::Machine& m = sim::machine();
    chip.setTime(m, sim::RtcTime{2026, 12, 26, 10, 0, 0});
    std::printf("bench-rtc-%s: one call each\n", chip.name);
    SYSTEMTIME st{2026, 12, 6, 26, 10, 0, 0, 0};
    // Gathers the results of the three calls expected to succeed; one FALSE clears it for good.
    BOOL ok = TRUE;
    print(chip.name, "OEMGetRTCTime", measure([&] { ok &= OEMGetRTCTime(&st); }));
    print(chip.name, "OEMSetRTCTime", measure([&] { ok &= OEMSetRTCTime(&st); }));
    sim::I2cTarget* target = sim::boardRtcTarget(m);
    target->faults.unstableReads = 1;
    print(chip.name, "OEMGetRTCTime, one disturbed read", measure([&] { ok &= OEMGetRTCTime(&st); }));
    // Stays set to the end, so this row has to come last. Its result is dropped: a failure without
    // a chip must not turn the exit code to 1.
    target->faults.absent = true;
    print(chip.name, "OEMGetRTCTime, no chip", measure([&] { (void)OEMGetRTCTime(&st); }));
    if (!ok) {
        std::printf("  %s: a call failed\n", chip.name);
        return 1;
    }
    return 0;
}
