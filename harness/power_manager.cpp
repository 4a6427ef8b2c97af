#include "harness/power_manager.h"

#include <cstring>
#include <string>
#include <vector>

#include "nkservices.h"
#include "platform/kernel.h"
#include "sim/board.h"
#include "sim/models/pmua.h"
#include "sim/models/pmum.h"

namespace sim {

namespace {
constexpr DWORD kIoctlIpm = 0x01013E84;
constexpr DWORD kStateBytes = 4188;
constexpr uint32_t kOffMode = 0x0C, kOffBootInit = 0x18;

uint64_t g_opChanges = 0;

uint32_t word(const std::vector<uint8_t>& b, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
}  // namespace

bool releaseBootHold() {
    // Counted from the prints themselves: a count taken from the log text would lose the
    // changes the bounded log has dropped (and a later count could come out smaller).
    g_opChanges = 0;
    kern::config().onPrint = [](const std::string& text) {
        if (text.rfind("[IPM]: change OP from ", 0) == 0) ++g_opChanges;
    };
    std::vector<uint8_t> state(kStateBytes);
    DWORD ret = 0;
    DWORD in[3] = {11, 0, 0};
    if (!OEMIoControl(kIoctlIpm, in, 12, state.data(), kStateBytes, &ret)) return false;
    const uint32_t mode = word(state, kOffMode), id = word(state, kOffBootInit);
    if (!(mode & 1) || id < 0x1700 || id > 0x171F) return false;
    DWORD pa = 0;
    in[0] = 1;
    if (!OEMIoControl(kIoctlIpm, in, 12, &pa, 4, &ret) || pa == 0) return false;
    in[0] = 5;
    in[1] = id;
    OEMIoControl(kIoctlIpm, in, 12, nullptr, 0, &ret);
    // Readiness: the client's bit in each shared word whose mode bit allows that level.
    const uint32_t allow[3] = {0x80, 0x40, 0x20};
    for (uint32_t i = 0; i < 3; ++i) {
        if (!(mode & allow[i])) continue;
        uint8_t* p = board().phys(pa + 4 * i, 4);
        if (!p) return false;
        auto* w = reinterpret_cast<volatile LONG*>(p);
        LONG old;
        do {
            old = *w;
        } while (InterlockedCompareExchange(w, old | LONG(1u << (id - 0x1700)), old) != old);
    }
    return true;
}

uint32_t requestSuspend() {
    DWORD returned = 0;
    kern::kernelIoControl(0x010100F4, nullptr, 0, nullptr, 0, &returned);  // IOCTL_HAL_PRESUSPEND
    return kern::powerOff();
}

PowerCounts powerCounts() {
    PowerCounts c;
    c.opChanges = g_opChanges;
    if (const Pmua* a = board().find<Pmua>()) c.fcsRuns = a->sleepHandshakes;
    if (const Pmum* m = board().find<Pmum>()) c.lowPowerIdles = m->lowPowerWaits;
    return c;
}

}  // namespace sim
