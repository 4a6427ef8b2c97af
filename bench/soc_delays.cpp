// Cost of the OS-timer busy waits and the clock changes on the simulated board: register
// accesses, counter polls and virtual time per call. Prints counts only.
#include <cstdio>

#include "harness/boot.h"
#include "sim/models/ost.h"
#include "soc/clk.h"
#include "soc/ost.h"

namespace {

struct Sample {
    uint64_t accesses, polls, ns;
};

// The cost of f as differences of counters that run on from the boot. The polls are the reads at
// offset 0x28 of the OS timer block; reads of its other registers do not count there.
template <class F>
Sample measure(F f) {
    sim::Board& b = sim::board();
    auto* ost = b.find<sim::Ost>();
    const uint64_t a0 = b.busReads + b.busWrites;
    const uint64_t p0 = ost->readsAt[0x28];
    const uint64_t t0 = b.clock.now();
    f();
    return {b.busReads + b.busWrites - a0, ost->readsAt[0x28] - p0, b.clock.now() - t0};
}

void print(const char* what, const Sample& s) {
    std::printf("%-34s %8llu accesses %8llu counter reads %12llu ns\n", what,
                static_cast<unsigned long long>(s.accesses), static_cast<unsigned long long>(s.polls),
                static_cast<unsigned long long>(s.ns));
}

}  // namespace

int main() {
    sim::BootResult r = sim::boot();
    if (!r.completed) {
        std::printf("boot failed: %s\n", r.reason.c_str());
        return 1;
    }
    // The rows share one booted board, so each starts from the timer state and virtual time the
    // row before left; 255, 256 and 257 put a row on either side of 256.
    for (DWORD us : {1u, 2u, 10u, 100u, 255u, 256u, 257u, 1000u, 10000u}) {
        // Room for the longest label, PXA_OST_DelayUs(10000): 22 characters and the terminator.
        char what[48];
        std::snprintf(what, sizeof what, "PXA_OST_DelayUs(%u)", us);
        print(what, measure([us] { PXA_OST_DelayUs(us); }));
    }
    print("PXA_OST_DelayMs(100)", measure([] { PXA_OST_DelayMs(100); }));
    print("PXA_OST_ReadCounter(0)", measure([] { PXA_OST_ReadCounter(0); }));
    // One sample spans both calls, so the row gives the sum of reset and clock change, not the
    // cost of either.
    print("PXA_ClockChange(TWSI) + reset", measure([] {
              PXA_FunctionDomainReset(PXA_APBC_TWSI_CLK_RST);
              PXA_ClockChange(PXA_APBC_TWSI_CLK_RST, 0, 3, 1);
          }));
    print("PXA_ClockChange(SDH0) + reset", measure([] {
              PXA_FunctionDomainReset(PXA_PMUA_SDH0_CRC);
              PXA_ClockChange(PXA_PMUA_SDH0_CRC, 0, 7, 1);
          }));
    return 0;
}
