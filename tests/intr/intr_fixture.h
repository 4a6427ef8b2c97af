// A booted board for the interrupt and tick tests: the models the tests drive, the kernel's
// view of SYSINTR events, and a few helpers to let pending interrupts in.
#pragma once
#include <cstdint>
#include <string>

#include "common/image_test.h"
#include "hal/hal.h"
#include "oal/bsp_args.h"
#include "oal/globals.h"
#include "oal/intr.h"
#include "oal/irq.h"
#include "oal/timer.h"
#include "sim/models/dma.h"
#include "sim/models/gpio.h"
#include "sim/models/icu.h"
#include "sim/models/mfp.h"
#include "sim/models/ost.h"
#include "sim/models/sdh.h"
#include "sim/models/usb.h"
#include "soc/intc.h"

namespace itest {

class Booted : public qtest::Booted {
protected:
    template <class M>
    static M& model() {
        return qtest::model<M>();
    }
    static sim::Icu& icu() { return model<sim::Icu>(); }
    static sim::Gpio& gpio() { return model<sim::Gpio>(); }
    static sim::Ost& ost() { return model<sim::Ost>(); }
    static uint32_t conf(unsigned source) { return icu().conf(source); }
    static uint64_t confWrites(unsigned source) {
        auto it = icu().writesAt.find(4 * source);
        return it == icu().writesAt.end() ? 0 : it->second;
    }

    // Interrupts on, and whatever is pending taken now.
    static void interruptsOn() { INTERRUPTS_ENABLE(TRUE); }
    static void interruptsOff() { INTERRUPTS_ENABLE(FALSE); }
    static void takePending() { sim::board().interruptPoint(); }

    static uint64_t events(DWORD s) {
        auto it = kern::state().events.find(s);
        return it == kern::state().events.end() ? 0 : it->second;
    }
    static uint64_t resignals(DWORD s) {
        auto it = kern::state().resignals.find(s);
        return it == kern::state().resignals.end() ? 0 : it->second;
    }
    static bool logHasText(const std::string& text) { return kern::logText().find(text) != std::string::npos; }
};

}  // namespace itest
