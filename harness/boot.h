// Booting the image on the simulated machine: a cold boot is a fresh SoC (every model at its
// reset values), a fresh kernel stand-in, and the loader stand-in loading the image anew and
// entering StartUp; the way the run ended comes back as a result.
#pragma once
#include <functional>
#include <string>

#include "harness/loader.h"
#include "platform/kernel.h"
#include "sim/board.h"
#include "sim/machine.h"

namespace sim {

struct BootOptions {
    BoardConfig board;
    LoaderOptions loader;
};

struct BootResult {
    bool completed = false;        // the kernel's start-up ran to its end
    Stop::Kind kind = Stop::Kind::EndOfRun;
    std::string reason;            // halt / hang / fault report
};

// A new machine whose SoC is powered but not booted: every model in place, a fresh kernel.
Board& freshBoard(const BoardConfig& cfg = {});
// A new machine, booted cold.
BootResult boot(const BootOptions& o = {});
// The present machine boots cold again (after a reset, a power loss, a run that ended):
// DRAM and the lasting parts keep what they hold, the image and the kernel start anew.
BootResult coldBoot(const LoaderOptions& o = {});
// Runs f, maps a Stop to a result.
BootResult runToStop(const std::function<void()>& f);

}  // namespace sim
