// Virtual time: one clock in nanoseconds, never the host's. Models derive their counters
// from now() and schedule events (a timer match, a byte arriving on a UART) that run when
// time passes them; a wait-for-interrupt jumps to the next event.
// The clock belongs to the machine and runs on across boots, so the board's lasting parts
// (RTC chips) keep time from it. Events are the SoC models' and the kernel's: a board that
// goes away drops every pending event (lasting parts compute from now() instead).
// A budget bounds a run: time may not pass it (a runaway run ends instead of going on).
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
    // now() for a watcher on another thread (the runner's watchdog): a torn value can only
    // look like time passing.
    uint64_t observe() const { return __atomic_load_n(&now_, __ATOMIC_RELAXED); }

    // Runs every event due up to now + ns in time order, then sets now to now + ns.
    void advance(uint64_t ns) { runUntil(now_ + ns); }
    void runUntil(uint64_t t);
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
    void cancelAll() { events_.clear(); }
    bool hasEvents() const { return !events_.empty(); }
    uint64_t nextEventTime() const { return events_.empty() ? UINT64_MAX : events_.begin()->first.first; }

    // Virtual time a run may reach (absolute); passing it ends the run with a Hang stop.
    uint64_t budgetNs = UINT64_MAX;
    // The budget as a span from now.
    void setBudgetFromNow(uint64_t ns) { budgetNs = ns > UINT64_MAX - now_ ? UINT64_MAX : now_ + ns; }
    // A run asks for ns from now: the budget reaches at least that far.
    void allowFromNow(uint64_t ns) {
        const uint64_t until = ns > UINT64_MAX - now_ ? UINT64_MAX : now_ + ns;
        if (until > budgetNs) budgetNs = until;
    }
    // Time that is not run (the board switched off) moves the budget on by its length.
    void extendBudget(uint64_t ns) { budgetNs = ns > UINT64_MAX - budgetNs ? UINT64_MAX : budgetNs + ns; }

private:
    [[noreturn]] void overBudget(uint64_t t) const;
    alignas(8) uint64_t now_ = 0;
    uint64_t seq_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, Event> events_;
};

}  // namespace sim
