/*
 * Exercises cache and TLB maintenance, CPU classification, processor feature answers and the WMMX
 * context save on the simulated CPU. Flush tests read the coprocessor operation log, so they check
 * which operations were issued and how often, but not their order. Several results depend on
 * globals such as g_oalL2Enabled, which tests set after boot because booting runs image code that
 * uses them too.
 */
#include "common/image_test.h"
#include "hal/hal.h"
#include "oal/cache.h"
#include "soc/regctx.h"
#include "soc/cpuid.h"

namespace {

using Ops = std::vector<std::tuple<unsigned, unsigned, unsigned, unsigned>>;  // op1, crn, crm, op2

// Collapses the CPU model's operation log to the kinds of maintenance done, with counts.
std::map<std::tuple<unsigned, unsigned, unsigned, unsigned>, size_t> maintenance() {
    // Keyed by op1, CRn, CRm and op2. CRn 7 holds the cache operations and CRn 8 the TLB
    // operations; other coprocessor traffic is dropped.
    std::map<std::tuple<unsigned, unsigned, unsigned, unsigned>, size_t> m;
    for (auto& o : sim::board().cpu.cpLog)
        if (o.cp == 15 && (o.crn == 7 || o.crn == 8)) ++m[{o.op1, o.crn, o.crm, o.op2}];
    return m;
}

struct FlushCase {
    const char* what;
    // Arguments of the flush call, followed by the value put into g_oalL2Enabled.
    uint32_t address, length, flags, l2;
    // Compared as a whole map, so an extra operation fails the case just as a missing one does.
    std::map<std::tuple<unsigned, unsigned, unsigned, unsigned>, size_t> expect;
};

class CacheFlush : public ::testing::TestWithParam<FlushCase> {};

TEST_P(CacheFlush, ChoosesWholeOrLineOperations) {
    qtest::bootDefault();
    const auto& c = GetParam();
    g_oalL2Enabled = c.l2;
    OEMCacheRangeFlush(reinterpret_cast<void*>(c.address), 0, 0);  // detect the CPU kind first
    // Drops what boot and the detecting call issued, leaving only the operations of the call under
    // test.
    sim::board().cpu.cpLog.clear();
    OEMCacheRangeFlush(reinterpret_cast<void*>(c.address), c.length, c.flags);
    EXPECT_EQ(maintenance(), c.expect) << c.what;
}

// CP15 c7, c10, 4 is the drain of the write buffer.
const auto kDrain = std::make_tuple(0u, 7u, 10u, 4u);

// Lines are 32 bytes. Length 0x7FFF touches 0x400 lines and goes line by line, while 0x8000
// switches to one whole-cache operation. Start 0x80010010 with length 0x20 ends at 0x80010030 and
// so touches the lines at 0x80010000 and 0x80010020. Whole-L2 work appears as 0x1000 separate
// operations, because it is done in a loop.
INSTANTIATE_TEST_SUITE_P(
    Decisions, CacheFlush,
    ::testing::Values(
        FlushCase{"post-init discard, L2 on", 0, 0, 0x41, 1,
                  {{{0, 7, 14, 0}, 1}, {kDrain, 2}, {{1, 7, 15, 2}, 0x1000}}},
        FlushCase{"one data-TLB entry", 0x80010000, 0x1000, 0x10, 0, {{{0, 8, 6, 1}, 1}}},
        FlushCase{"whole data TLB", 0x80010000, 0x2000, 0x10, 0, {{{0, 8, 6, 0}, 1}}},
        FlushCase{"clean by line below the cache size", 0x80010000, 0x7FFF, 4, 0,
                  {{{0, 7, 10, 1}, 0x400}, {kDrain, 1}}},
        FlushCase{"clean whole at the cache size", 0x80010000, 0x8000, 4, 0, {{{0, 7, 10, 0}, 1}, {kDrain, 1}}},
        FlushCase{"unaligned start covers the extra line", 0x80010010, 0x20, 4, 0,
                  {{{0, 7, 10, 1}, 2}, {kDrain, 1}}},
        FlushCase{"length 0 with an address maintains one line", 0x80010000, 0, 4, 0,
                  {{{0, 7, 10, 1}, 1}, {kDrain, 1}}},
        FlushCase{"L2 off: no L2 operation for any flag", 0x80010000, 0x100, 0x7F, 0,
                  {{{0, 7, 5, 1}, 8}, {{0, 7, 5, 6}, 1}, {{0, 7, 5, 4}, 1}, {{0, 7, 14, 1}, 8}, {kDrain, 1},
                   {{0, 8, 5, 0}, 1}, {{0, 8, 6, 0}, 1}}},
        FlushCase{"L2 write-back by line", 0x80010000, 0x40, 4, 1,
                  {{{0, 7, 10, 1}, 2}, {{1, 7, 11, 1}, 2}, {kDrain, 2}}},
        FlushCase{"a discard always takes the whole L2", 0x80010000, 0x40, 1, 1,
                  {{{0, 7, 14, 1}, 2}, {{1, 7, 15, 2}, 0x1000}, {kDrain, 2}}},
        FlushCase{"instruction sync on kind 1 discards L2 lines", 0x80010000, 0x40, 2, 1,
                  {{{0, 7, 5, 1}, 2}, {{0, 7, 5, 6}, 1}, {{0, 7, 5, 4}, 1}, {{1, 7, 15, 1}, 2}, {kDrain, 1}}}),
    qtest::CaseName());

TEST(CacheFlush, DetectsTheCpuOnce) {
    qtest::bootDefault();  // the kernel's post-init request flushes once already
    OEMCacheRangeFlush(nullptr, 0, 0);
    OEMCacheRangeFlush(nullptr, 0, 0);
    // Still one after two further calls, so detection ran during boot and its result was kept.
    EXPECT_EQ(qtest::logCount("Cache:.............detecting cache once "), 1);
    EXPECT_EQ(g_oalCpuKind, 1u);
}

struct CpuIdCase {
    const char* what;
    // The chip and core ids the board reports, then the expected class; 4 means unsupported.
    uint32_t chip, mainId, kind;
};
class CpuId : public ::testing::TestWithParam<CpuIdCase> {};

TEST_P(CpuId, ClassifiesChipAndCore) {
    sim::BootOptions o;
    o.board.chipId = GetParam().chip;
    o.board.mainId = GetParam().mainId;
    qtest::bootDefault(o);
    // Discards boot output, so a matching line below must come from this call.
    kern::clearLog();
    EXPECT_EQ(PXA_GetCpuId(), GetParam().kind);
    char want[80];
    std::snprintf(want, sizeof want, "Unsupported CPU ID:0x%x, 0x%x", GetParam().chip, GetParam().mainId);
    bool logged = kern::logText().find(want) != std::string::npos;
    // Works both ways: kind 4 must log both ids, and a supported pair must not.
    EXPECT_EQ(logged, GetParam().kind == 4);
}

// Chip and core are judged as a pair. Chip 0xA0C910 and core 0x56159265 each occur in a supported
// row, yet together they give 4.
INSTANTIATE_TEST_SUITE_P(Table, CpuId,
                         ::testing::Values(CpuIdCase{"ChipA0C910Core9263", 0xA0C910, 0x41069263, 0},
                                           CpuIdCase{"ChipA0C910Core8400", 0xA0C910, 0x56158400, 0},
                                           CpuIdCase{"ChipA0A168Core9265", 0xA0A168, 0x56159265, 1},
                                           CpuIdCase{"ChipA1A168Core9265", 0xA1A168, 0x56159265, 2},
                                           CpuIdCase{"ChipB0A168Core8400", 0xB0A168, 0x56158400, 3},
                                           CpuIdCase{"ChipA0C910Core9265Unsupported", 0xA0C910, 0x56159265, 4},
                                           CpuIdCase{"UnknownChipUnsupported", 0x123456, 0x56159265, 4}),
                         qtest::CaseName());

TEST(CpuId, WorksBeforeTheRegisterContextIsFilled) {
    qtest::bootDefault();
    // With the mapped register address zeroed, the lookup must still reach the chip id by another
    // route.
    g_OALRegCtx.PXA_CPU_REGISTER_MAP = 0;
    EXPECT_EQ(PXA_GetCpuId(), 1u);
    DWORD out = 0, ret = 0;
    EXPECT_TRUE(OALIoCtlGetCpuId(0x01013ED0, nullptr, 0, &out, 4, &ret));
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(ret, 4u);
    // The output needs four bytes, so a size of 3 fails, and so does a null buffer with a correct
    // size.
    EXPECT_FALSE(OALIoCtlGetCpuId(0x01013ED0, nullptr, 0, &out, 3, &ret));
    EXPECT_FALSE(OALIoCtlGetCpuId(0x01013ED0, nullptr, 0, nullptr, 4, &ret));
}

TEST(ProcessorFeature, AnswersFixedCodesAndL2) {
    qtest::bootDefault();
    for (DWORD c : {0x80000001u, 0x80000002u, 0x80000005u, 0x8000000Bu, 0x80000014u, 0x80000015u, 0x80010001u,
                    0x80010002u, 0x80010003u})
        EXPECT_TRUE(OEMIsProcessorFeaturePresent(c)) << std::hex << c;
    EXPECT_FALSE(OEMIsProcessorFeaturePresent(0x80000003));
    // These two codes follow g_oalL2Enabled at the time of the call, so flipping it changes the
    // answer without a reboot.
    for (DWORD l2 : {0u, 1u}) {
        g_oalL2Enabled = l2;
        EXPECT_EQ(OEMIsProcessorFeaturePresent(0x8000000D), static_cast<BOOL>(l2));
        EXPECT_EQ(OEMIsProcessorFeaturePresent(0x80000017), static_cast<BOOL>(l2));
    }
}

TEST(Wmmx, SaveSkipsAnUnchangedFileAndRestoreRoundTrips) {
    qtest::bootDefault();
    auto& cpu = sim::board().cpu;
    BYTE area[WMMX_CONTEXT_SIZE] = {};
    // A marker: a save that wrote the area would replace this byte.
    area[0] = 7;
    WMMX_SaveContext(area);  // nothing used the coprocessor yet
    EXPECT_EQ(area[0], 7);
    // The low word equals the register number and the high word differs for each register, so
    // swapped halves or registers show. For n = 3 the value is 0x4444444400000003; for n = 15 the
    // product wraps to 64 bits, giving 0x111111100000000F.
    for (unsigned n = 0; n < 16; ++n) hal::wmmxWriteDataN(n, 0x1111111100000000ull * (n + 1) + n);
    for (unsigned n : {2u, 3u, 8u, 9u, 10u, 11u}) hal::wmmxWriteControlN(n, 0xC0 + n);
    WMMX_SaveContext(area);
    const DWORD* w = reinterpret_cast<const DWORD*>(area);
    // The first word marks a saved context. The area is 0x9C bytes, or 39 words, so w[38] checked
    // below is the last one.
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[1], 0xC2u);
    EXPECT_EQ(w[3], 0u);   // wR0 low
    EXPECT_EQ(w[9], 0xC8u);  // wCGR0 sits between wR2 and wR3
    EXPECT_EQ(w[10], 3u);    // wR3 low
    EXPECT_EQ(w[36], 0xC9u);
    EXPECT_EQ(w[38], 0xCBu);
    EXPECT_EQ(cpu.wc[1] & 3, 0u);  // update flags cleared
    // Wipes the registers behind the image's back, so the values checked next can only come from
    // the area.
    for (unsigned n = 0; n < 16; ++n) cpu.wr[n] = 0;
    WMMX_RestoreContext(area);
    for (unsigned n = 0; n < 16; ++n) EXPECT_EQ(cpu.wr[n], 0x1111111100000000ull * (n + 1) + n);
    EXPECT_EQ(cpu.wc[11], 0xCBu);
    // Reloading writes the registers, which would mark them as changed; the flags must end up
    // clear so that the next save can skip an untouched file.
    EXPECT_EQ(cpu.wc[1] & 3, 0u);
}

}  // namespace
