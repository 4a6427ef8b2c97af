// Cost of reading and setting the time on the simulated board: register accesses, I2C unit
// status polls, bytes on the I2C bus and virtual time per call. Prints counts only.
// The general I2C unit runs in standard mode: 100 us for an address byte with its START,
// 90 us for a data byte, 10 us for a STOP (sim/models/i2c.h), so the virtual time is
// mostly bus time, and the board master's status polls, about 1 us apart, come to some
// 100 per byte.
#include <cstdio>

#include "drivers/i2c_master.h"
#include "nkservices.h"
#include "harness/boot.h"
#include "sim/models/i2c.h"
#include "sim/chips/pcf8563.h"
#include "sim/models/population.h"
#include "time/rtc.h"
#include "time/rtc_chip.h"

namespace {

struct Sample {
    uint64_t accesses, polls, busBytes, ns;
};

template <class F>
Sample measure(F f) {
    sim::Board& b = sim::board();
    auto* unit = static_cast<sim::I2cUnit*>(b.deviceAt(sim::I2cUnit::kGeneralBase));
    sim::I2cBus& bus = sim::machine().part<sim::I2cBuses>()->general;
    const uint64_t a0 = b.busReads + b.busWrites, p0 = unit->statusPolls;
    const uint64_t y0 = bus.bytesWritten + bus.bytesRead + bus.starts, t0 = b.clock.now();
    f();
    return {b.busReads + b.busWrites - a0, unit->statusPolls - p0, bus.bytesWritten + bus.bytesRead + bus.starts - y0,
            b.clock.now() - t0};
}

void print(const char* what, const Sample& s) {
    std::printf("%-40s %8llu accesses %7llu polls %5llu bus bytes %12llu ns\n", what,
                static_cast<unsigned long long>(s.accesses), static_cast<unsigned long long>(s.polls),
                static_cast<unsigned long long>(s.busBytes), static_cast<unsigned long long>(s.ns));
}

}  // namespace

int main() {
    sim::BootResult r = sim::boot();
    if (!r.completed) {
        std::printf("boot failed: %s\n", r.reason.c_str());
        return 1;
    }
    sim::Pcf8563& chip = *sim::machine().part<sim::Pcf8563>();
    chip.setTime(2026, 12, 26, 10, 0, 0);
    SYSTEMTIME st{};
    print("OEMGetRTCTime, stable chip", measure([&] { OEMGetRTCTime(&st); }));
    print("OEMSetRealTime", measure([&] { OEMSetRealTime(&st); }));
    print("IOCTL_HAL_INIT_RTC", measure([&] { OEMIoControl(IOCTL_HAL_INIT_RTC, &st, sizeof st, nullptr, 0, nullptr); }));
    print("OEMGetRealTime (SoC counter)", measure([&] { OEMGetRealTime(&st); }));
    chip.faults.unstableReads = 2 + 2 * 14;
    print("OEMGetRTCTime, settles on attempt 15", measure([&] { OEMGetRTCTime(&st); }));
    chip.faults.absent = true;
    print("OEMGetRTCTime, no chip", measure([&] { OEMGetRTCTime(&st); }));
    chip.faults.absent = false;
    print("i2c_ReadReg", measure([] { i2c_ReadReg(0xA2, 0x02); }));
    return 0;
}
