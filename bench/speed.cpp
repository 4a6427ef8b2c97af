// bench-speed: how fast the simulated board runs on this host, side by side in one run:
// virtual time over host wall time for the runs every test and sweep is made of, and the
// board's accesses (register and memory) with the host's wall time per access.
//   - an idle hour of the idle kernel (power management released, as the runner does);
//   - 10 s with a kernel thread waking every 1 ms, and every 10 ms;
//   - a registry flush of some 300 KB into registry.dat;
//   - a cold boot from the loader to the end of OEMInit ("-OEMInit" printed), of a board
//     that booted before, and of a new machine (the loader provisions its NAND chip first);
//   - 50 ms of debug idle (boot argument ipmMode bit 3: the idle polls and prints a mark);
//   - a million reads of one plain register through the HAL: the access path alone.
// The wall figures depend on the host and its load: they are printed, never checked.
// `bench-speed WORD` runs only the rows whose name holds WORD (for a profile of one run);
// `bench-speed WORD N` makes each of those runs N times as long (idles N times the virtual
// time, the flush N flushes, the boots and reads N times over), so that a profile of it is
// mostly the run and little the boot before it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "hal/hal.h"
#include "harness/boot.h"
#include "harness/loader.h"
#include "harness/power_manager.h"
#include "platform/kernel.h"

namespace {

using Wall = std::chrono::steady_clock;

double seconds(Wall::duration d) { return std::chrono::duration<double>(d).count(); }

uint64_t accesses() {
    const sim::Board& b = sim::board();
    return b.busReads + b.busWrites + b.memReads + b.memWrites;
}
uint64_t registerAccesses() { return sim::board().busReads + sim::board().busWrites; }

constexpr int kRuns = 3;
uint32_t g_scale = 1;  // the second argument: each run this many times as long

struct Figures {
    uint64_t virtualNs = 0;
    double wallS = 0;
    uint64_t accesses = 0, registerAccesses = 0;
    bool ok = false;
};

// Measures `f` on the present board: virtual time, wall time and accesses while it runs.
Figures measure(const std::function<void()>& f) {
    Figures r;
    const uint64_t v0 = sim::board().clock.now(), a0 = accesses(), ra0 = registerAccesses();
    const Wall::time_point w0 = Wall::now();
    const sim::BootResult s = sim::runToStop([&] {
        f();
        throw sim::Stop(sim::Stop::Kind::EndOfRun, "done");
    });
    r.wallS = seconds(Wall::now() - w0);
    r.ok = s.completed;
    if (!r.ok) std::printf("  run failed: %s\n", s.reason.c_str());
    if (!sim::haveBoard()) return r;
    r.virtualNs = sim::board().clock.now() - v0;
    r.accesses = accesses() - a0;
    r.registerAccesses = registerAccesses() - ra0;
    return r;
}

bool bootBoard(const sim::BootOptions& o = {}) {
    const sim::BootResult r = sim::boot(o);
    if (!r.completed) std::printf("  boot failed: %s\n", r.reason.c_str());
    return r.completed;
}

// An idle kernel for `ms` with a thread waking every `wakeMs` (0: none).
Figures idle(uint32_t ms, uint32_t wakeMs) {
    if (!bootBoard()) return {};
    sim::releaseBootHold();
    return measure([=] { kern::runIdle(ms * g_scale, wakeMs); });
}

Figures flush(uint32_t bytes) {
    if (!bootBoard()) return {};
    DWORD on = 0xE0000000, out = 0;
    kern::kernelIoControl(0x010101C0, &on, 4, &out, 4, nullptr);
    kern::regSet("Software\\Bench", "Blob", 3, std::vector<uint8_t>(bytes - 100, 0xA5));
    bool flushed = false;
    Figures f = measure([&] {
        flushed = true;
        for (uint32_t i = 0; i < g_scale; ++i) flushed = kern::regFlush() && flushed;
    });
    if (!flushed) std::printf("  the flush failed\n"), f.ok = false;
    return f;
}

// A boot to the print at the end of OEMInit: of a new machine (from before it exists, with
// the loader provisioning its new NAND chip, what every test's first boot does), or a cold
// boot of a machine whose board has booted before (the runner's board folder).
Figures bootOnce(bool newMachine) {
    if (!newMachine && !bootBoard()) return {};
    Figures r;
    uint64_t atNs = 0, atAccesses = 0, atRegister = 0;
    Wall::time_point atWall{};
    kern::config().onPrint = [&](const std::string& text) {
        if (atNs || text.find("-OEMInit\r\n") == std::string::npos) return;
        atWall = Wall::now();
        atNs = sim::board().clock.now();
        atAccesses = accesses();
        atRegister = registerAccesses();
    };
    const uint64_t v0 = newMachine ? 0 : sim::machine().clock.now();
    const Wall::time_point w0 = Wall::now();
    const sim::BootResult b = newMachine ? sim::boot() : sim::coldBoot();
    kern::config().onPrint = nullptr;
    r.ok = b.completed && atNs != 0;
    if (!b.completed) std::printf("  boot failed: %s\n", b.reason.c_str());
    r.wallS = seconds(atWall - w0);
    r.virtualNs = atNs - v0;
    r.accesses = atAccesses;
    r.registerAccesses = atRegister;
    return r;
}

Figures bootToOemInit(bool newMachine) {
    Figures all;
    all.ok = true;
    for (uint32_t k = 0; k < g_scale; ++k) {
        const Figures f = bootOnce(newMachine);
        all.ok = all.ok && f.ok;
        all.wallS += f.wallS;
        all.virtualNs += f.virtualNs;
        all.accesses += f.accesses;
        all.registerAccesses += f.registerAccesses;
    }
    return all;
}

Figures debugIdle(uint32_t ms) {
    sim::BootOptions o;
    std::vector<uint8_t> page(4096);
    sim::writeFactoryArgs(page.data());
    const uint32_t ipmMode = 0x3B;  // IPM on, debug idle among the modes
    std::memcpy(page.data() + 0xF0, &ipmMode, 4);
    o.loader.bspArgs = page;
    if (!bootBoard(o)) return {};
    return measure([=] { kern::runIdle(ms * g_scale); });
}

// The access path alone: reads of one plain register (the CPU interface's chip ID, through
// its uncached mapping) in a loop, fewer than the poll guard allows.
Figures registerReads(uint32_t n) {
    if (!bootBoard()) return {};
    return measure([n] {
        for (uint32_t k = 0; k < g_scale; ++k) {
            for (uint32_t i = 0; i < n; ++i) (void)hal::read32(0xBFF82C00);
            // A write between the batches of a longer run, so the poll guard sees no endless poll.
            if (k + 1 < g_scale) {
                volatile uint32_t word = 0;
                hal::write32(static_cast<hal::addr_t>(reinterpret_cast<uintptr_t>(&word)), 1);
            }
        }
    });
}

void print(const char* what, const Figures& f) {
    const double v = static_cast<double>(f.virtualNs) / 1e9;
    std::printf("  %-24s %12.4f %10.4f %12.1f %12llu %10llu %9.1f%s\n", what, v, f.wallS, f.wallS > 0 ? v / f.wallS : 0.0,
                static_cast<unsigned long long>(f.accesses), static_cast<unsigned long long>(f.registerAccesses),
                f.accesses ? f.wallS * 1e9 / static_cast<double>(f.accesses) : 0.0, f.ok ? "" : "  (failed)");
}

}  // namespace

// An argument runs only the rows whose name holds it (for a profile of one run).
int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    if (argc > 2) g_scale = static_cast<uint32_t>(std::max(1L, std::strtol(argv[2], nullptr, 10)));
    std::printf("bench-speed: virtual time over wall time on this host, the fastest of %d runs (wall figures vary "
                "with the host)\n", kRuns);
    std::printf("  %-24s %12s %10s %12s %12s %10s %9s\n", "run", "virtual s", "wall s", "virt/wall", "accesses",
                "registers", "ns/access");
    struct Row {
        const char* what;
        std::function<Figures()> run;
    };
    const Row rows[] = {
        {"idle hour", [] { return idle(3600u * 1000u, 0); }},
        {"10 s, 1 ms wakes", [] { return idle(10000, 1); }},
        {"10 s, 10 ms wakes", [] { return idle(10000, 10); }},
        {"300 KB registry flush", [] { return flush(300000); }},
        {"boot to end of OEMInit", [] { return bootToOemInit(false); }},
        {"new machine to OEMInit", [] { return bootToOemInit(true); }},
        {"50 ms debug idle", [] { return debugIdle(50); }},
        {"1M chip-ID reads", [] { return registerReads(1000000); }},
    };
    Figures all;
    bool ok = true;
    for (const Row& r : rows) {
        if (only && !std::strstr(r.what, only)) continue;
        // The host is shared: the fastest of a few runs (each on a new machine) is the figure.
        Figures f = r.run();
        for (int i = 1; i < kRuns; ++i) {
            const Figures again = r.run();
            if (again.ok && again.wallS < f.wallS) f = again;
        }
        print(r.what, f);
        all.wallS += f.wallS;
        all.accesses += f.accesses;
        all.registerAccesses += f.registerAccesses;
        ok = ok && f.ok;
    }
    std::printf("  all runs: %llu accesses (%llu register), %.1f wall ns per access\n",
                static_cast<unsigned long long>(all.accesses), static_cast<unsigned long long>(all.registerAccesses),
                all.accesses ? all.wallS * 1e9 / static_cast<double>(all.accesses) : 0.0);
    return ok ? 0 : 1;
}
