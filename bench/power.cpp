// bench-power: what power management costs on the simulated board (virtual quantities;
// nothing here depends on host speed).
//   - per idle of each kind: virtual time from the idle entry to the wait and from the wake
//     to the return, frequency-change runs, register accesses, I2C transactions and log lines;
//   - per operating-point change: the virtual time it keeps interrupts off.
// Where the times come from (the models' figures): each PMIC write is three bytes on the
// power I2C unit in standard mode, through the SoC I2C library's 150-us waits per byte
// (some 450 us a write, two writes per voltage change); each frequency-change sequence has
// two changes of 5 us each in the power unit, polled for their done bit, and the 2-us
// self-refresh handshakes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nkservices.h"
#include "oal/bsp_args.h"
#include "platform/kernel.h"
#include "power/ipm.h"
#include "harness/boot.h"
#include "harness/loader.h"
#include "sim/models/pmua.h"
#include "sim/models/population.h"

namespace {

struct Kind {
    const char* what;
    uint32_t mode, op;
    bool release;
    uint32_t remainingMs;
};

uint64_t accesses() { return sim::board().busReads + sim::board().busWrites; }
size_t logLines() {
    size_t n = 0;
    for (char c : kern::logText()) n += c == '\n';
    return n;
}

bool bootWith(uint32_t mode, uint32_t op, uint32_t min, uint32_t max) {
    std::vector<uint8_t> page(4096);
    sim::writeFactoryArgs(page.data());
    auto set = [&](uint32_t off, uint32_t v) { std::memcpy(page.data() + off, &v, 4); };
    set(0xF0, mode);
    set(0xF4, op);
    set(0xF8, min);
    set(0xFC, max);
    set(0x124, 1);
    sim::BootOptions o;
    o.loader.bspArgs = page;
    const sim::BootResult r = sim::boot(o);
    if (!r.completed) std::printf("boot failed: %s\n", r.reason.c_str());
    return r.completed;
}

void idleKind(const Kind& k) {
    if (!bootWith(k.mode, k.op, 0, 5)) return;
    if (k.release) IPM_K_NotifyReadyForProcState(g_IPMKernelState.bootInitClientID, 7);
    auto& b = sim::board();
    auto& pmua = *b.find<sim::Pmua>();
    auto& nk = kern::nkglobal();
    constexpr int kIdles = 100;
    const sim::I2cBus& i2c = sim::machine().part<sim::I2cBuses>()->power;
    uint64_t toWait = 0, fromWake = 0, fcs = 0, acc = 0, lines = 0, transactions = 0;
    INTERRUPTS_ENABLE(TRUE);
    for (int i = 0; i < kIdles; ++i) {
        kern::setRescheduleTime(nk.dwCurMSec + k.remainingMs);
        const uint64_t f0 = pmua.sleepHandshakes, a0 = accesses(), l0 = logLines(), s0 = i2c.starts;
        const uint64_t t0 = b.clock.now();
        kern::idleOnce();
        const uint64_t t1 = b.clock.now();
        toWait += b.lastWaitNs - t0;
        fromWake += t1 - b.lastWakeNs;
        fcs += pmua.sleepHandshakes - f0;
        acc += accesses() - a0;
        lines += logLines() - l0;
        transactions += i2c.starts - s0;
    }
    std::printf("  %-28s entry->wait %7.1f us  wake->return %7.1f us  FCS %4.1f  accesses %6.1f  i2c %4.1f  log %5.1f\n",
                k.what, toWait / 1000.0 / kIdles, fromWake / 1000.0 / kIdles, double(fcs) / kIdles,
                double(acc) / kIdles, double(transactions) / kIdles, double(lines) / kIdles);
}

void opChanges() {
    if (!bootWith(0x33, 0, 0, 5)) return;
    auto& b = sim::board();
    const uint32_t path[] = {1, 2, 3, 4, 5, 0, 4, 2};
    uint32_t from = 0;
    for (uint32_t to : path) {
        const sim::I2cBus& i2c = sim::machine().part<sim::I2cBuses>()->power;
        const uint64_t t0 = b.clock.now(), a0 = accesses(), s0 = i2c.starts;
        IPM_K_ChangeOP(to);  // all of it runs with interrupts off
        std::printf("  OP %u -> %u   interrupts off %7.1f us  accesses %4llu  i2c %llu\n", from, to,
                    (b.clock.now() - t0) / 1000.0, static_cast<unsigned long long>(accesses() - a0),
                    static_cast<unsigned long long>(i2c.starts - s0));
        from = to;
    }
}

}  // namespace

int main() {
    std::printf("bench-power\n");
    std::printf(" per idle (100 idles each):\n");
    const Kind kinds[] = {
        {"level 0 (boot client held)", 0x33, 4, false, 10},
        {"level 3, 10 ms, drop to OP 0", 0x33, 4, true, 10},
        {"level 3, 5 ms, no drop", 0x33, 4, true, 5},
        {"level 3 at OP 0", 0x33, 0, true, 10},
        {"deep idle from SRAM", 0x433, 4, true, 10},
    };
    for (const Kind& k : kinds) idleKind(k);
    std::printf(" per operating-point change:\n");
    opChanges();
    return 0;
}
