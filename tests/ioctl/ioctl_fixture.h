// A booted board for the IOCTL tests: requests go the way a driver's do, through the
// kernel to the IOCTL slot of OEMGLOBAL, the dispatcher and the board's table.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/image_test.h"
#include "oal/bsp_args.h"
#include "oal/dbgzones.h"
#include "oal/ioctl.h"
#include "oal_ioctl.h"
#include "sim/models/ost.h"

namespace iotest {

inline constexpr DWORD kNoError = 0xE0E0E0E0;     // last error before a request
inline constexpr DWORD kUntouched = 0xD0D0D0D0;   // returned-size word before a request
// A caller buffer the board faults on (a bad user pointer): never dereferenced by a
// guarded copy, and declared as faulting to the simulated board.
inline constexpr uint32_t kFaultVa = 0x50000000;
inline void* faultPtr() { return reinterpret_cast<void*>(static_cast<uintptr_t>(kFaultVa)); }

struct Result {
    BOOL ok;
    DWORD error;     // kNoError when the handler set none
    DWORD returned;  // kUntouched when the handler left the returned-size word alone
};

// One request as a driver's KernelIoControl makes it: through the kernel to the board's slot.
inline Result io(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, bool withReturned = true) {
    kern::state().lastError = kNoError;
    DWORD returned = kUntouched;
    const BOOL ok = kern::kernelIoControl(code, const_cast<void*>(in), inSize, out, outSize,
                                          withReturned ? &returned : nullptr);
    return {ok, kern::state().lastError, returned};
}
template <class In, class Out>
Result io(DWORD code, const In& in, Out& out) {
    return io(code, &in, sizeof in, &out, sizeof out);
}

class Booted : public qtest::Booted {
protected:
    void SetUp() override {
        qtest::Booted::SetUp();
        sim::board().faultRanges.push_back({kFaultVa, 0x10000});
        kern::state().kitlCalls.clear();  // the start-up KITL call of OEMInit
    }
    // What the loader leaves for the boot; a fixture that needs other arguments overrides it.
    virtual sim::BootOptions options() const { return {}; }
    void boot() override { qtest::bootDefault(options()); }

public:
    static bool logHasText(const std::string& text) { return kern::logText().find(text) != std::string::npos; }
    static sim::Ost& ost() { return *sim::board().find<sim::Ost>(); }
    static uint32_t busWord(uint32_t pa) { return sim::board().busRead(pa, 4); }
};

inline std::vector<uint8_t> bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return {b, b + n};
}

}  // namespace iotest
