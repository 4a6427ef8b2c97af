// OS timers of the application processor (physical 0xD4014000, 0xB0 bytes): three 32-bit
// counters with three match registers each, and the watchdog.
//
// Counters: each counts at 3.25 MHz from virtual time while its bit in the count-enable
// register (0x84) is set, and wraps at 32 bits. Setting an enable bit starts the counter
// from its preload value (0x4C + 4n); clearing it freezes the count. The clock-control and
// count-mode registers (0x00, 0x88) are stored only: the counters always run at 3.25 MHz,
// free-running. Counters read at 0x28 + 4n (read-only).
// Latches: writing 1 to a latch register (0xA4 + 4n) asks for a snapshot of counter n. The
// request crosses into the timers' 3.25 MHz clock domain and the counter is captured at the
// next rising edge of that clock after the write (kLatchEdges), up to 308 ns later
// depending on where in the clock period the write lands; until then the latch register
// reads its previous snapshot (0 after reset). A new request before the capture replaces
// the pending one. The capture is no clock event of its own (nothing else sees it, and a
// wait for interrupt does not end at it, as on the core): the latch works it out when it is
// read or the counter changes, from the counter at the capture edge. The image reads counter 0 this way and waits 101 passes of its countdown
// loop between the request and the read (some 404 core cycles: 1.3 us at 312 MHz, 338 ns at
// the fastest operating point's 1196 MHz), longer than the settle at every clock the core
// runs; the host HAL charges the loop at the core clock the power unit really runs.
// Counter rate (decision): all three counters count at 3.25 MHz, counter 1 (the performance
// monitor's counter and its matches) and counter 2 included. The
// OS-timer set-up writes tmr_ccr 0x44 and the board's description says every counter runs
// at 3.25 MHz; nothing the image does tells counter 2 apart, so the idle profiler's window
// (timer 2 match 1, match index 7, source 15) lasts its count / 3.25 MHz.
// Matches: the register of timer t, match m lies at 4 + 4 x (3t + m). When a running
// counter steps onto a match value, bit m of the timer's status register (0x34 + 4t,
// read-only) sets, whether or not the match interrupt is enabled (0x40 + 4t). Writing ones
// to the interrupt-clear register (0x74 + 4t, reads 0) clears status bits. A preload
// control (0x58 + 4t) of m + 1 reloads the counter from its preload value at match m.
// A match value equal to the count at the moment it is written fires only after a wrap.
// Interrupt lines: timer t drives source 13 + t (13, 14, 15), high while any status bit of
// the timer has its enable bit set.
// Watchdog: 0x64 match enable (bit 0 count and match, bit 1 reset the board at the match
// instead of interrupting), 0x68 match value, 0x6C count (read-only, 16 bits, 256 Hz
// while enabled), 0x70 status, 0x80 interrupt clear, 0x98 counter reset (writing 1 sets
// the count to 0). Each write to 0x64, 0x68, 0x70, 0x80 or 0x98 needs the unlock pair
// first: 0xBABA to 0x9C, then 0xEB10 to 0xA0; a locked write is ignored and is a guest
// error. At the match the status bit 0 sets; with bit 1 the watchdog's reset output fires:
// boardResets counts it and onBoardReset runs (the board routes it through the main power
// unit, sim/models/pmum.h), or, with none installed, the run ends with
// Stop(Halt, "board reset by the watchdog"). Without bit 1 the watchdog drives source 35
// while its status bit is set.
// Clock and reset: the timers sit behind the APB clock unit (their register at +0x34): while
// the unit's functional clock is off or it is held in reset the three counters keep their
// values, while its bus clock is off no register of the block answers (sim/device.h), and a
// reset pulse returns the timers' registers to 0. The watchdog is a clock domain of its own,
// gated by the main power unit's wdtpcr (watchdog()): its registers (0x64-0x70, 0x80,
// 0x98-0xA0) answer only while that gives it its bus clock out of reset (a write then is a
// guest error and is ignored; a read gives 0 and counts in gatedAccesses, no guest error:
// the suspend path reads the timer block whole, watchdog words included, with the
// watchdog unclocked), it counts only while that gives it its functional clock,
// and that register's reset returns it to its reset values. The timers' clock and reset do
// not touch it, and its reset leaves the timers alone (decision: the watchdog must outlive a
// reset of the timers, and the reboot handler routes its clock before it arms it).
// Reset: every register 0: counters stopped at 0, watchdog off and locked.
// Accesses other than 32 bits and writes to read-only registers are guest errors.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/device.h"

namespace sim {

class Ost : public Device {
public:
    static constexpr uint32_t kBase = 0xD4014000;
    static constexpr unsigned kIrqTimer0 = 13;  // timers 0, 1, 2: sources 13, 14, 15
    static constexpr unsigned kIrqWatchdog = 35;
    static constexpr uint32_t kHz = 3250000;

    static constexpr unsigned kApbcUnit = 13;  // APB clock register 0x34
    static constexpr unsigned kLatchEdges = 1;  // timer clock edges from a latch request to the capture
    // When a latch request written at `ns` captures its counter.
    static uint64_t latchCaptureNs(uint64_t ns) { return edgeNs(edgeIndex(ns) + kLatchEdges); }
    // The timer clock's edges: edge k lies at ceil(k / 3.25 MHz); edgeIndex(ns) is the last
    // edge at or before ns.
    static uint64_t edgeIndex(uint64_t ns) { return ns * 13 / 4000; }
    static uint64_t edgeNs(uint64_t k) { return (k * 4000 + 12) / 13; }
    // The same two, worked out from the last time asked for (time only moves on, mostly by
    // less than a third of a second): 32-bit steps instead of a 64-bit division each.
    uint64_t edgeAt(uint64_t ns) const;
    uint64_t edgeTime(uint64_t k) const;

    Ost();
    ~Ost() override;
    void reset() override;
    void domainReset() override;  // the timers' reset: the watchdog keeps its state
    // The watchdog's clock domain, for its controller.
    ClockDomain& watchdog() { return wd_; }
    bool watchdogClocked() const { return wd_.function; }

    // Test side.
    uint32_t counter(unsigned n) const;
    bool running(unsigned n) const { return run_[n]; }
    uint32_t status(unsigned t) const { return sr_[t]; }
    uint32_t watchdogCount() const;
    bool watchdogUnlocked() const { return unlock_ == 2; }
    uint64_t matchesFired = 0;
    uint64_t boardResets = 0;
    uint64_t lockedWrites = 0;
    std::function<void()> onBoardReset;

protected:
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, uint32_t value, unsigned size) override;
    void functionClockChanged(bool running) override;

private:
    struct WatchdogDomain : ClockDomain {
        explicit WatchdogDomain(Ost& o) : ost(o) {}
        void clocksChanged(bool b, bool f) override;
        void domainReset() override { ost.resetWatchdog(); }
        Ost& ost;
        bool bus = true, function = true;  // ungated: clocked
    };
    void resetTimers();
    void resetWatchdog();
    void watchdogRun(bool run);
    bool watchdogRegister(uint32_t off) const;
    uint64_t now() const;
    uint64_t elapsed(unsigned n) const;  // counts since the counter's origin
    void start(unsigned n, uint32_t from);
    void freeze(unsigned n);
    void schedule(unsigned t);
    void fire(unsigned t);
    void scheduleWatchdog();
    void watchdogMatch();
    void updateIrq();
    void cancelTimers();
    void cancelAll();

    bool run_[3] = {};
    bool paused_[3] = {};  // running when the unit's clock stopped
    uint32_t origin_[3] = {};
    uint64_t originNs_[3] = {};
    uint64_t originEdge_[3] = {};  // edgeIndex(originNs_)
    // edgeAt()'s reference: at cacheNs_, ns * 13 = cacheEdge_ * 4000 + cacheRem_.
    mutable uint64_t cacheNs_ = 0, cacheEdge_ = 0;
    mutable uint32_t cacheRem_ = 0;
    uint32_t latch_[3] = {};
    // A latch request not captured yet: counter n is captured at its timer clock edge
    // latchEdge_[n] (at latchNs_[n]). The capture is made when the latch is read or the counter
    // changes at or after that moment, from the counter as it stood then: no clock event.
    bool latchPending_[3] = {};
    uint64_t latchEdge_[3] = {}, latchNs_[3] = {};
    // The order of the requests and of the match events (both the timers' own scheduling): a
    // capture and a match at one moment happen in the order they were asked for.
    uint64_t latchOrder_[3] = {}, eventOrder_[3] = {};
    uint64_t order_ = 0;
    void settleLatch(unsigned n);  // a capture whose moment has come is made
    void dropLatch(unsigned n);    // and one that has not is given up (the clock stopped, a reset)
    uint32_t sr_[3] = {};
    uint64_t event_[3] = {};  // each timer's next match event (0 = none)

    WatchdogDomain wd_{*this};
    bool wdRun_ = false;  // enabled (0x64 bit 0) and clocked: counting
    uint32_t wdOrigin_ = 0;
    uint64_t wdOriginNs_ = 0;
    uint64_t wdEvent_ = 0;
    unsigned unlock_ = 0;  // 0 locked, 1 first key seen, 2 unlocked for one write
};

}  // namespace sim
