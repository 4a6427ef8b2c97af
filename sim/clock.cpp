#include "sim/clock.h"

#include <algorithm>
#include <cstdio>

#include "sim/stop.h"

namespace sim {

void Clock::runUntil(uint64_t t) {
    if (t > budgetNs) overBudget(t);
    while (!events_.empty() && events_.begin()->first.first <= t) {
        auto it = events_.begin();
        now_ = std::max(now_, it->first.first);
        Event e = std::move(it->second);
        events_.erase(it);
        e();
    }
    if (t > now_) now_ = t;
}

void Clock::overBudget(uint64_t t) const {
    char m[128];
    std::snprintf(m, sizeof m, "virtual-time budget used up: %.3f s reached, the run may go to %.3f s",
                  static_cast<double>(t) / 1e9, static_cast<double>(budgetNs) / 1e9);
    throw Stop(Stop::Kind::Hang, m);
}

const char* stopKindName(Stop::Kind k) {
    switch (k) {
        case Stop::Kind::Halt: return "halt";
        case Stop::Kind::Hang: return "hang";
        case Stop::Kind::EndOfRun: return "end of run";
        case Stop::Kind::Fault: return "fault";
        case Stop::Kind::PowerCut: return "power cut";
        case Stop::Kind::Reset: return "reset";
        case Stop::Kind::PowerOff: return "power off";
    }
    return "?";
}

}  // namespace sim
