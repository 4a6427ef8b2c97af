/*
 * Resets the kernel, builds and populates a board, runs an image on it and turns the Stop that
 * ends the run into a BootResult.
 */
#include "sim/boot.h"

#include "sim/models/standard.h"

namespace sim {

Board& freshBoard(const BoardConfig& cfg) {
    kern::reset();
    Board& b = createBoard(cfg);
    populateBoard(b);
    return b;
}

BootResult runToStop(const std::function<void()>& f) {
    BootResult r;
    try {
        f();
        // Reached only when f returns without throwing, so completed stays false.
        r.kind = Stop::Kind::Fault;
        r.reason = "the image returned to the loader";
    } catch (const Stop& s) {
        r.kind = s.kind;
        r.reason = s.what();
        r.completed = s.kind == Stop::Kind::EndOfRun;
    }
    return r;
}

BootResult boot(const BootOptions& o) {
    Board& b = freshBoard(o.board);
    return runToStop([&] { loadAndEnter(b, o.loader); });
}

}  // namespace sim
