// The returned-size word of a request is caller memory like its buffers: every handler that
// reports a size writes it through the guarded copy. A word that faults is answered with
// ERROR_INVALID_USER_BUFFER instead of a crash in the dispatcher, and a word at any alignment
// receives the size exactly.
#include <cstring>
#include <functional>

#include "ioctl_fixture.h"
#include "oal/intr.h"
#include "power/ipm_ioctl.h"
#include "power/ipm_prof.h"

namespace {

using iotest::Booted;
using iotest::faultPtr;
using iotest::kNoError;

struct SizeCase {
    const char* what;
    DWORD code;
    std::vector<DWORD> in;
    DWORD outSize;
    DWORD size;  // the size the handler reports
    BOOL ok = TRUE;  // its answer with a good word
    DWORD faultError = ERROR_INVALID_USER_BUFFER;  // its answer to a faulting word
    std::function<void()> before = [] {};
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class ReturnedSize : public Booted, public ::testing::WithParamInterface<SizeCase> {
protected:
    BOOL call(LPDWORD pOutSize) {
        const SizeCase& c = GetParam();
        c.before();
        kern::state().lastError = kNoError;
        return kern::kernelIoControl(c.code, c.in.empty() ? nullptr : const_cast<DWORD*>(c.in.data()),
                                     static_cast<DWORD>(4 * c.in.size()), out_.data(), c.outSize, pOutSize);
    }
    std::vector<DWORD> out_ = std::vector<DWORD>(1100, 0);
};

TEST_P(ReturnedSize, AFaultingWordIsAnInvalidUserBuffer) {
    EXPECT_FALSE(call(static_cast<LPDWORD>(faultPtr())));
    EXPECT_EQ(kern::state().lastError, GetParam().faultError);
}

TEST_P(ReturnedSize, AWordAtAnyAlignmentReceivesTheSize) {
    for (unsigned offset = 1; offset < 4; ++offset) {
        alignas(4) BYTE word[8];
        std::memset(word, 0xEE, sizeof word);
        EXPECT_EQ(call(reinterpret_cast<LPDWORD>(word + offset)), GetParam().ok) << "offset " << offset;
        DWORD size;
        std::memcpy(&size, word + offset, 4);
        EXPECT_EQ(size, GetParam().size) << "offset " << offset;
        for (unsigned i = 0; i < sizeof word; ++i)
            if (i < offset || i >= offset + 4) {
                EXPECT_EQ(word[i], 0xEE) << "offset " << offset << ", byte " << i;
            }
    }
}

void requestGpio20() {
    static const DWORD gpio20 = OALIrqGpio(20);
    DWORD sysintr = 0;
    kern::kernelIoControl(IOCTL_HAL_REQUEST_SYSINTR, const_cast<DWORD*>(&gpio20), 4, &sysintr, 4, nullptr);
}

// The IPM and profiling handlers answer every access fault in their bodies as an invalid
// parameter.
const SizeCase kSizes[] = {
    {"TranslateIrq", IOCTL_HAL_TRANSLATE_IRQ, {13}, 4, 4},
    {"RequestSysIntr", IOCTL_HAL_REQUEST_SYSINTR, {OALIrqGpio(20)}, 4, 4},
    {"ReleaseSysIntr", IOCTL_HAL_RELEASE_SYSINTR, {SYSINTR_FIRST_DYNAMIC}, 0, 0, TRUE, ERROR_INVALID_USER_BUFFER,
     requestGpio20},
    {"RequestIrq", IOCTL_HAL_REQUEST_IRQ, {0, 0, 0xD4208000, 0, 0}, 4, 4},
    {"CacheInfo", IOCTL_HAL_GET_CACHE_INFO, {}, 56, 56},
    {"CacheInfoTooSmall", IOCTL_HAL_GET_CACHE_INFO, {}, 55, 56, FALSE},
    {"RndisMac", IOCTL_HAL_GET_RNDIS_MACADDR, {}, 6, 6},
    {"DeviceIdBare", IOCTL_HAL_GET_DEVICEID, {}, 16, 16},
    {"DeviceIdTooSmall", IOCTL_HAL_GET_DEVICEID, {}, 20, 0x24, FALSE},
    {"DeviceIdFull", IOCTL_HAL_GET_DEVICEID, {}, 36, 0x24},
    {"HWEntropy", IOCTL_HAL_GET_HWENTROPY, {}, 8, 8},
    {"QueryFormatPartition", IOCTL_HAL_QUERY_FORMAT_PARTITION, {}, 4, 4},
    {"BspArgs", IOCTL_HAL_GET_BSP_ARGS, {}, 4096, 4096},
    {"BspArgsTooSmall", IOCTL_HAL_GET_BSP_ARGS, {}, 4095, 4096, FALSE},
    {"GetPhysical", IOCTL_HAL_GET_PHYSICAL_ADDRESS, {0xD4282C00}, 4, 4},
    {"SetPhysical", IOCTL_HAL_SET_PHYSICAL_ADDRESS, {0x04000000, 0x5A5A5A5A}, 0, 0},
    {"CpuId", IOCTL_HAL_GET_CPUID, {}, 4, 4},
    {"RegFlushStatus", IOCTL_HAL_REGFLUSH, {0}, 4, 4},
    {"IpmKernelState", IOCTL_IPM_COMMAND, {11}, sizeof(IPM_KERNEL_STATE), sizeof(IPM_KERNEL_STATE),
     TRUE, ERROR_INVALID_PARAMETER},
    {"ProfSnapshot", IOCTL_PROF_SYSTEM, {0}, sizeof(OAL_PROF_DATA), sizeof(OAL_PROF_DATA),
     TRUE, ERROR_INVALID_PARAMETER},
    // The common library's generic handlers.
    {"DeviceInfo", IOCTL_HAL_GET_DEVICE_INFO, {SPI_GETPLATFORMNAME}, 64, sizeof(u"Windows CE")},
    {"Uuid", IOCTL_HAL_GET_UUID, {}, 16, 16},
    {"ProcessorInfo", IOCTL_PROCESSOR_INFORMATION, {}, sizeof(PROCESSOR_INFO), sizeof(PROCESSOR_INFO)},
    {"RandomSeed", IOCTL_HAL_GET_RANDOM_SEED, {}, 16, 16},
    {"SecureKeys", IOCTL_HAL_GETREGSECUREKEYS, {}, 2, 2},
    {"DdkCall", IOCTL_HAL_DDK_CALL, {OAL_DDK_TRANSLATE_BUS_ADDRESS, 0, 0, 0x1000}, 4, 4},
    {"WakeSource", IOCTL_HAL_GET_WAKE_SOURCE, {}, 4, 4},
};
INSTANTIATE_TEST_SUITE_P(EveryHandler, ReturnedSize, ::testing::ValuesIn(kSizes), qtest::CaseName{});

using PhysicalWriteSize = Booted;

// A store refused for its faulting returned-size word has not been made.
TEST_F(PhysicalWriteSize, AFaultingWordStoresNothing) {
    sim::board().physWrite32(0x04000000, 0x11111111);
    const DWORD req[2] = {0x04000000, 0x22222222};
    EXPECT_FALSE(kern::kernelIoControl(IOCTL_HAL_SET_PHYSICAL_ADDRESS, const_cast<DWORD*>(req), 8, nullptr, 0,
                                       static_cast<LPDWORD>(faultPtr())));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_USER_BUFFER);
    EXPECT_EQ(sim::board().physRead32(0x04000000), 0x11111111u);
}

}  // namespace
