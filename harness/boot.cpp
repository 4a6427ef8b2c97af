#include "harness/boot.h"

#include "sim/models/cpld.h"

namespace sim {

namespace {
// The board logic powers the SoC on after a suspend: the loader stand-in runs.
void wireLoader(Machine& m, const LoaderOptions& o) {
    // The options are captured by value, as the callback can run after the caller's are gone.
    if (BoardLogic* logic = m.part<BoardLogic>()) logic->onPowerOn = [o] { loaderPowerOn(board(), o); };
}
}  // namespace

Board& freshBoard(const BoardConfig& cfg) {
    createMachine(cfg);
    kern::reset();
    Board& b = machine().coldBoot();
    wireLoader(machine(), {});
    return b;
}

BootResult runToStop(const std::function<void()>& f) {
    BootResult r;
    try {
        f();
        // A plain return is a fault: a run ends by throwing Stop, and only EndOfRun counts as
        // completed. Other exceptions pass through.
        r.kind = Stop::Kind::Fault;
        r.reason = "the image returned to the loader";
    } catch (const Stop& s) {
        r.kind = s.kind;
        r.reason = s.what();
        r.completed = s.kind == Stop::Kind::EndOfRun;
    }
    return r;
}

BootResult coldBoot(const LoaderOptions& o) {
    Machine& m = machine();
    kern::reset();
    Board& b = m.coldBoot();
    wireLoader(m, o);
    return runToStop([&] { loadAndEnter(b, o); });
}

BootResult boot(const BootOptions& o) {
    createMachine(o.board);
    return coldBoot(o.loader);
}

}  // namespace sim
