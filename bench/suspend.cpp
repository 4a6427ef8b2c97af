// bench-suspend: what a suspend and a resume cost on the simulated board (virtual
// quantities; nothing here depends on host speed), split into
//   save            the SoC state save ("Step 2" to "Step 5"): some 1900 register reads;
//   power-off       the CPU save, the record, the cache clean, the SRAM copy and the SRAM
//                   routine up to the board logic's power-off write (its countdown of 0x100000
//                   passes dominates the time);
//   loader check    from the power-up to the image running again after its sleep call: the
//                   loader's timers, its own check of the record and the area (the stand-in
//                   reads DRAM directly: not counted), the resume entry's check (a sum of the
//                   area's 3166 words, memory accesses) and the CPU restore;
//   restore         the SoC state restore, the clocks and the operating point back, up to
//                   OEMPowerOff's return (the I2C transactions are the clock chip's read and
//                   the PMIC's voltage write).
// Each phase: register accesses, memory accesses through the HAL, I2C transactions (starts on
// both buses), virtual time.
#include <cstdio>
#include <string>

#include "harness/boot.h"
#include "platform/kernel.h"
#include "sim/models/cpld.h"
#include "sim/models/population.h"

namespace {

struct Mark {
    uint64_t regs = 0, mem = 0, i2c = 0, ns = 0;
};

Mark mark() {
    sim::Board& b = sim::board();
    const sim::I2cBuses& buses = *sim::machine().part<sim::I2cBuses>();
    return {b.busReads + b.busWrites, b.memReads + b.memWrites, buses.general.starts + buses.power.starts,
            sim::machine().clock.now()};
}

void line(const char* what, const Mark& a, const Mark& b) {
    std::printf("  %-13s %7llu register accesses %7llu memory accesses %3llu I2C transactions %10.1f us\n", what,
                static_cast<unsigned long long>(b.regs - a.regs), static_cast<unsigned long long>(b.mem - a.mem),
                static_cast<unsigned long long>(b.i2c - a.i2c), static_cast<double>(b.ns - a.ns) / 1000.0);
}

}  // namespace

int main() {
    sim::BootOptions o;
    if (!sim::boot(o).completed) {
        std::printf("boot failed\n");
        return 1;
    }
    Mark save, cpu, off, on, resumed, done;
    kern::config().onPrint = [&](const std::string& text) {
        if (text == "Step 2\r\n") save = mark();
        else if (text == "Step 5\r\n") cpu = mark();
        else if (text == "Step 5.5\r\n") resumed = mark();
    };
    sim::BoardLogic& logic = *sim::machine().part<sim::BoardLogic>();
    logic.onPowerOn = [&] {
        on = mark();
        off = on;
        off.ns = logic.writes().back().ns;  // nothing runs while the board is off
        sim::loaderPowerOn(sim::board(), o.loader);
    };
    constexpr uint64_t kOffMs = 100;
    logic.scheduleEdge(sim::BoardLogic::Input::Gpio116, sim::machine().clock.now() + kOffMs * 1000000);
    const uint32_t source = kern::powerOff();
    done = mark();
    std::printf("bench-suspend: one suspend and resume, %llu ms off, wake source 0x%x\n",
                static_cast<unsigned long long>(kOffMs), source);
    line("save", save, cpu);
    line("power-off", cpu, off);
    line("loader check", on, resumed);
    line("restore", resumed, done);
    std::printf("  %-13s %7.1f ms off\n", "off", static_cast<double>(on.ns - off.ns) / 1e6);
    return 0;
}
