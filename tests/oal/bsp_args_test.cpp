/*
 * Checks how the image validates, resets and reads the 4 KB argument page that the loader leaves
 * at physical 0. Header tests take a factory page, damage one field, and show the outcome on three
 * paths: a halted boot, a reset by OALArgsQuery, and a refusal by the L2 check. Query tests boot
 * normally, then compare returned pointers, log lines and page bytes. The UUID tests show that a
 * query can write to the page, which is why they compare contents after repeated calls.
 */
#include "common/image_test.h"
#include "oal/bsp_args.h"
#include "oal/dbgzones.h"
#include "oal/debug_serial.h"
#include "oal/startup.h"

namespace {

// A page that breaks one header test each.
struct HeaderCase {
    // Feeds the generated test name; the other three fields describe one overwrite of the page.
    const char* what;
    uint32_t off;
    uint32_t value;
    // Number of bytes of value to copy, low-order bytes first. A 2 here changes the halfword at
    // 0x10 and leaves its neighbour at 0x12 intact, so only one check can fail.
    unsigned size;
};
class BspArgsHeader : public ::testing::TestWithParam<HeaderCase> {
protected:
    // Starts from a fresh factory page on each call, so the damaged field is the only difference
    // unless the test adds more.
    std::vector<uint8_t> page() const {
        auto p = qtest::factoryPage();
        const auto& c = GetParam();
        std::memcpy(p.data() + c.off, &c.value, c.size);
        return p;
    }
};

TEST_P(BspArgsHeader, DebugSerialInitHaltsWithAReport) {
    sim::BootOptions o;
    o.loader.bspArgs = page();
    // The result is inspected directly because this boot must stop early with a halt.
    sim::BootResult r = sim::boot(o);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.kind, sim::Stop::Kind::Halt);
    EXPECT_NE(r.reason.find("Eboot and OS version mismatch"), std::string::npos) << r.reason;
    EXPECT_EQ(qtest::logIndex("+OEMInit"), -1);  // no later entry ran
    EXPECT_EQ(g_DebugSerialOwnsUart, 1u);
}

TEST_P(BspArgsHeader, QueryResetsThePageToFactoryDefaults) {
    qtest::bootDefault();
    auto p = page();
    // These bytes lie outside the header. Since the whole page is compared below, they prove that
    // the reset rewrites everything and does not merely repair the damaged field.
    p[0x300] = 0x55;   // forthContext
    p[0x800] = 'x';    // settings script
    std::memcpy(sim::board().phys(0, 4096), p.data(), 4096);
    kern::clearLog();
    EXPECT_NE(OALArgsQuery(OAL_ARGS_QUERY_KITL), nullptr);
    EXPECT_EQ(std::memcmp(sim::board().phys(0, 4096), qtest::factoryPage().data(), 4096), 0);
    EXPECT_TRUE(kern::logHas("Resetting factory default configuration..."));
}

TEST_P(BspArgsHeader, MmuOffL2CheckSaysNo) {
    sim::freshBoard();
    auto p = page();
    // Turns the L2 switch on, so the expected 0 can only come from the rejected header and not
    // from a switch that was off.
    qtest::setWord(p, 0x7C, 1);
    std::memcpy(sim::board().phys(0, 4096), p.data(), 4096);
    EXPECT_EQ(OALArgsCheckL2Enable(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachTest, BspArgsHeader,
                         ::testing::Values(HeaderCase{"signature", 0x0C, 0x53475242, 4},
                                           HeaderCase{"version1", 0x10, 2, 2},
                                           HeaderCase{"version2 25", 0x12, 25, 2},
                                           HeaderCase{"size", 0x14, 4095, 4}),
                         qtest::CaseName());

TEST(BspArgs, FactoryDefaultsMatchTheLoadersPage) {
    qtest::bootDefault();
    // The 0xEE fill makes a byte that OALArgsFactoryDefaults leaves unwritten show up as a
    // mismatch.
    std::vector<uint8_t> mine(4096, 0xEE);
    OALArgsFactoryDefaults(reinterpret_cast<BSP_ARGS*>(mine.data()));
    EXPECT_EQ(std::memcmp(mine.data(), qtest::factoryPage().data(), 4096), 0);
    const BSP_ARGS* a = reinterpret_cast<const BSP_ARGS*>(mine.data());
    EXPECT_EQ(a->displayRotation, -1);
    EXPECT_EQ(a->cfgMagic, 0x01020305u);
    const uint8_t mac[6] = {0x00, 0x02, 0xB3, 0xC3, 0x5F, 0x11};
    EXPECT_EQ(std::memcmp(a->kitlMac, mac, 6), 0);
}

struct QueryCase {
    const char* what;
    // Query code passed to OALArgsQuery.
    uint32_t code;
    int offset;  // -1: NULL
    // Text the query must log; null means that it must log nothing.
    const char* log;
};
class BspArgsQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(BspArgsQuery, ReturnsItsFieldOrNull) {
    qtest::bootDefault();
    // Distinct nonzero values, so that the logged 7 and 3 must have been read from these two
    // fields.
    bspArgs()->updateMode = 7;
    bspArgs()->formatPartition = 3;
    std::vector<uint8_t> before(sim::board().phys(0, 4096), sim::board().phys(0, 4096) + 4096);
    kern::clearLog();
    void* r = OALArgsQuery(GetParam().code);
    // A found field is returned as a virtual address in the page: code 0x42 has offset 0x7C and
    // gives 0xA000007C.
    if (GetParam().offset < 0) EXPECT_EQ(r, nullptr);
    else EXPECT_EQ(r, reinterpret_cast<void*>(0xA0000000u + GetParam().offset));
    if (GetParam().log) EXPECT_TRUE(kern::logHas(GetParam().log)) << GetParam().log;
    else EXPECT_TRUE(kern::logLines().empty());
    // The UUID query is exempt because it may build the UUID inside the page; the other codes must
    // leave all 4096 bytes unchanged.
    if (GetParam().code != OAL_ARGS_QUERY_UUID) {
        EXPECT_EQ(std::memcmp(before.data(), sim::board().phys(0, 4096), 4096), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, BspArgsQuery,
                         ::testing::Values(QueryCase{"DeviceId", 1, 0x18, nullptr}, QueryCase{"Kitl", 2, 0x38, nullptr},
                                           QueryCase{"Uuid", 3, 0x28, nullptr},
                                           QueryCase{"Code4IsNull", 4, -1, nullptr},
                                           QueryCase{"UpdateMode", 5, 0x70, "OAL_ARGS_QUERY_UPDATEMODE return 7"},
                                           QueryCase{"DebugSerial", 0x40, 0x64, nullptr},
                                           QueryCase{"FormatPartition", 0x41, 0x74,
                                                     "BSP_ARGS_QUERY_FORMATPARTITION return 3"},
                                           QueryCase{"L2Cache", 0x42, 0x7C, nullptr},
                                           QueryCase{"Word78", 0x43, 0x78, nullptr},
                                           QueryCase{"Code0x44IsNull", 0x44, -1, nullptr},
                                           QueryCase{"Code0xFFFFFFFFIsNull", 0xFFFFFFFF, -1, nullptr}),
                         qtest::CaseName());

TEST(BspArgs, QueryTracesWithArgsAndFunctionZones) {
    qtest::bootDefault();
    // 0x14 sets bits 2 and 4. The mask after boot is 0xB, bits 0, 1 and 3, so both trace zones
    // start out off.
    dpCurSettings.ulZoneMask |= 0x14;
    kern::clearLog();
    OALArgsQuery(0x42);
    EXPECT_TRUE(kern::logHas("+OALArgsQuery(66)"));
    EXPECT_TRUE(kern::logHas("-OALArgsQuery(pData = 0xa000007c)"));
}

struct UuidCase {
    const char* what;
    const char* id;
    // Count of leading g_UuidPad bytes in the result; with the id length it must add up to 16, as
    // in 13 + 3 for "ABC".
    size_t padLen;
};
class BspArgsUuid : public ::testing::TestWithParam<UuidCase> {};

// The image's state is static, as on the board: one boot per test process.
TEST_P(BspArgsUuid, IsPadWithTheDeviceIdRightAligned) {
    const auto& c = GetParam();
    std::vector<uint8_t> expect(g_UuidPad, g_UuidPad + c.padLen);
    expect.insert(expect.end(), c.id, c.id + std::strlen(c.id));
    qtest::bootDefault();
    // Copies no terminator, so a short id ends at whatever the page already holds after it.
    std::memcpy(bspArgs()->deviceIdString, c.id, std::strlen(c.id));
    auto* u = static_cast<uint8_t*>(OALArgsQuery(OAL_ARGS_QUERY_UUID));
    EXPECT_EQ(std::vector<uint8_t>(u, u + 16), expect);
    // Built once: a later id change does not show.
    bspArgs()->deviceIdString[0] = 'Z';
    // The return value is not needed: u still points at the stored UUID, so the next check would
    // see a rebuild in place.
    OALArgsQuery(OAL_ARGS_QUERY_UUID);
    EXPECT_EQ(std::vector<uint8_t>(u, u + 16), expect);
}

INSTANTIATE_TEST_SUITE_P(Ids, BspArgsUuid,
                         ::testing::Values(UuidCase{"three", "ABC", 13}, UuidCase{"empty", "", 16},
                                           UuidCase{"sixteen", "0123456789ABCDEF", 0}),
                         qtest::CaseName());

TEST(BspArgs, StoredUuidWithNonzeroFirstWordIsReturnedAsIs) {
    qtest::bootDefault();
    std::memset(bspArgs()->uuid, 0, 16);
    // Only the fourth byte is set, which makes the first little-endian word 0x01000000. A test of
    // the first byte alone would take this UUID for an empty one.
    bspArgs()->uuid[3] = 1;
    auto* u = static_cast<uint8_t*>(OALArgsQuery(OAL_ARGS_QUERY_UUID));
    std::vector<uint8_t> expect(16, 0);
    expect[3] = 1;
    EXPECT_EQ(std::vector<uint8_t>(u, u + 16), expect);
}

}  // namespace
