// bench-gpio: the board's pin space on the simulated board: register accesses (all of them,
// and those that reach the board logic, the GPIO block, the pads, the PWM units and the APB
// clock unit) and virtual time per board-GPIO init, set and get, on a SoC pin and on a
// board-logic pin, and per PWM duty change on a SoC PWM pin (the first one starts the unit's
// clock) and on a board-logic PWM pin. Virtual quantities only.
#include <cstdio>
#include <functional>

#include "drivers/gpio_board.h"
#include "harness/boot.h"
#include "sim/machine.h"
#include "sim/models/apbc.h"
#include "sim/models/cpld.h"
#include "sim/models/gpio.h"
#include "sim/models/mfp.h"
#include "sim/models/pwm.h"
#include "soc/rtctx.h"

namespace {

struct Counts {
    uint64_t registers, logic, gpio, pads, pwm, clocks, ns;
};

Counts snapshot() {
    sim::Board& b = sim::board();
    uint64_t pwm = 0;
    for (unsigned n = 1; n <= sim::Pwm::kUnits; ++n) {
        const sim::Device* d = b.deviceAt(sim::Pwm::base(n));
        pwm += d->reads + d->writes;
    }
    const sim::Device& logic = *b.deviceAt(sim::BoardLogic::kBase);
    const sim::Gpio& gpio = *b.find<sim::Gpio>();
    const sim::Mfp& mfp = *b.find<sim::Mfp>();
    const sim::Apbc& apbc = *b.find<sim::Apbc>();
    return {b.busReads + b.busWrites, logic.reads + logic.writes, gpio.reads + gpio.writes, mfp.reads + mfp.writes,
            pwm, apbc.reads + apbc.writes, b.clock.now()};
}

void measure(const char* what, const std::function<bool()>& op, bool& ok) {
    const Counts a = snapshot();
    const bool done = op();
    const Counts b = snapshot();
    auto d = [](uint64_t x, uint64_t y) { return static_cast<unsigned long long>(y - x); };
    std::printf("  %-40s %3llu register accesses (logic %llu, gpio %llu, pads %llu, pwm %llu, clocks %llu) %7llu ns%s\n",
                what, d(a.registers, b.registers), d(a.logic, b.logic), d(a.gpio, b.gpio), d(a.pads, b.pads),
                d(a.pwm, b.pwm), d(a.clocks, b.clocks), d(a.ns, b.ns), done ? "" : " FAILED");
    ok &= done;
}

}  // namespace

int main() {
    std::printf("bench-gpio: board GPIO set/get, PWM duty changes\n");
    const sim::BootResult r = sim::boot({});
    if (!r.completed) {
        std::printf("boot failed: %s\n", r.reason.c_str());
        return 1;
    }
    const DWORD regs = RTCTX_GetUserRegister(RTCTX_GPIO, 0);
    sim::Gpio& gpio = *sim::board().find<sim::Gpio>();
    sim::BoardLogic& logic = *sim::machine().part<sim::BoardLogic>();
    auto pwm = [](unsigned n) { return dynamic_cast<sim::Pwm*>(sim::board().deviceAt(sim::Pwm::base(n))); };
    bool ok = true;

    measure("SoC pin 96: init as output high", [&] {
        gpio_Init(regs, 96, TRUE, TRUE);
        return gpio.isOutput(96) && gpio.output(96);
    }, ok);
    measure("SoC pin 96: set low", [&] {
        gpio_SetLevel(regs, 96, FALSE);
        return !gpio.output(96);
    }, ok);
    measure("SoC pin 96: get", [&] { return gpio_GetLevel(regs, 96) == 0; }, ok);
    measure("board-logic pin 124: init as output high", [&] {
        gpio_Init(regs, 124, TRUE, TRUE);
        return (logic.gpioStates() & 0x08) != 0;
    }, ok);
    measure("board-logic pin 124: set low", [&] {
        gpio_SetLevel(regs, 124, FALSE);
        return (logic.gpioStates() & 0x08) == 0;
    }, ok);
    logic.driveGpio(0x04, true);
    measure("board-logic pin 125: get", [&] { return gpio_GetLevel(regs, 125) == 1; }, ok);
    measure("PWM pin 98 at 50 %: first, clock started", [&] {
        return gpio_SetPwm(98, 50) && pwm(1)->duty() == 159 && pwm(1)->running();
    }, ok);
    measure("PWM pin 98 at 80 %: unit running", [&] { return gpio_SetPwm(98, 80) && pwm(1)->duty() == 254; }, ok);
    measure("board-logic PWM pin 127 at 50 %", [&] {
        return !gpio_SetPwm(127, 50) && logic.pwmLevel() == 32 && logic.output(36);
    }, ok);
    return ok ? 0 : 1;
}
