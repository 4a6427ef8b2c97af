// The kernel stand-in's registry as the image meets it: the NKGLOBAL services, the stored
// image and the two passes through the board's OEMGLOBAL registry slots.
#include <cstring>
#include <random>

#include "common/image_test.h"

namespace {

TEST(KernelRegistry, KeysAndValuesThroughTheServices) {
    HKEY k = 0;
    DWORD disp = 0;
    ASSERT_EQ(NKRegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\System\\GDI\\ROTATION", 0, nullptr, 0, 0, nullptr, &k, &disp), 0);
    EXPECT_EQ(disp, 1u);  // created
    const BYTE odd[3] = {1, 2, 3};
    ASSERT_EQ(NKRegSetValueExW(k, u"Angle", 0, 4, odd, 3), 0);  // type and size as given, even when odd
    ASSERT_EQ(NKRegSetValueExW(k, u"Empty", 0, 1, nullptr, 0), 0);
    ASSERT_EQ(NKRegCloseKey(k), 0);
    EXPECT_EQ(NKRegCloseKey(k), 6);  // closed twice
    // Names are case-insensitive and a leading backslash names the same key.
    HKEY k2 = 0;
    ASSERT_EQ(NKRegCreateKeyExW(HKEY_LOCAL_MACHINE, u"system\\gdi\\rotation", 0, nullptr, 0, 0, nullptr, &k2, &disp), 0);
    EXPECT_EQ(disp, 2u);  // opened
    // size carries the buffer's capacity in and the value's length out. With 2 offered for 3
    // stored bytes the query answers 234 and reports 3, so size has to be set again before the
    // next query.
    DWORD type = 0, size = 2;
    BYTE buf[8] = {};
    EXPECT_EQ(NKRegQueryValueExW(k2, u"ANGLE", nullptr, &type, buf, &size), 234);  // more data
    EXPECT_EQ(size, 3u);
    size = sizeof buf;
    ASSERT_EQ(NKRegQueryValueExW(k2, u"angle", nullptr, &type, buf, &size), 0);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::memcmp(buf, odd, 3), 0);
    EXPECT_EQ(NKRegQueryValueExW(k2, u"Missing", nullptr, &type, buf, &size), 2);
    // A value set with a null pointer and length 0 exists with its type and no bytes, unlike
    // Missing above, which answers 2.
    EXPECT_EQ(kern::regGet("System\\GDI\\ROTATION", "Empty"), (kern::RegValue{1, {}}));
    NKRegCloseKey(k2);
    EXPECT_EQ(kern::regOpenHandles(), 0u);
    EXPECT_EQ(NKRegSetValueExW(0x1234, u"x", 0, 4, odd, 4), 6);
}

TEST(KernelRegistry, VolatileKeysStayOutOfTheImage) {
    kern::regSetDword("System\\QRB", "ProcessorSpeed", 624);  // before its volatile subkey
    HKEY k = 0;
    // The 1 after the class argument asks for a volatile key; the 0 used elsewhere asks for a
    // lasting one.
    ASSERT_EQ(NKRegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\QRB\\Boot", 0, nullptr, 1, 0, nullptr, &k, nullptr), 0);
    const DWORD v = 16;
    NKRegSetValueExW(k, u"Bpp", 0, 4, reinterpret_cast<const BYTE*>(&v), 4);
    HKEY sub = 0;
    EXPECT_EQ(NKRegCreateKeyExW(k, u"Lasting", 0, nullptr, 0, 0, nullptr, &sub, nullptr), 1021);  // child must be volatile
    ASSERT_EQ(NKRegCreateKeyExW(k, u"Inner", 0, nullptr, 1, 0, nullptr, &sub, nullptr), 0);
    NKRegCloseKey(sub);
    NKRegCloseKey(k);
    // The image is taken while Boot and Inner still exist, so their absence after the load shows
    // that the image left them out.
    const auto image = kern::regImage();
    kern::reset();
    ASSERT_TRUE(kern::regLoadImage(image.data(), image.size()));
    EXPECT_EQ(kern::regGetDword("System\\QRB", "ProcessorSpeed"), 624u);
    EXPECT_TRUE(kern::regKeyExists("System\\QRB"));
    EXPECT_FALSE(kern::regKeyExists("System\\QRB\\Boot"));
}

// A seeded random registry survives its image byte for byte, and any damaged image is refused
// whole (the registry before the load stays).
TEST(KernelRegistry, ImageRoundTripAndDamage) {
    const unsigned seed = 12;
    std::mt19937 rng(seed);
    // Seven top keys with five possible subkeys each give at most 7 * 6 = 42 paths, and nine value
    // names, so keys and names can repeat. Data lengths run from 0 to 39, which lets empty values
    // occur too.
    for (int k = 0; k < 40; ++k) {
        std::string path = "K" + std::to_string(rng() % 7);
        if (rng() % 2) path += "\\Sub" + std::to_string(rng() % 5);
        std::vector<uint8_t> data(rng() % 40);
        for (auto& b : data) b = uint8_t(rng());
        kern::regSet(path, "v" + std::to_string(rng() % 9), rng() % 12, data);
    }
    const auto dump = kern::regDump();
    const auto image = kern::regImage();
    kern::reset();
    ASSERT_TRUE(kern::regLoadImage(image.data(), image.size())) << "seed " << seed;
    EXPECT_EQ(kern::regDump(), dump);
    kern::reset();
    // The only content while the damaged images are tried. The dump at the end must show just this
    // value, so a load that failed halfway but had already changed something would be noticed.
    kern::regSetDword("Keep", "me", 1);
    for (size_t at = 0; at < image.size(); at += 1 + rng() % 7) {
        auto bad = image;
        // The mask lies between 1 and 255, never 0, so the byte is sure to differ from the
        // original.
        bad[at] ^= uint8_t(1 + rng() % 255);
        EXPECT_FALSE(kern::regLoadImage(bad.data(), bad.size())) << "byte " << at << " seed " << seed;
    }
    EXPECT_FALSE(kern::regLoadImage(image.data(), image.size() - 1));
    EXPECT_EQ(kern::regDump(), (std::vector<std::string>{"[HKLM\\Keep]", "  me = REG_DWORD 0x00000001 (1)"}));
}

// A board stand-in for the two slots: it keeps what the write pass hands it and serves it back.
struct FakeOem {
    // A pass collects in pending, and stored changes only at its length-0 call. The members are
    // static because the slots hold plain function pointers, which carry no object.
    static inline std::vector<uint8_t> stored, pending;
    static inline size_t at = 0;
    static inline std::vector<std::pair<DWORD, DWORD>> calls;  // (flags, length) of every call
    // Zero-based index into calls of the write to refuse, or -1 for none. The call is recorded
    // before the test, so index 2 matches when calls holds 3 entries. Reads are recorded in the
    // same list and would count as well.
    static inline int refuseWriteAt = -1;
    static DWORD read(DWORD flags, LPBYTE buf, DWORD len) {
        calls.push_back({flags, len});
        if (flags & 1) at = 0;
        // at must not be beyond the end of stored, or the unsigned difference wraps; a pass that
        // opens with flag 1 starts again at 0. With 12 bytes stored, a request for 4096 gets 12
        // and the next one gets 0.
        DWORD n = static_cast<DWORD>(std::min<size_t>(len, stored.size() - at));
        std::memcpy(buf, stored.data() + at, n);
        at += n;
        return n;
    }
    static BOOL write(DWORD flags, LPBYTE buf, DWORD len) {
        calls.push_back({flags, len});
        if (flags & 1) pending.clear();
        if (refuseWriteAt >= 0 && calls.size() == size_t(refuseWriteAt) + 1) return FALSE;
        if (len == 0) {
            stored = pending;
            return TRUE;
        }
        pending.insert(pending.end(), buf, buf + len);
        return TRUE;
    }
};

// chunk goes into regChunk, which bounds the length of one slot call.
struct PassCase {
    const char* what;
    DWORD chunk;
};
class RegistryPasses : public ::testing::TestWithParam<PassCase> {};

TEST_P(RegistryPasses, FlushThenReadInChunks) {
    OEMGLOBAL oem{};
    oem.pfnReadRegistry = FakeOem::read;
    oem.pfnWriteRegistry = FakeOem::write;
    kern::state().oem = &oem;
    kern::config().regChunk = GetParam().chunk;
    FakeOem::calls.clear();
    // Ten thousand bytes make the image longer than two 4096-byte pages, so the page case needs
    // several calls, while the 1 << 20 case fits in one.
    kern::regSet("Big", "Blob", 3, std::vector<uint8_t>(10000, 0x5A));
    kern::regSetString("Init", "Launch03", "\\Release\\loaddbg.exe");
    const auto image = kern::regImage();
    ASSERT_TRUE(kern::regFlush());
    EXPECT_EQ(FakeOem::stored, image);
    // Start flag on the first data call only, then chunks, then the length-0 end.
    const size_t dataCalls = (image.size() + GetParam().chunk - 1) / GetParam().chunk;
    // The division rounds up so that a partial last chunk counts: 10,500 bytes in chunks of 4096
    // would be 3 data calls, and the end call makes 4.
    ASSERT_EQ(FakeOem::calls.size(), dataCalls + 1);
    EXPECT_EQ(FakeOem::calls.front().first, 1u);
    for (size_t i = 1; i < FakeOem::calls.size(); ++i) EXPECT_EQ(FakeOem::calls[i].first, 0u);
    EXPECT_EQ(FakeOem::calls.back().second, 0u);

    kern::reset();
    // The slot table and the chunk size are put in place again after the reset. The image itself
    // survives in FakeOem::stored, which is no part of the kernel's state.
    kern::state().oem = &oem;
    kern::config().regChunk = GetParam().chunk;
    EXPECT_EQ(kern::readRegistry(), kern::RegLoad::Loaded);
    EXPECT_EQ(kern::state().regReadBytes, image.size());
    EXPECT_EQ(kern::regGetString("INIT", "launch03"), "\\Release\\loaddbg.exe");
    EXPECT_EQ(kern::regGet("Big", "Blob")->data.size(), 10000u);
    // oem lives on this test's stack, so the kernel state must not keep its address after the
    // return.
    kern::state().oem = nullptr;
}
INSTANTIATE_TEST_SUITE_P(Chunks, RegistryPasses,
                         ::testing::Values(PassCase{"one_byte", 1}, PassCase{"odd", 333}, PassCase{"page", 4096},
                                           PassCase{"whole", 1 << 20}),
                         qtest::CaseName{});

TEST(RegistryPasses, RefusedDataCallStillEndsThePassAndFails) {
    OEMGLOBAL oem{};
    oem.pfnWriteRegistry = FakeOem::write;
    kern::state().oem = &oem;
    kern::config().regChunk = 16;
    kern::regSet("Big", "Blob", 3, std::vector<uint8_t>(100, 1));
    FakeOem::calls.clear();
    FakeOem::stored.clear();
    // Refuses the third call. A value of 100 bytes in chunks of 16 would need more data calls than
    // that, so a total of 4 shows that no further data follows the refusal.
    FakeOem::refuseWriteAt = 2;
    EXPECT_FALSE(kern::regFlush());
    FakeOem::refuseWriteAt = -1;
    ASSERT_EQ(FakeOem::calls.size(), 4u);  // two accepted, the refused third, the length-0 end
    EXPECT_EQ(FakeOem::calls.back().second, 0u);
    kern::state().oem = nullptr;
}

TEST(RegistryPasses, ReadingOffAndDamagedImageGiveTheDefaultRegistry) {
    OEMGLOBAL oem{};
    kern::state().oem = &oem;
    // A result of 0xFFFFFFFF is told apart from a length: it gives ReadingOff, whereas 0 bytes
    // from the emptied store below give NoImage.
    oem.pfnReadRegistry = [](DWORD, LPBYTE, DWORD) -> DWORD { return 0xFFFFFFFF; };
    EXPECT_EQ(kern::readRegistry(), kern::RegLoad::ReadingOff);
    oem.pfnReadRegistry = FakeOem::read;
    FakeOem::stored = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_EQ(kern::readRegistry(), kern::RegLoad::BadImage);
    FakeOem::stored.clear();
    EXPECT_EQ(kern::readRegistry(), kern::RegLoad::NoImage);
    EXPECT_TRUE(kern::regDump().empty());
    kern::state().oem = nullptr;
}

}  // namespace
