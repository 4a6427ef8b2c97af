/*
 * Sets up a PWM unit as three stored registers and works out its output's duty from them on
 * demand.
 */
#include "sim/models/pwm.h"

#include <string>

namespace sim {

namespace {
constexpr RegSpec kRegs[] = {
    {.off = Pwm::CTRL, .name = "control", .reserved = 0xFFFFFF80},
    {.off = Pwm::DUTY, .name = "duty", .reserved = 0xFFFFF800},
    {.off = Pwm::PERIOD, .name = "period", .reserved = 0xFFFFFC00},
};
}  // namespace

Pwm::Pwm(unsigned unit) : Device("pwm" + std::to_string(unit), base(unit), kStride), unit_(unit) {
    setRegisterTable(kRegs);
    enableWriteLog();
}

double Pwm::dutyPercent() const {
    if (peek(DUTY) & FULL_DUTY) return 100;
    const uint32_t d = duty(), p = period();
    // Tested before d >= p, so 0 of 0 gives 0; together the two tests keep a zero period from the
    // division.
    if (d == 0) return 0;
    if (d >= p) return 100;
    return d * 100.0 / p;
}

}  // namespace sim
