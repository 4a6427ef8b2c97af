// Board information through the kernel's IOCTL slot: the device id and its size ladder, the
// hardware-entropy seed, the cache geometry and the RNDIS MAC address.
#include "ioctl_fixture.h"
#include "oal/cache.h"

namespace {

using iotest::Booted;
using iotest::io;
using iotest::kNoError;
using iotest::kUntouched;
using iotest::Result;
using Bytes = std::vector<uint8_t>;

// The id for the monitor text _MAC = 02-11-22-33-44-55.
const Bytes kId = {0x4D, 0x41, 0x43, 0x20, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0xFD, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA};
// Five little-endian words: 0x24 is the whole size of 36 bytes, then come two pairs of offset and
// length, 0x14 with 8 and 0x1C with 8. The header itself takes 20 bytes, so the sixteen id bytes
// behind it are described as two halves, at 20 and at 28, and 28 + 8 ends at 36.
const Bytes kHeader = {0x24, 0, 0, 0, 0x14, 0, 0, 0, 8, 0, 0, 0, 0x1C, 0, 0, 0, 8, 0, 0, 0};

// Takes its first argument by value, so appending to it leaves the shared constant as it was;
// kHeader and kId together give the 36 bytes of the full answer.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One buffer size and the complete answer to it. The returned size is checked on failures too,
// because a refused request still reports the 0x24 bytes that the full form needs.
struct LadderCase {
    const char* what;
    bool nullOut;
    DWORD outSize;
    BOOL ok;
    DWORD error, returned;
    Bytes written;  // what the buffer holds from its start; the rest stays 0xAA
    const char* line;
};

class DeviceIdLadder : public Booted, public ::testing::WithParamInterface<LadderCase> {};

TEST_P(DeviceIdLadder, AnswersByTheSizeOfTheBuffer) {
    const auto& c = GetParam();
    const BYTE mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Sets the handler's global directly, so the expected id does not depend on the registry text.
    // The id is four prefix bytes, the six MAC bytes and their complements: 0x02 gives 0xFD, 0x11
    // gives 0xEE, and so on to 0x55 and 0xAA.
    std::memcpy(g_oalMacBytes, mac, 6);
    Bytes out(64, 0xAA);
    Result r = io(IOCTL_HAL_GET_DEVICEID, nullptr, 0, c.nullOut ? nullptr : out.data(), c.outSize);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.returned, c.returned);
    // Padding the expectation to all 64 bytes also proves that nothing else was written. For size
    // 17 that means 24 00 00 00 followed by sixty bytes of 0xAA.
    Bytes want = c.written;
    want.resize(64, 0xAA);
    EXPECT_EQ(out, want);
    EXPECT_TRUE(kern::logHas("OALIoCtlHalGetDeviceId"));
    EXPECT_TRUE(logHasText(c.line)) << kern::logText();
}

// The sizes sit on both sides of each step. Below 16 nothing is written, exactly 16 gets the bare
// id, 17 to 35 get only the size word, and from 36 on the header and id are written. The null
// buffer is offered with 36, a size that would otherwise succeed.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DeviceIdLadder,
    ::testing::Values(
        LadderCase{"NoBuffer", true, 36, FALSE, ERROR_INVALID_PARAMETER, 0x24, {},
                   "WARN: OALIoCtlHalGetDeviceID: Invalid parameter 0x0 36 20"},
        LadderCase{"Fifteen", false, 15, FALSE, ERROR_INVALID_PARAMETER, 0x24, {}, "WARN: OALIoCtlHalGetDeviceID: Invalid parameter"},
        LadderCase{"BareId", false, 16, TRUE, kNoError, 16, kId, "WARN: OALIoCtlHalGetDeviceID: 3"},
        LadderCase{"Seventeen", false, 17, FALSE, ERROR_INSUFFICIENT_BUFFER, 0x24, {0x24, 0, 0, 0},
                   "WARN: OALIoCtlHalGetDeviceID: 0"},
        LadderCase{"Twenty", false, 20, FALSE, ERROR_INSUFFICIENT_BUFFER, 0x24, {0x24, 0, 0, 0},
                   "WARN: OALIoCtlHalGetDeviceID: 0"},
        LadderCase{"ThirtyFive", false, 35, FALSE, ERROR_INSUFFICIENT_BUFFER, 0x24, {0x24, 0, 0, 0},
                   "WARN: OALIoCtlHalGetDeviceID: 0"},
        LadderCase{"WithHeader", false, 36, TRUE, kNoError, 0x24, concat(kHeader, kId), "WARN: OALIoCtlHalGetDeviceID: 1"},
        LadderCase{"Larger", false, 64, TRUE, kNoError, 0x24, concat(kHeader, kId), "WARN: OALIoCtlHalGetDeviceID: 1"}),
    qtest::CaseName{});

using DeviceId = Booted;

// The same layout with a zero MAC: the prefix, six zero bytes and six complements of 0xFF.
TEST_F(DeviceId, WithoutAMacTextIsMacSpaceZerosAndOnes) {
    std::memset(g_oalMacBytes, 0, 6);  // as before registry initialisation parses _MAC
    Bytes out(16);
    ASSERT_TRUE(io(IOCTL_HAL_GET_DEVICEID, nullptr, 0, out.data(), 16).ok);
    EXPECT_EQ(out, (Bytes{0x4D, 0x41, 0x43, 0x20, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The boot's registry initialisation parsed the monitor's default _MAC text.
TEST_F(DeviceId, CarriesTheMacOfTheMonitorText) {
    Bytes out(16);
    ASSERT_TRUE(io(IOCTL_HAL_GET_DEVICEID, nullptr, 0, out.data(), 16).ok);
    // The last six bytes are again complements of the MAC: 0x00 gives 0xFF, 0xB3 gives 0x4C and
    // 0x11 gives 0xEE.
    EXPECT_EQ(out, (Bytes{0x4D, 0x41, 0x43, 0x20, 0x00, 0x02, 0xB3, 0xC3, 0x5F, 0x11, 0xFF, 0xFD, 0x4C, 0x3C, 0xA0, 0xEE}));
}

TEST_F(DeviceId, NoReturnedSizeWordIsNeeded) {
    Bytes out(36);
    // The final false leaves out the returned-size word, so the size is read from the first word
    // of the answer instead of from the result.
    Result r = io(IOCTL_HAL_GET_DEVICEID, nullptr, 0, out.data(), 36, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(qtest::word(out, 0), 0x24u);
}

// ---- hardware entropy -------------------------------------------------------------------

using Entropy = Booted;

TEST_F(Entropy, PrefixThenTheKitlMacOfTheBootArguments) {
    // Switches on the function zone before the request, since the seed line looked for at the end
    // is a trace message.
    dpCurSettings.ulZoneMask |= ZONE_BIT_FUNCTION;
    // Written after the boot, so the 0x42 in the answer shows that the handler reads the boot
    // arguments at each request and keeps no copy from start-up.
    sim::board().phys(0x50)[5] = 0x42;  // the loader's MAC may change under the image
    Bytes out(10, 0xAA);
    Result r = io(IOCTL_HAL_GET_HWENTROPY, nullptr, 0, out.data(), 10);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 8u);
    EXPECT_EQ(out, (Bytes{0x5A, 0x59, 0x00, 0x02, 0xB3, 0xC3, 0x5F, 0x42, 0xAA, 0xAA}));
    EXPECT_TRUE(kern::logHas("OALIoCtlHalGetHWEntropy: 5a 59 00 02 b3 c3 5f 42")) << kern::logText();
}

// Unlike the device id, a refusal here leaves both the last error and the returned size as they
// were, so a caller learns nothing but FALSE. The rows offer a complete input, a size without a
// pointer, a pointer without a size, an output one byte short, and a null output of sufficient
// size.
TEST_F(Entropy, AnyInputOrAShortOutputIsRefusedWithoutAnErrorCode) {
    const DWORD in = 0;
    Bytes out(8, 0xAA);
    struct {
        const void* in;
        DWORD inSize;
        void* out;
        DWORD outSize;
    } bad[] = {{&in, 4, out.data(), 8}, {nullptr, 4, out.data(), 8}, {&in, 0, out.data(), 8},
               {nullptr, 0, out.data(), 7}, {nullptr, 0, nullptr, 8}};
    for (auto& b : bad) {
        Result r = io(IOCTL_HAL_GET_HWENTROPY, b.in, b.inSize, b.out, b.outSize);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kNoError);
        EXPECT_EQ(r.returned, kUntouched);
    }
    EXPECT_EQ(out, Bytes(8, 0xAA));
}

// ---- cache geometry ---------------------------------------------------------------------

using CacheInfo = Booted;

// Fourteen words of four bytes make the 56 reported. The buffer has a fifteenth word, and 60 is
// passed as its size, so the last 0xAAAAAAAA shows that the handler stops at its own size and does
// not fill the caller's.
TEST_F(CacheInfo, FourteenWordsOfGeometry) {
    DWORD out[15];
    std::fill(std::begin(out), std::end(out), 0xAAAAAAAA);
    Result r = io(IOCTL_HAL_GET_CACHE_INFO, nullptr, 0, out, 60);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 56u);
    const DWORD want[15] = {0, 32768, 32, 4, 32768, 32, 4, 1, 131072, 32, 8, 131072, 32, 8, 0xAAAAAAAA};
    EXPECT_TRUE(std::equal(std::begin(out), std::end(out), std::begin(want)));
}

TEST_F(CacheInfo, ShortBufferAsksForFiftySixBytes) {
    Bytes out(56, 0xAA);
    // A null buffer is answered like a short one, with the size needed, whereas the device-id
    // handler calls it an invalid parameter.
    for (auto [buf, size] : {std::pair<void*, DWORD>{out.data(), 55}, {nullptr, 56}}) {
        Result r = io(IOCTL_HAL_GET_CACHE_INFO, nullptr, 0, buf, size);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(r.returned, 56u);
    }
    EXPECT_EQ(out, Bytes(56, 0xAA));
}

// The size passed is sufficient, so the request gets as far as the write. The returned word stays
// untouched when that write faults.
TEST_F(CacheInfo, FaultingBufferIsAnInvalidUserBuffer) {
    Result r = io(IOCTL_HAL_GET_CACHE_INFO, nullptr, 0, iotest::faultPtr(), 56);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_USER_BUFFER);
    EXPECT_EQ(r.returned, kUntouched);
    EXPECT_TRUE(kern::logHas("WARN: OALIoCtlHalGetCacheInfo: User buffer access violation!"));
}

// ---- RNDIS MAC --------------------------------------------------------------------------

using RndisMac = Booted;

// The short request comes first, while the buffer still holds only 0xAA, so a partial copy of four
// bytes would show. The second call offers eight bytes, gets six and keeps the last two.
TEST_F(RndisMac, SixBytesOrTheSizeNeeded) {
    Bytes out(8, 0xAA);
    Result small = io(IOCTL_HAL_GET_RNDIS_MACADDR, nullptr, 0, out.data(), 4);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small.returned, 6u);
    EXPECT_TRUE(kern::logHas("WARN: OALIoCtlHalGetRNdisMacAddr: Buffer too small"));
    EXPECT_EQ(out, Bytes(8, 0xAA));

    Result r = io(IOCTL_HAL_GET_RNDIS_MACADDR, nullptr, 0, out.data(), 8);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 6u);
    EXPECT_EQ(out, (Bytes{0x80, 0x00, 0x60, 0x0F, 0xE8, 0x00, 0xAA, 0xAA}));
}

}  // namespace
