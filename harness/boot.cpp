#include "harness/boot.h"

namespace sim {

Board& freshBoard(const BoardConfig& cfg) {
    createMachine(cfg);
    kern::reset();
    return machine().coldBoot();
}

BootResult runToStop(const std::function<void()>& f) {
    BootResult r;
    try {
        f();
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
    return runToStop([&] { loadAndEnter(b, o); });
}

BootResult boot(const BootOptions& o) {
    createMachine(o.board);
    return coldBoot(o.loader);
}

}  // namespace sim
