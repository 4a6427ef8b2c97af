// The board's event queue and the decode the access path does: events run in time order and,
// at one time, in the order they were scheduled; a cancelled, run or stale id takes nothing
// out; an event that ends the run frees its slot; the OS timer keeps one event per timer at
// its nearest match; an access finds the model whose window holds it, to its last byte.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "common/image_test.h"

#include "harness/boot.h"
#include "sim/models/ost.h"

namespace {

// A seeded run of schedules and cancels, some from inside events, against a plain ordered
// map of (time, order) as the reference.
struct Reference {
    sim::Clock clock;
    std::mt19937 rng;
    std::map<std::pair<uint64_t, uint64_t>, int> expected;  // (time, order) -> tag
    std::map<int, std::pair<uint64_t, uint64_t>> keyOf;
    std::vector<uint64_t> ids;  // by tag
    std::vector<std::pair<uint64_t, int>> ran;  // (time, tag)
    uint64_t order = 0;

    explicit Reference(uint32_t seed) : rng(seed) {}
    void add(uint64_t t) {
        const int tag = static_cast<int>(ids.size());
        expected[{t, ++order}] = tag;
        keyOf[tag] = {t, order};
        ids.push_back(clock.schedule(t, [this, tag] {
            ran.push_back({clock.now(), tag});
            expected.erase(keyOf[tag]);
            if (tag % 7 == 0) add(clock.now() + rng() % 50);  // an event schedules another
        }));
    }
    void cancel(int tag) {
        clock.cancel(ids[static_cast<size_t>(tag)]);  // pending, run or cancelled before: the same call
        expected.erase(keyOf[tag]);
    }
};

// A seeded run of schedules and cancels, some from inside events, against a plain ordered
// map of (time, order) as the reference.
TEST(EventQueue, RunsEventsInTimeThenScheduleOrderAsAnOrderedMapWould) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        Reference q(seed);
        for (int step = 0; step < 2000; ++step) {
            const uint32_t what = q.rng() % 10;
            if (what < 6) {
                q.add(q.clock.now() + q.rng() % 100);  // times repeat often: the order decides
            } else if (what < 8) {
                if (!q.ids.empty()) q.cancel(static_cast<int>(q.rng() % q.ids.size()));
            } else {
                const size_t before = q.ran.size();
                const uint64_t until = q.clock.now() + q.rng() % 60;
                q.clock.runUntil(until);
                for (size_t k = before + 1; k < q.ran.size(); ++k) {
                    ASSERT_LE(q.ran[k - 1].first, q.ran[k].first) << "seed " << seed << " step " << step;
                }
                ASSERT_EQ(q.clock.now(), until) << "seed " << seed;
                ASSERT_TRUE(q.expected.empty() || q.expected.begin()->first.first > until)
                    << "seed " << seed << ": an event due by then is still pending";
            }
            ASSERT_EQ(q.clock.pendingEvents(), q.expected.size()) << "seed " << seed << " step " << step;
            if (!q.expected.empty()) {
                ASSERT_EQ(q.clock.nextEventTime(), q.expected.begin()->first.first) << "seed " << seed;
            }
        }
        // Ties: the events of one time ran in the order they were scheduled.
        for (size_t k = 1; k < q.ran.size(); ++k) {
            if (q.ran[k - 1].first != q.ran[k].first) continue;
            EXPECT_LT(q.keyOf[q.ran[k - 1].second].second, q.keyOf[q.ran[k].second].second) << "seed " << seed;
        }
    }
}

// A run ends by throwing from an event (a watchdog reset, a power cut): its slot is free
// again, and a full queue is a failure of the simulator, not a lost event.
TEST(EventQueue, AnEventThatEndsTheRunFreesItsSlotAndAFullQueueIsRefused) {
    sim::Clock clock;
    for (unsigned i = 0; i < 3 * sim::Clock::kCapacity; ++i) {
        clock.schedule(clock.now() + 1, [] { throw sim::Stop(sim::Stop::Kind::Reset, "reset"); });
        EXPECT_THROW(clock.advance(1), sim::Stop);
    }
    EXPECT_FALSE(clock.hasEvents());
    for (unsigned i = 0; i < sim::Clock::kCapacity; ++i) clock.schedule(1000 + i, [] {});
    EXPECT_THROW(clock.schedule(5000, [] {}), std::length_error);
    clock.cancelAll();
    EXPECT_EQ(clock.nextEventTime(), UINT64_MAX);
    bool ran = false;
    clock.schedule(clock.now() + 10, [&ran] { ran = true; });
    clock.advance(10);
    EXPECT_TRUE(ran);
}

// The OS timer keeps one event per running timer, at the nearest of its three matches, and
// each match still sets its own status bit at its own count.
TEST(EventQueue, TheOsTimerKeepsOneEventPerTimerAtItsNearestMatch) {
    sim::Board& b = sim::freshBoard();
    auto& ost = *b.find<sim::Ost>();
    constexpr uint32_t kOst = sim::Ost::kBase;
    b.busWrite(0xD4015034, 3, 4);  // the timers' clocks
    const size_t before = b.clock.pendingEvents();
    b.busWrite(kOst + 0x04, 300, 4);  // timer 0: matches at 300, 100 and 200 counts
    b.busWrite(kOst + 0x08, 100, 4);
    b.busWrite(kOst + 0x0C, 200, 4);
    b.busWrite(kOst + 0x84, 1, 4);
    const uint64_t e0 = sim::Ost::edgeIndex(b.clock.now());
    EXPECT_EQ(b.clock.pendingEvents(), before + 1);
    EXPECT_EQ(b.clock.nextEventTime(), sim::Ost::edgeNs(e0 + 100));
    struct Step {
        uint32_t count;
        uint32_t status;
    };
    uint32_t status = 0;
    for (const Step s : {Step{100, 2}, Step{200, 6}, Step{300, 7}}) {
        b.clock.runUntil(sim::Ost::edgeNs(e0 + s.count) - 1);
        EXPECT_EQ(ost.status(0), status) << "before count " << s.count;
        b.clock.runUntil(sim::Ost::edgeNs(e0 + s.count));
        EXPECT_EQ(ost.status(0), s.status) << "at count " << s.count;
        EXPECT_EQ(b.clock.pendingEvents(), before + 1) << "the next match, or the wrap";
        status = s.status;
    }
    // Two matches at one count both set their bits.
    b.busWrite(kOst + 0x74, 7, 4);
    const uint32_t now = ost.counter(0);
    b.busWrite(kOst + 0x04, now + 50, 4);
    b.busWrite(kOst + 0x08, now + 50, 4);
    b.clock.runUntil(b.clock.now() + 50 * 308);
    EXPECT_EQ(ost.status(0) & 3, 3u);
}

// The timer works its clock edges out from the last time it was asked for: the same edges
// the formulas give, for small steps, long jumps and a time asked for again.
TEST(EventQueue, TheTimersEdgesFromItsLastTimeAreTheFormulas) {
    sim::Board& b = sim::freshBoard();
    const auto& ost = *b.find<sim::Ost>();
    std::mt19937_64 rng(7);
    uint64_t ns = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint64_t r = rng();
        ns += (r & 0xF) == 0 ? r % 4000000000000ull : (r & 0xF) == 1 ? 0 : r % 400000000;
        ASSERT_EQ(ost.edgeAt(ns), sim::Ost::edgeIndex(ns)) << "at " << ns;
        const uint64_t k = sim::Ost::edgeIndex(ns) + 1 + (rng() % 2 ? rng() % 2000000 : rng() % 50);
        ASSERT_EQ(ost.edgeTime(k), sim::Ost::edgeNs(k)) << "edge " << k << " after " << ns;
    }
}

// Each model answers from its base to its last byte and no further, also where it covers
// only part of a 256-byte piece (the timers' 0xB0 bytes).
TEST(AccessPath, AnAccessFindsTheModelWhoseWindowHoldsItToItsLastByte) {
    sim::Board& b = sim::freshBoard();
    struct Case {
        uint32_t pa;
        const char* model;  // nullptr: nothing answers
    };
    for (const Case c : {Case{sim::Ost::kBase, "ost"}, Case{sim::Ost::kBase + 0xAF, "ost"},
                         Case{sim::Ost::kBase + 0xB0, nullptr}, Case{sim::Ost::kBase + 0xFF, nullptr},
                         Case{0xD4282000, "icu"}, Case{0xD42823FF, "icu"}, Case{0xD4282400, nullptr},
                         Case{0xD4282800, "pmua"}, Case{0xD4282C00, "ciu"}, Case{0xD4FF0000, nullptr},
                         Case{0x00000000, nullptr}, Case{0xFFFFFFFC, nullptr}}) {
        const sim::Device* d = b.deviceAt(c.pa);
        if (!c.model) {
            EXPECT_EQ(d, nullptr) << std::hex << c.pa;
            continue;
        }
        ASSERT_NE(d, nullptr) << std::hex << c.pa;
        EXPECT_EQ(d->name(), c.model) << std::hex << c.pa;
    }
}

}  // namespace
