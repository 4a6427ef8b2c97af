// bench-tick: what the variable tick and the interrupt path cost on the simulated board,
// in ticks and register accesses (virtual quantities; nothing here depends on host speed).
//   - ticks per idle second of an idle kernel, and with a thread waking every 10 ms;
//   - register accesses of one interrupt dispatch per kind of source (IRQ entry and its
//     second-level handler), and of one done call.
#include <cstdio>
#include <functional>

#include "hal/hal.h"
#include "nkservices.h"
#include "oal/intr.h"
#include "oal/irq.h"
#include "platform/kernel.h"
#include "harness/boot.h"
#include "sim/models/dma.h"
#include "sim/models/gpio.h"
#include "sim/models/sdh.h"
#include "sim/models/usb.h"

namespace {

uint64_t accesses() { return sim::board().busReads + sim::board().busWrites; }

// Register accesses while `f` runs.
uint64_t count(const std::function<void()>& f) {
    const uint64_t a = accesses();
    f();
    return accesses() - a;
}

// One dispatch: the source is made pending with interrupts off, then let in.
uint64_t dispatch(const char* kind, const std::function<void()>& raise) {
    INTERRUPTS_ENABLE(FALSE);
    raise();
    const uint64_t irqs = kern::state().irqs;
    const uint64_t n = count([] { INTERRUPTS_ENABLE(TRUE); });
    std::printf("  dispatch %-10s %3llu register accesses (%llu entry)\n", kind, static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(kern::state().irqs - irqs));
    return n;
}

void done(const char* kind, DWORD sysintr) {
    const uint64_t n = count([sysintr] { kern::interruptDone(sysintr); });
    std::printf("  done     %-10s %3llu register accesses\n", kind, static_cast<unsigned long long>(n));
}

bool boot() {
    const sim::BootResult r = sim::boot();
    if (!r.completed) std::printf("boot failed: %s\n", r.reason.c_str());
    return r.completed;
}

}  // namespace

int main() {
    std::printf("bench-tick\n");
    if (!boot()) return 1;
    const kern::RunSummary idle = kern::runIdle(10000);
    std::printf("  idle 10 s:            %llu ticks, %.2f ticks per idle second, idle %llu ms\n",
                static_cast<unsigned long long>(idle.ticks), idle.ticks / 10.0,
                static_cast<unsigned long long>(idle.idleMs));
    const kern::RunSummary busy = kern::runIdle(1000, 10);
    std::printf("  1 s, wake every 10 ms: %llu ticks for %llu wakes\n", static_cast<unsigned long long>(busy.ticks),
                static_cast<unsigned long long>(busy.wakes));

    auto& b = sim::board();
    auto* gpio = b.find<sim::Gpio>();
    auto* dma = b.find<sim::Dma>();
    auto* usb = b.find<sim::Usb>();
    auto* sd1 = dynamic_cast<sim::Sdh*>(b.deviceAt(sim::Sdh::baseOf(1)));

    // The tick: let virtual time reach the next match with interrupts off.
    INTERRUPTS_ENABLE(FALSE);
    dispatch("tick", [&b] { b.clock.runUntil(b.clock.nextEventTime()); });

    const DWORD g = OEMRequestSysIntr(0x01000114, 0);
    kern::interruptEnable(g);
    dispatch("gpio", [gpio] { gpio->setPin(20, true); });
    done("gpio", g);

    kern::interruptEnable(SYSINTR_DMA_OAL);
    dispatch("dma", [dma] { dma->complete(4); });
    done("dma", SYSINTR_DMA_OAL);

    const DWORD host = OEMRequestSysIntr(IRQ_USB_HOST, 0);
    kern::interruptEnable(host);
    hal::write32(0xBFF08000 + USB_INT_ENABLE, 1);
    hal::write32(0xBFF08000 + USB_MODE, USB_MODE_HOST);
    dispatch("usb", [usb] { usb->raise(1); });
    hal::write32(0xBFF08000 + USB_INT_STATUS, 1);
    done("usb", host);

    const DWORD mmc = OEMRequestSysIntr(IRQ_MMC1, 0);
    kern::interruptEnable(mmc);
    hal::write32(0xBFF80000 + 0x38, 0xFFFFFFFF);  // the slot's driver enables its signals
    dispatch("sd", [sd1] { sd1->raise(sim::Sdh::kCommandComplete); });
    hal::write32(0xBFF80000 + SDH_INT_STATUS, 0xFFFFFFFF);
    done("sd", mmc);

    kern::interruptEnable(SYSINTR_ETHERNET);
    dispatch("generic", [&b] { b.setIrqLine(22, true); });
    b.setIrqLine(22, false);
    done("generic", SYSINTR_ETHERNET);
    return 0;
}
