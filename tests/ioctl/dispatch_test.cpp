// The dispatcher's critical section around the board's handlers, and caller buffers that
// fault: every handler that reads or writes one answers ERROR_INVALID_USER_BUFFER.
#include <algorithm>

#include "ioctl_fixture.h"
#include "oal/intr.h"

namespace {

using iotest::Booted;
using iotest::io;
using iotest::faultPtr;
using iotest::kUntouched;
using iotest::Result;

using Dispatcher = Booted;

// Requests made during the kernel's start-up, before its POSTINIT request, are not serialised;
// from POSTINIT on every handler runs in the dispatcher's section. The kernel's KITL notes how
// many sections the calling thread holds when a forwarded request reaches it.
TEST(DispatcherSection, HeldAroundHandlersOnlyAfterPostInit) {
    // A plain test and not the fixture, because both hooks have to be installed before the boot
    // that this test starts itself.
    std::vector<unsigned> depth;
    kern::config().kitlIoctl = [&](DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
        // Only this one code is recorded, so other requests that reach KITL during the boot do not
        // shift the positions in depth. Entry 0 is the start-up request and entry 1 the one sent
        // further down.
        if (code == 0x01010088) depth.push_back(kern::state().criticalDepth);
        return FALSE;
    };
    // A driver's request while the kernel starts, before it sends POSTINIT.
    kern::config().afterInitGlobals = [] { kern::kernelIoControl(0x01010088, nullptr, 0, nullptr, 0, nullptr); };
    qtest::bootDefault();
    ASSERT_EQ(depth.size(), 1u);
    EXPECT_EQ(depth[0], 0u) << "start-up requests are not serialised";

    // The recorded calls are in order, so comparing the positions of two names compares the times
    // of the requests.
    const auto& calls = kern::state().calls;
    const auto postInit = std::find(calls.begin(), calls.end(), "IOCTL_HAL_POSTINIT");
    ASSERT_NE(postInit, calls.end());
    EXPECT_LT(postInit, std::find(calls.begin(), calls.end(), "IOCTL_HAL_GET_HIVE_CLEAN_FLAG"))
        << "the hive-clean questions come after POSTINIT";
    ASSERT_NE(kern::state().ioctlSection, nullptr);
    EXPECT_EQ(kern::state().criticalDepth, 0u) << "the kernel's requests left the section";

    DWORD out = 0;
    // The same code as during start-up, so the only difference between the two samples is that
    // POSTINIT has been handled in between.
    iotest::io(0x01010088, nullptr, 0, &out, 4);
    ASSERT_EQ(depth.size(), 2u);
    EXPECT_EQ(depth[1], 1u) << "from POSTINIT on, every handler runs in the section";
    EXPECT_EQ(kern::state().criticalDepth, 0u) << "and leaves it";

    // A failing handler leaves the section too, and a second POSTINIT keeps the one section.
    CRITICAL_SECTION* section = kern::state().ioctlSection;
    EXPECT_FALSE(iotest::io(IOCTL_HAL_REFUSED, nullptr, 0, nullptr, 0).ok);
    EXPECT_TRUE(iotest::io(IOCTL_HAL_POSTINIT, nullptr, 0, nullptr, 0).ok);
    // The same pointer shows that the second POSTINIT did not replace the section. A count and a
    // depth of zero show that the refused request and the repeated POSTINIT each left it as often
    // as they entered it.
    EXPECT_EQ(kern::state().ioctlSection, section);
    EXPECT_EQ(section->count, 0u);
    EXPECT_EQ(kern::state().criticalDepth, 0u);
}

TEST_F(Dispatcher, UnmatchedCodeIsNotSupported) {
    Result r = io(0x0101FFFC, nullptr, 0, nullptr, 0);  // function 0xFFF: no row of any subsystem
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_NOT_SUPPORTED);
}

// ---- faulting caller buffers ------------------------------------------------------------

struct FaultCase {
    const char* what;
    DWORD code;
    std::vector<DWORD> in;  // the input words, unless the input is the faulting buffer
    bool faultIn;           // the input faults (else the output does)
    DWORD outSize;
};

class FaultingBuffer : public Booted, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultingBuffer, AnswersInvalidUserBuffer) {
    const auto& c = GetParam();
    // Holds 4400 bytes, more than the largest output size in the table, 4096, so the good buffer
    // is never the one that is too small.
    std::vector<DWORD> out(1100, 0);
    const void* in = c.faultIn ? faultPtr() : (c.in.empty() ? nullptr : c.in.data());
    // An input that faults is given at least one word: an empty list becomes 4 bytes and four
    // zeros become 16. For a good input an empty list means a null pointer with size 0, and {1}
    // means 4 bytes.
    const DWORD inSize = c.faultIn ? 4 * std::max<DWORD>(1, static_cast<DWORD>(c.in.size())) : 4 * static_cast<DWORD>(c.in.size());
    // The other buffer is always valid, so the error can only come from the one under test.
    void* o = c.faultIn ? out.data() : faultPtr();
    Result r = io(c.code, in, inSize, o, c.outSize);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_USER_BUFFER);
}

const DWORD kUsbLocation[5] = {0, 0, 0xD4208000, 0, 0};

// Each row has to pass its handler's checks of sizes and values, or the request would be refused
// before it touches the faulting buffer. A new row therefore needs acceptable sizes and, where the
// output faults, an input that the handler accepts. The three device-id rows cover its three ways
// of writing: 16 for the bare id, 20 for the size word alone and 36 for the header with the id.
INSTANTIATE_TEST_SUITE_P(
    Handlers, FaultingBuffer,
    ::testing::Values(
        FaultCase{"TranslateIrqOut", IOCTL_HAL_TRANSLATE_IRQ, {13}, false, 4},
        FaultCase{"TranslateIrqIn", IOCTL_HAL_TRANSLATE_IRQ, {}, true, 4},
        FaultCase{"RequestSysIntrOut", IOCTL_HAL_REQUEST_SYSINTR, {OALIrqGpio(20)}, false, 4},
        FaultCase{"RequestSysIntrIn", IOCTL_HAL_REQUEST_SYSINTR, {}, true, 4},
        FaultCase{"ReleaseSysIntrIn", IOCTL_HAL_RELEASE_SYSINTR, {}, true, 0},
        FaultCase{"RequestIrqOut", IOCTL_HAL_REQUEST_IRQ, {0, 0, 0xD4208000, 0, 0}, false, 4},
        FaultCase{"RequestIrqIn", IOCTL_HAL_REQUEST_IRQ, {0, 0, 0, 0, 0}, true, 4},
        FaultCase{"HiveCleanOut", IOCTL_HAL_GET_HIVE_CLEAN_FLAG, {1}, false, 4},
        FaultCase{"HiveCleanIn", IOCTL_HAL_GET_HIVE_CLEAN_FLAG, {}, true, 4},
        FaultCase{"InitRtcIn", IOCTL_HAL_INIT_RTC, {0, 0, 0, 0}, true, 0},
        FaultCase{"WatchdogIn", IOCTL_HAL_WATCHDOG, {}, true, 0},
        FaultCase{"DdkCallIn", IOCTL_HAL_DDK_CALL, {0, 0, 0, 0}, true, 4},
        FaultCase{"DdkCallOut", IOCTL_HAL_DDK_CALL, {OAL_DDK_TRANSLATE_BUS_ADDRESS, 0, 0, 0x1000}, false, 4},
        FaultCase{"WakeSourceOut", IOCTL_HAL_GET_WAKE_SOURCE, {}, false, 4},
        FaultCase{"CacheInfoOut", IOCTL_HAL_GET_CACHE_INFO, {}, false, 56},
        FaultCase{"RndisMacOut", IOCTL_HAL_GET_RNDIS_MACADDR, {}, false, 6},
        FaultCase{"DeviceInfoOut", IOCTL_HAL_GET_DEVICE_INFO, {SPI_GETPLATFORMNAME}, false, 64},
        FaultCase{"DeviceInfoIn", IOCTL_HAL_GET_DEVICE_INFO, {}, true, 64},
        FaultCase{"DeviceIdBare", IOCTL_HAL_GET_DEVICEID, {}, false, 16},
        FaultCase{"DeviceIdTooSmall", IOCTL_HAL_GET_DEVICEID, {}, false, 20},
        FaultCase{"DeviceIdFull", IOCTL_HAL_GET_DEVICEID, {}, false, 36},
        FaultCase{"UuidOut", IOCTL_HAL_GET_UUID, {}, false, 16},
        FaultCase{"ProcessorInfoOut", IOCTL_PROCESSOR_INFORMATION, {}, false, 576},
        FaultCase{"EntropyOut", IOCTL_HAL_GET_HWENTROPY, {}, false, 8},
        FaultCase{"RandomSeedOut", IOCTL_HAL_GET_RANDOM_SEED, {}, false, 16},
        FaultCase{"SecureKeysOut", IOCTL_HAL_GETREGSECUREKEYS, {}, false, 2},
        FaultCase{"BspArgsOut", IOCTL_HAL_GET_BSP_ARGS, {}, false, 4096},
        FaultCase{"GetPhysicalOut", IOCTL_HAL_GET_PHYSICAL_ADDRESS, {0x00100000}, false, 4},
        FaultCase{"GetPhysicalIn", IOCTL_HAL_GET_PHYSICAL_ADDRESS, {}, true, 4},
        FaultCase{"SetPhysicalIn", IOCTL_HAL_SET_PHYSICAL_ADDRESS, {0, 0}, true, 0},
        FaultCase{"CpuIdOut", IOCTL_HAL_GET_CPUID, {}, false, 4},
        FaultCase{"UpdateModeIn", IOCTL_HAL_UPDATE_MODE, {}, true, 0}),
    qtest::CaseName{});

using RequestSysIntr = Booted;

// Checks that a request whose answer cannot be delivered leaves nothing allocated. Otherwise the
// caller would never learn the number of its row and could not release it.
TEST_F(RequestSysIntr, AFaultingOutputTakesNoRow) {
    const DWORD gpio20 = OALIrqGpio(20);
    EXPECT_EQ(io(IOCTL_HAL_REQUEST_SYSINTR, &gpio20, 4, faultPtr(), 4).error, ERROR_INVALID_USER_BUFFER);
    // A different interrupt from the failed one, so the number it gets tells whether GPIO 20 still
    // occupies a row. If it did, GPIO 21 would not receive SYSINTR_FIRST_DYNAMIC.
    const DWORD gpio21 = OALIrqGpio(21);
    DWORD sysintr = 0;
    ASSERT_TRUE(io(IOCTL_HAL_REQUEST_SYSINTR, gpio21, sysintr).ok);
    EXPECT_EQ(sysintr, SYSINTR_FIRST_DYNAMIC) << "the first free row is still free";
}

}  // namespace
