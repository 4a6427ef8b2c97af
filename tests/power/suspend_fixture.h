// A booted board that suspends to RAM: the board logic's wake inputs, the kernel's power-off
// and what the models and the log show of it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/image_test.h"
#include "hal/hal.h"
#include "oal_ioctl.h"
#include "power/suspend.h"
#include "sim/models/cpld.h"

namespace stest {

using Input = sim::BoardLogic::Input;

inline sim::BoardLogic& logic() { return *sim::machine().part<sim::BoardLogic>(); }
inline uint64_t nowNs() { return sim::machine().clock.now(); }
inline constexpr uint64_t kMs = 1000000;

// The kernel powers off now; the board logic sees `in`'s edge `offMs` later. Returns the
// wake source the kernel asked for when it ran on.
inline DWORD suspendFor(uint64_t offMs, Input in = Input::Gpio116) {
    logic().scheduleEdge(in, nowNs() + offMs * kMs);
    return kern::powerOff();
}

// The same, expecting the board to stay off: the run ends with the power off.
inline sim::BootResult suspendExpectingOff(uint64_t offMs, Input in = Input::Gpio116) {
    return sim::runToStop([&] { suspendFor(offMs, in); });
}

// What the loader does at the waking power-up, with `before` first (a test's look at DRAM
// while the board is off, a word it damages).
inline void atPowerUp(std::function<void()> before, sim::LoaderOptions o = {}) {
    logic().onPowerOn = [before, o] {
        before();
        sim::loaderPowerOn(sim::board(), o);
    };
}

inline int lineAt(const std::string& line, int from = 0) {
    const auto lines = kern::logLines();
    for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i)
        if (lines[i] == line) return static_cast<int>(i);
    return -1;
}

inline DWORD pa(const void* p) { return OALVAtoPA(p); }

}  // namespace stest
