// Booting an image on a fresh simulated board: the board with its models, a fresh kernel
// stand-in, the loader stand-in entering StartUp, and the way the run ended.
#pragma once
#include <string>

#include "platform/kernel.h"
#include "sim/board.h"
#include "sim/loader.h"

namespace sim {

struct BootOptions {
    BoardConfig board;
    LoaderOptions loader;
};

struct BootResult {
    bool completed = false;        // the kernel's start-up ran to its end
    Stop::Kind kind = Stop::Kind::EndOfRun;
    std::string reason;            // halt / hang report
};

Board& freshBoard(const BoardConfig& cfg = {});  // board with every model, fresh kernel
BootResult boot(const BootOptions& o = {});
BootResult runToStop(const std::function<void()>& f);  // runs f, maps a Stop to a result

}  // namespace sim
