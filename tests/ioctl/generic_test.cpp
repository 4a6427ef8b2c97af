// The common library's generic handlers through the board's table: device information,
// UUID, processor information, random seed, secure keys, DDK call, wake source and the
// KITL forwarder, answering with the board's data.
#include "ioctl_fixture.h"

namespace {

using iotest::Booted;
using iotest::io;
using iotest::kNoError;
using iotest::kUntouched;
using iotest::Result;
using Bytes = std::vector<uint8_t>;

// Gives the bytes of a UTF-16 text with its terminator, which the handler counts in the size:
// u"Divezor" has 7 characters and becomes (7 + 1) * 2 = 16 bytes.
Bytes text(const std::u16string& s) { return iotest::bytes(s.c_str(), (s.size() + 1) * 2); }

// The length of the answer is also the size that the handler must report, so a row needs no
// separate size.
struct InfoCase {
    const char* what;
    DWORD spi;
    Bytes answer;
};

class DeviceInfo : public Booted, public ::testing::WithParamInterface<InfoCase> {};

// Tries each request one byte short and then with four bytes to spare. The first must report the
// size and write nothing; the second must report the same size, not that of the buffer, and leave
// the spare bytes alone. For the project name, 16 bytes of text, the two sizes are 15 and 20.
TEST_P(DeviceInfo, AnswersWithTheBoardDataAndItsSize) {
    const auto& c = GetParam();
    const DWORD n = static_cast<DWORD>(c.answer.size());
    Bytes out(n + 4, 0xAA);
    Result small = io(IOCTL_HAL_GET_DEVICE_INFO, &c.spi, 4, out.data(), n - 1);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small.returned, n);
    EXPECT_EQ(out, Bytes(n + 4, 0xAA));

    Result r = io(IOCTL_HAL_GET_DEVICE_INFO, &c.spi, 4, out.data(), n + 4);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returned, n);
    Bytes want = c.answer;
    want.resize(n + 4, 0xAA);
    EXPECT_EQ(out, want);
}

// The version is two little-endian words, 6 and 0, and so 8 bytes long. For the UUID, all 16 bytes
// are the padding.
INSTANTIATE_TEST_SUITE_P(
    Requests, DeviceInfo,
    ::testing::Values(InfoCase{"PlatformName", SPI_GETPLATFORMNAME, text(u"Windows CE")},
                      InfoCase{"OemInfo", SPI_GETOEMINFO, text(u"Divezor")},
                      InfoCase{"ProjectName", SPI_GETPROJECTNAME, text(u"Torvisk")},
                      InfoCase{"PlatformVersion", SPI_GETPLATFORMVERSION, {6, 0, 0, 0, 0, 0, 0, 0}},
                      InfoCase{"UuidOfAnEmptyDeviceId", SPI_GETUUID, iotest::bytes(g_UuidPad, 16)}),
    qtest::CaseName{});

using DeviceInfoErrors = Booted;

TEST_F(DeviceInfoErrors, UnknownRequestOrMissingInputIsAnInvalidParameter) {
    Bytes out(64);
    const DWORD unknown = 261;
    // The pairs are an unknown request code of the right size, a null pointer with the right size,
    // and an input of three bytes, shorter than the request word.
    for (auto [in, size] : {std::pair<const void*, DWORD>{&unknown, 4}, {nullptr, 4}, {&unknown, 3}}) {
        Result r = io(IOCTL_HAL_GET_DEVICE_INFO, in, size, out.data(), 64);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER);
    }
}

// The UUID ends with the loader's device-id text, right-aligned behind the padding.
class Uuid : public Booted {
protected:
    // The text has to be in the loader's page before the fixture boots, so it goes in through the
    // boot options. The four bytes copied include the terminator that ends the id.
    sim::BootOptions options() const override {
        sim::BootOptions o;
        auto page = qtest::factoryPage();
        std::memcpy(page.data() + 0x18, "ABC", 4);
        o.loader.bspArgs = page;
        return o;
    }
};

TEST_F(Uuid, BuiltFromTheDeviceIdText) {
    Bytes out(20, 0xAA);
    Result r = io(IOCTL_HAL_GET_UUID, nullptr, 0, out.data(), 20);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 16u);
    // Three letters replace the last three of the sixteen bytes, so 16 - 3 = 13 bytes of padding
    // stay in front. The four 0xAA bytes are the part of the 20-byte buffer that must stay
    // unwritten.
    Bytes want = iotest::bytes(g_UuidPad, 13);
    want.insert(want.end(), {'A', 'B', 'C', 0xAA, 0xAA, 0xAA, 0xAA});
    EXPECT_EQ(out, want);
    // The handler also stores the UUID in the boot-argument page, at 0x28, sixteen bytes after the
    // start of the id text at 0x18.
    EXPECT_EQ(iotest::bytes(sim::board().phys(0x28), 16), iotest::bytes(out.data(), 16)) << "kept in the page";

    Result small = io(IOCTL_HAL_GET_UUID, nullptr, 0, out.data(), 15);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small.returned, 16u);
}

using ProcessorInfo = Booted;

TEST_F(ProcessorInfo, VendorNameAndCoreOfTheBoard) {
    PROCESSOR_INFO p;
    // Filled with 0xAA first, so a zero in the last character of a text field shows that the
    // handler cleared it; memory that happened to be zero would prove nothing.
    std::memset(&p, 0xAA, sizeof p);
    Result r = io(IOCTL_PROCESSOR_INFORMATION, nullptr, 0, &p, sizeof p);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 576u);
    EXPECT_EQ(p.wVersion, 1);
    EXPECT_EQ(std::u16string(p.szProcessCore), u"ARM920T");
    EXPECT_EQ(std::u16string(p.szProcessorName), u"PXA168/Devur");
    EXPECT_EQ(std::u16string(p.szVendor), u"Divezor");
    EXPECT_EQ(p.szCatalogNumber[0], 0);
    EXPECT_EQ(p.szProcessCore[39], 0) << "the unused part of each text is cleared";

    // One byte less than the structure is refused with the full size of 576, so there is no
    // partial answer.
    Result small = io(IOCTL_PROCESSOR_INFORMATION, nullptr, 0, &p, 575);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small.returned, 576u);
}

using RandomSeed = Booted;

// Takes three seeds: a and b on either side of a clock step, then b and c with only the device id
// changed between them. The order matters, because b serves as the later seed in the first
// comparison and as the reference in the second.
TEST_F(RandomSeed, FollowsThePerformanceCounterAndTheDeviceId) {
    Bytes a(16), b(16), c(16);
    ASSERT_TRUE(io(IOCTL_HAL_GET_RANDOM_SEED, nullptr, 0, a.data(), 16).ok);
    // The simulated clock has to move before b is taken, because the first half of the seed
    // follows the performance counter. It is not moved again before c.
    sim::board().clock.advance(1000);
    ASSERT_TRUE(io(IOCTL_HAL_GET_RANDOM_SEED, nullptr, 0, b.data(), 16).ok);
    EXPECT_NE(a, b) << "a later request gives another seed";
    EXPECT_NE(iotest::bytes(a.data(), 8), iotest::bytes(b.data(), 8));

    // Another board's id changes the second half even where the counter part is the same.
    std::memcpy(sim::board().phys(0x18), "BOARD-2", 8);
    ASSERT_TRUE(io(IOCTL_HAL_GET_RANDOM_SEED, nullptr, 0, c.data(), 16).ok);
    Bytes noId(8), withId(8);
    // The id is mixed in by exclusive or, so combining the second halves of b and c cancels what
    // they share and leaves the id. With a shared byte x, b holds x and c holds x ^ 0x42, which
    // gives 0x42, the letter B. Despite its name, withId holds this difference, and noId holds the
    // text it must equal.
    for (int i = 0; i < 8; ++i) withId[i] = c[8 + i] ^ b[8 + i];
    const char id[8] = "BOARD-2";
    for (int i = 0; i < 8; ++i) noId[i] = static_cast<uint8_t>(id[i]);
    EXPECT_EQ(withId, noId) << "within one second of wall-clock time the id alone makes the difference";

    Result small = io(IOCTL_HAL_GET_RANDOM_SEED, nullptr, 0, a.data(), 15);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small.returned, 16u);
}

using SecureKeys = Booted;

// An empty list is still one terminating character, hence the two bytes asked for. A null buffer
// of size 0 is the way to query that size.
TEST_F(SecureKeys, AnEmptyListAndItsSize) {
    Result query = io(IOCTL_HAL_GETREGSECUREKEYS, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(query.ok);
    EXPECT_EQ(query.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(query.returned, 2u);
    // Two characters, so the second one shows that only the terminator is written even though four
    // bytes are offered.
    WCHAR out[2] = {0xAAAA, 0xAAAA};
    Result r = io(IOCTL_HAL_GETREGSECUREKEYS, nullptr, 0, out, 4);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0xAAAA);
}

// Besides the parameters, a row sets the input size, so a complete structure can be passed with a
// length that cuts it short.
struct DdkCase {
    const char* what;
    OAL_DDK_PARAMS params;
    DWORD inSize;
    BOOL ok;
    DWORD error;
};

class DdkCall : public Booted, public ::testing::WithParamInterface<DdkCase> {};

TEST_P(DdkCall, TranslatesInternalBusAddressesOnly) {
    const auto& c = GetParam();
    DWORD out = 0xAAAAAAAA;
    Result r = io(IOCTL_HAL_DDK_CALL, &c.params, c.inSize, &out, 4);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    // An accepted address comes back unchanged, since the translation is one to one. A refused
    // call must leave the output word at its starting value.
    EXPECT_EQ(out, c.ok ? c.params.address : 0xAAAAAAAAu);
}

// Only a translation with both the interface and the bus number 0 succeeds. The two rows after it
// each change one of these, and the bus-data functions are refused outright. The last row has
// valid parameters but passes 12 of the 16 bytes, which leaves out the address and counts as an
// invalid parameter, not as unsupported.
INSTANTIATE_TEST_SUITE_P(
    Requests, DdkCall,
    ::testing::Values(DdkCase{"InternalBus", {OAL_DDK_TRANSLATE_BUS_ADDRESS, 0, 0, 0xD4208000}, 16, TRUE, kNoError},
                      DdkCase{"OtherBusNumber", {OAL_DDK_TRANSLATE_BUS_ADDRESS, 0, 1, 0xD4208000}, 16, FALSE,
                              ERROR_NOT_SUPPORTED},
                      DdkCase{"OtherInterface", {OAL_DDK_TRANSLATE_BUS_ADDRESS, 5, 0, 0x1000}, 16, FALSE,
                              ERROR_NOT_SUPPORTED},
                      DdkCase{"GetBusData", {OAL_DDK_GET_BUS_DATA, 0, 0, 0}, 16, FALSE, ERROR_NOT_SUPPORTED},
                      DdkCase{"SetBusData", {OAL_DDK_SET_BUS_DATA, 0, 0, 0}, 16, FALSE, ERROR_NOT_SUPPORTED},
                      DdkCase{"ShortInput", {OAL_DDK_TRANSLATE_BUS_ADDRESS, 0, 0, 0x1000}, 12, FALSE,
                              ERROR_INVALID_PARAMETER}),
    qtest::CaseName{});

using WakeSource = Booted;

TEST_F(WakeSource, AnswersTheWordTheResumePathLeaves) {
    // Starts at 0, so the 0xFFFFFFFF checked below must have been written by the handler.
    DWORD out = 0;
    Result r = io(IOCTL_HAL_GET_WAKE_SOURCE, nullptr, 0, &out, 4);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(out, 0xFFFFFFFFu) << "nothing has woken the board yet";
    // Sets the word directly in place of a resume; the next request must return the new value, so
    // the handler reads it each time.
    g_dwWakeSource = 0x403;
    EXPECT_TRUE(io(IOCTL_HAL_GET_WAKE_SOURCE, nullptr, 0, &out, 4).ok);
    EXPECT_EQ(out, 0x403u);
    Result small = io(IOCTL_HAL_GET_WAKE_SOURCE, nullptr, 0, &out, 3);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small.returned, 4u);
    EXPECT_TRUE(kern::state().kitlCalls.empty()) << "the wake-source code never reaches KITL";
}

// The parameter is the answer that the kernel's KITL gives, so both outcomes are checked against
// the same forwarded arguments.
class KitlForward : public Booted, public ::testing::WithParamInterface<BOOL> {};

TEST_P(KitlForward, PassesAllSixArgumentsAndReturnsTheKernelsAnswer) {
    const BOOL answer = GetParam();
    kern::config().kitlIoctl = [answer](DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) { return answer; };
    // The sizes 7 and 9 differ from each other, so input and output arguments that were swapped on
    // the way would be noticed.
    BYTE in[7] = {}, out[9] = {};
    DWORD returned = 0;
    // This test calls the kernel directly, because it has to compare the address of its own
    // returned word with the one KITL received. It therefore presets the last error itself, and
    // the final check shows that forwarding leaves it alone even when the answer is FALSE.
    kern::state().lastError = kNoError;
    const BOOL ok = kern::kernelIoControl(0x0101009C, in, 7, out, 9, &returned);
    EXPECT_EQ(ok, GetParam());
    ASSERT_EQ(kern::state().kitlCalls.size(), 1u);
    const auto& call = kern::state().kitlCalls[0];
    EXPECT_EQ(call.code, 0x0101009Cu);
    EXPECT_EQ(call.in, in);
    EXPECT_EQ(call.inSize, 7u);
    EXPECT_EQ(call.out, out);
    EXPECT_EQ(call.outSize, 9u);
    EXPECT_EQ(call.ret, &returned);
    EXPECT_EQ(call.answer, GetParam());
    EXPECT_EQ(kern::state().lastError, kNoError) << "the kernel's KITL sets its own errors";
}
INSTANTIATE_TEST_SUITE_P(Answers, KitlForward, ::testing::Values(TRUE, FALSE),
                         qtest::CaseName::flag("KitlAnswersTrue", "KitlAnswersFalse"));

}  // namespace
