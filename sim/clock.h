// Virtual time: one clock in nanoseconds, never the host's. Models derive their counters
// from now() and schedule events (a timer match, a byte arriving on a UART) that run when
// time passes them; a wait-for-interrupt jumps to the next event.
// The clock belongs to the machine and runs on across boots, so the board's lasting parts
// (RTC chips) keep time from it. Events are the SoC models' and the kernel's: a board that
// goes away drops every pending event (lasting parts compute from now() instead).
// A budget bounds a run: time may not pass it (a runaway run ends instead of going on).
//
// The event queue is fixed storage: a pool of slots, each holding its callable in place
// (a lambda of a few captured words, or a std::function), and a binary heap of slot numbers
// ordered by (time, order of scheduling). Scheduling and running allocate nothing; an id
// names its slot, so cancel finds its event at once and takes it out of the heap. Every
// access through the HAL advances the clock: while no event falls due that is one compare.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace sim {

class Clock {
public:
    // Events pending at once; a model keeps a few (its nearest), so this is far beyond need.
    static constexpr unsigned kCapacity = 1024;
    // Bytes a callable may take in its slot (a std::function fits, and so do lambdas that
    // capture a few words).
    static constexpr size_t kInlineBytes = 24;

    Clock();
    ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    uint64_t now() const { return now_; }
    // now() for a watcher on another thread (the runner's watchdog): a torn value can only
    // look like time passing.
    uint64_t observe() const { return __atomic_load_n(&now_, __ATOMIC_RELAXED); }

    // Runs every event due up to now + ns in time order, then sets now to now + ns.
    void advance(uint64_t ns) {
        const uint64_t t = now_ + ns;
        if (t < limit_) {
            now_ = t;
            return;
        }
        runUntil(t);
    }
    void runUntil(uint64_t t);
    // Schedules `f` at absolute time t; returns an id for cancel() (never 0). Events due at
    // the same time run in the order they were scheduled.
    template <class F>
    uint64_t schedule(uint64_t t, F&& f) {
        using Fn = std::decay_t<F>;
        static_assert(sizeof(Fn) <= kInlineBytes, "an event's callable must fit its slot");
        static_assert(alignof(Fn) <= 8, "an event's callable must fit its slot");
        const unsigned s = take();
        Slot& slot = slots_[s];
        ::new (static_cast<void*>(slot.buf)) Fn(std::forward<F>(f));
        slot.ops = &Ops<Fn>::table;
        return queue(s, t);
    }
    // Takes an event out of the queue (an id of an event that ran or went is ignored).
    void cancel(uint64_t id);
    void cancelAll();
    bool hasEvents() const { return count_ != 0; }
    uint64_t nextEventTime() const { return next_; }
    size_t pendingEvents() const { return count_; }

    // Virtual time a run may reach (absolute); passing it ends the run with a Hang stop.
    uint64_t budget() const { return budget_; }
    void setBudget(uint64_t t) {
        budget_ = t;
        updateLimit();
    }
    // The budget as a span from now.
    void setBudgetFromNow(uint64_t ns) { setBudget(ns > UINT64_MAX - now_ ? UINT64_MAX : now_ + ns); }
    // A run asks for ns from now: the budget reaches at least that far.
    void allowFromNow(uint64_t ns) {
        const uint64_t until = ns > UINT64_MAX - now_ ? UINT64_MAX : now_ + ns;
        if (until > budget_) setBudget(until);
    }
    // Time that is not run (the board switched off) moves the budget on by its length.
    void extendBudget(uint64_t ns) { setBudget(ns > UINT64_MAX - budget_ ? UINT64_MAX : budget_ + ns); }

private:
    struct OpsTable {
        void (*invoke)(void*);
        void (*destroy)(void*);
    };
    template <class Fn>
    struct Ops {
        static void invoke(void* p) { (*static_cast<Fn*>(p))(); }
        static void destroy(void* p) { static_cast<Fn*>(p)->~Fn(); }
        static constexpr OpsTable table{&invoke, &destroy};
    };
    enum : uint8_t { kFree, kQueued, kRunning };
    struct Slot {
        alignas(8) unsigned char buf[kInlineBytes];
        const OpsTable* ops = nullptr;
        uint64_t seq = 0;  // order of scheduling; with the slot number, the event's id
        uint32_t heapAt = 0;
        uint16_t nextFree = 0;
        uint8_t state = kFree;
    };
    // A heap entry carries its event's key, so ordering the heap reads no slot.
    struct Entry {
        uint64_t t;
        uint64_t seq;
        uint32_t slot;
    };
    static constexpr unsigned kSlotBits = 10;
    static_assert((1u << kSlotBits) == kCapacity);

    unsigned take();
    uint64_t queue(unsigned s, uint64_t t);
    void release(unsigned s);  // destroys the callable, returns the slot to the free list
    void removeAt(uint32_t i);
    static bool before(const Entry& x, const Entry& y) { return x.t != y.t ? x.t < y.t : x.seq < y.seq; }
    void siftUp(uint32_t i);
    void siftDown(uint32_t i);
    void place(uint32_t i, const Entry& e) {
        heap_[i] = e;
        slots_[e.slot].heapAt = i;
    }
    void updateNext() {
        next_ = count_ ? heap_[0].t : UINT64_MAX;
        updateLimit();
    }
    // advance() runs nothing below this: the earliest event, or the first time past the budget.
    void updateLimit() {
        const uint64_t pastBudget = budget_ == UINT64_MAX ? UINT64_MAX : budget_ + 1;
        limit_ = next_ < pastBudget ? next_ : pastBudget;
    }
    [[noreturn]] void overBudget(uint64_t t) const;

    alignas(8) uint64_t now_ = 0;
    uint64_t next_ = UINT64_MAX;  // time of the earliest event
    uint64_t budget_ = UINT64_MAX;
    uint64_t limit_ = UINT64_MAX;
    uint64_t seq_ = 0;
    uint32_t count_ = 0;
    uint16_t free_ = 0;  // first free slot (kCapacity: none)
    Entry heap_[kCapacity];
    Slot slots_[kCapacity];
};

}  // namespace sim
