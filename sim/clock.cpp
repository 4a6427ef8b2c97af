/*
 * Runs scheduled callables in virtual time. An event lives in a pool slot until it has run or been
 * cancelled; heap entries point to slots and each queued slot records its entry's position, so
 * every heap move must update both. When the earliest event changes, the cached next time must be
 * renewed, because advancing the clock skips the queue on the strength of it.
 */
#include "sim/clock.h"

#include <algorithm>
#include <cstdio>

#include "sim/stop.h"

namespace sim {

Clock::Clock() {
    // The last slot links to kCapacity, which marks the end of the free list.
    for (unsigned s = 0; s < kCapacity; ++s) slots_[s].nextFree = static_cast<uint16_t>(s + 1);
    free_ = 0;
}

Clock::~Clock() { cancelAll(); }

unsigned Clock::take() {
    if (free_ >= kCapacity) throw std::length_error("the board's event queue is full");
    const unsigned s = free_;
    free_ = slots_[s].nextFree;
    return s;
}

uint64_t Clock::queue(unsigned s, uint64_t t) {
    Slot& slot = slots_[s];
    slot.seq = ++seq_;
    slot.state = kQueued;
    place(count_, Entry{t, slot.seq, s});
    siftUp(count_++);
    updateNext();
    // The first seq is 1, so an id is never 0: the first event, in slot 0, gets 1 << 10 = 1024.
    return slot.seq << kSlotBits | s;
}

void Clock::release(unsigned s) {
    Slot& slot = slots_[s];
    slot.ops->destroy(slot.buf);
    slot.ops = nullptr;
    slot.state = kFree;
    slot.nextFree = free_;
    free_ = static_cast<uint16_t>(s);
}

void Clock::siftUp(uint32_t i) {
    const Entry e = heap_[i];
    while (i > 0) {
        const uint32_t parent = (i - 1) / 2;
        if (!before(e, heap_[parent])) break;
        place(i, heap_[parent]);
        i = parent;
    }
    place(i, e);
}

void Clock::siftDown(uint32_t i) {
    const Entry e = heap_[i];
    for (;;) {
        uint32_t child = 2 * i + 1;
        if (child >= count_) break;
        if (child + 1 < count_ && before(heap_[child + 1], heap_[child])) ++child;
        if (!before(heap_[child], e)) break;
        place(i, heap_[child]);
        i = child;
    }
    place(i, e);
}

// Takes the heap's entry i out: the last entry fills its place and moves up or down.
void Clock::removeAt(uint32_t i) {
    const uint32_t last = --count_;
    if (i != last) {
        place(i, heap_[last]);
        // The last entry may come from another branch of the heap, so it can be earlier than its
        // new parent.
        if (i > 0 && before(heap_[i], heap_[(i - 1) / 2]))
            siftUp(i);
        else
            siftDown(i);
    }
    updateNext();
}

void Clock::cancel(uint64_t id) {
    const unsigned s = static_cast<unsigned>(id & (kCapacity - 1));
    Slot& slot = slots_[s];
    // A reused slot has a new seq, so a stale id does not match. A running event is no longer
    // queued, so cancelling itself does nothing.
    if (id == 0 || slot.state != kQueued || slot.seq != id >> kSlotBits) return;
    removeAt(slot.heapAt);
    release(s);
}

// Entries go from the back without sifting, since none will stay. A running event has left the
// heap and is not touched.
void Clock::cancelAll() {
    while (count_) release(heap_[--count_].slot);
    updateNext();
}

void Clock::runUntil(uint64_t t) {
    if (t > budget_) overBudget(t);
    while (count_ && heap_[0].t <= t) {
        const unsigned s = heap_[0].slot;
        const uint64_t at = heap_[0].t;
        Slot& slot = slots_[s];
        removeAt(0);
        // An event scheduled for a time already past runs at the present time; the clock does not
        // step back.
        now_ = std::max(now_, at);
        // The event runs from its slot (slots never move); it may schedule and cancel
        // others, or end the run by throwing, and its slot is free again either way.
        slot.state = kRunning;
        try {
            slot.ops->invoke(slot.buf);
        } catch (...) {
            release(s);
            throw;
        }
        release(s);
    }
    // An event may itself have moved the clock beyond t.
    if (t > now_) now_ = t;
}

void Clock::overBudget(uint64_t t) const {
    char m[128];
    std::snprintf(m, sizeof m, "virtual-time budget used up: %.3f s reached, the run may go to %.3f s",
                  static_cast<double>(t) / 1e9, static_cast<double>(budget_) / 1e9);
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
