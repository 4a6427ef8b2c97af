// Virtual time: one clock in nanoseconds, never the host's. Models derive their counters
// from now() and schedule events (a timer match, a byte arriving on a UART) that run when
// time passes them; a wait-for-interrupt jumps to the next event.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace sim {

class Clock {
public:
    using Event = std::function<void()>;
    uint64_t now() const { return now_; }

    // Runs every event due up to now + ns in time order, then sets now to now + ns.
    void advance(uint64_t ns) { runUntil(now_ + ns); }
    void runUntil(uint64_t t) {
        while (!events_.empty() && events_.begin()->first.first <= t) {
            auto it = events_.begin();
            now_ = std::max(now_, it->first.first);
            Event e = std::move(it->second);
            events_.erase(it);
            e();
        }
        if (t > now_) now_ = t;
    }
    // Schedules an event at absolute time t; returns an id for cancel().
    uint64_t schedule(uint64_t t, Event e) {
        uint64_t id = ++seq_;
        events_.emplace(std::make_pair(t, id), std::move(e));
        return id;
    }
    void cancel(uint64_t id) {
        for (auto it = events_.begin(); it != events_.end(); ++it)
            if (it->first.second == id) {
                events_.erase(it);
                return;
            }
    }
    bool hasEvents() const { return !events_.empty(); }
    uint64_t nextEventTime() const { return events_.empty() ? UINT64_MAX : events_.begin()->first.first; }

private:
    uint64_t now_ = 0;
    uint64_t seq_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, Event> events_;
};

}  // namespace sim
