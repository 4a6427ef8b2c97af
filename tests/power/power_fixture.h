// A booted board for the power-management tests: boot arguments with the operating points
// and modes a test asks for, the power-unit, DRAM-controller and timer models, and helpers
// that make the kernel's idle path run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/image_test.h"
#include "hal/hal.h"
#include "oal/bsp_args.h"
#include "oal/globals.h"
#include "soc/regctx.h"
#include "oal/timer.h"
#include "power/ipm.h"
#include "power/ipm_dfm.h"
#include "power/ipm_ioctl.h"
#include "power/ipm_prof.h"
#include "sim/models/dmcu.h"
#include "sim/models/icu.h"
#include "sim/models/lcd.h"
#include "sim/models/ost.h"
#include "sim/models/pmua.h"
#include "sim/models/pmum.h"
#include "soc/intc.h"
#include "soc/ost.h"

namespace ptest {

struct Args {
    uint32_t mode = 0x33, cur = 4, min = 4, max = 4, prof = 0, kitl = 0;
};

inline std::vector<uint8_t> page(const Args& a) {
    auto p = qtest::factoryPage();
    qtest::setWord(p, 0xF0, a.mode);
    qtest::setWord(p, 0xF4, a.cur);
    qtest::setWord(p, 0xF8, a.min);
    qtest::setWord(p, 0xFC, a.max);
    qtest::setWord(p, 0x124, a.prof);
    qtest::setWord(p, 0x38, a.kitl);
    return p;
}

inline void bootArgs(const Args& a) {
    sim::BootOptions o;
    o.loader.bspArgs = page(a);
    qtest::bootDefault(o);
}

class Power : public qtest::Booted {
protected:
    // Tests that want other boot arguments override this.
    virtual Args args() const { return {}; }
    void boot() override { bootArgs(args()); }

    template <class M>
    static M& model() {
        return qtest::model<M>();
    }
    static sim::Pmua& pmua() { return model<sim::Pmua>(); }
    static sim::Pmum& pmum() { return model<sim::Pmum>(); }
    static sim::Dmcu& dmcu() { return model<sim::Dmcu>(); }
    static sim::Ost& ost() { return model<sim::Ost>(); }
    static sim::Icu& icu() { return model<sim::Icu>(); }
    static IPM_KERNEL_STATE& ipm() { return g_IPMKernelState; }
    static volatile NKGLOBAL& nk() { return kern::nkglobal(); }
    static volatile DWORD* shared() { return reinterpret_cast<volatile DWORD*>(ipm().pSharedLPM); }

    // Every built-in client ready: BootInitialize released, the idle step may go low.
    static void releaseBoot() { IPM_K_NotifyReadyForProcState(ipm().bootInitClientID, 7); }

    static bool logHasText(const std::string& t) { return kern::logText().find(t) != std::string::npos; }
    static size_t textAt(const std::string& t, size_t from = 0) { return kern::logText().find(t, from); }
    static int count(const std::string& t) {
        int n = 0;
        const std::string& s = kern::logText();
        for (size_t p = s.find(t); p != std::string::npos; p = s.find(t, p + 1)) ++n;
        return n;
    }

    // The IPM IOCTL through the dispatcher, as a driver sends it.
    static BOOL ipmIoctl(std::vector<DWORD> in, void* out, DWORD outSize, DWORD* ret) {
        return OEMIoControl(IOCTL_IPM_COMMAND, in.data(), static_cast<DWORD>(in.size() * 4), out, outSize, ret);
    }
};

}  // namespace ptest
