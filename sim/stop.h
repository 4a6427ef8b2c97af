// The ways a run of the simulated board ends, thrown as one exception type so that the
// harness unwinds through the image (the host build compiles image code with exceptions
// enabled; image code itself never throws).
#pragma once
#include <stdexcept>
#include <string>

namespace sim {

struct Stop : std::runtime_error {
    enum class Kind {
        Halt,      // the image stopped on a fatal condition (its endless loop)
        Hang,      // a poll that never ends, a wait nothing can end, the time budget used up
        EndOfRun,  // the kernel's scripted run is over
        Fault,     // an access the board cannot serve, a kernel service misused
        PowerCut,  // the power went during a flash operation (injected)
        Reset,     // the board was reset (watchdog)
        PowerOff,  // the board logic switched the power off (suspend)
    };
    Kind kind;
    Stop(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

const char* stopKindName(Stop::Kind k);

}  // namespace sim
