// Chip identification against the controller and chip models: the probe over every chip the
// board may carry, the capture of the loader's settings into DEFAULT, the timing conversion
// and the geometry checks of the controller set-up.
#include "flash_fixture.h"

namespace {

using flashtest::Flash;

struct ProbeCase {
    const char* what;      // chip type name
    int descriptor;        // index into g_FlashSpec
    DWORD chipId, cmdRead;
    int rowsTried;         // typeInfo rows whose ID was read
    DWORD usableBlocks, bytesPerBlock, sectorsPerBlock, bytesPerSector;
};

class Probe : public Flash, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(Probe, PicksTheDescriptorAndRunsTheChip) {
    const ProbeCase& c = GetParam();
    bootAndInit(c.what);
    ASSERT_EQ(ctx()->pSpec, &g_FlashSpec[c.descriptor]);
    EXPECT_EQ(descriptor().chipId, c.chipId);
    EXPECT_EQ(descriptor().cmdRead, c.cmdRead);

    // The probe's log of a fresh FMD_Init: one line per row tried, one mismatch per row passed.
    kern::clearLog();
    ASSERT_EQ(FMD_Init(nullptr, nullptr, nullptr), &g_FmdContext);
    EXPECT_TRUE(kern::logHas("[FMD]: FMD_INIT; pActive=IPL"));
    EXPECT_EQ(flashtest::linesStartingWith("PXA_Platform_DfcNandProbe: typeInfo["), c.rowsTried);
    const int matched = c.descriptor == static_cast<int>(FLASH_SPEC_DEFAULT) ? 0 : 1;
    EXPECT_EQ(flashtest::linesStartingWith("PXA_Platform_DfcNandProbe: Manufacturer("), c.rowsTried - matched);
    char chipLine[64];
    std::snprintf(chipLine, sizeof chipLine, "[FMD]: Find Nand Flash Chipid: 0x%x", c.chipId);
    EXPECT_TRUE(kern::logHas(chipLine));
    EXPECT_TRUE(kern::logHas("[FMD]: return"));

    FlashInfo info{};
    ASSERT_TRUE(FMD_GetInfo(&info));
    EXPECT_EQ(info.flashType, FLASH_TYPE_NAND);
    EXPECT_EQ(info.dwNumBlocks, c.usableBlocks);
    EXPECT_EQ(info.dwBytesPerBlock, c.bytesPerBlock);
    EXPECT_EQ(info.wSectorsPerBlock, c.sectorsPerBlock);
    EXPECT_EQ(info.wDataBytesPerSector, c.bytesPerSector);

    // The loader's configuration page reads back through the driver.
    const uint32_t cfg = sim::loaderConfigBlock(chip->type()) * c.sectorsPerBlock;
    std::vector<uint8_t> page(c.bytesPerSector);
    ASSERT_TRUE(FMD_ReadSector(cfg, page.data(), nullptr, 1)) << kern::logText();
    EXPECT_EQ(qtest::word(page, 0x0C % c.bytesPerSector), 0x53475241u);  // "ARGS"

    // A page in the chip's last block lands on that row of the chip, and erases away.
    const uint32_t lastBlock = chip->type().blocks - 1;
    const uint32_t sector = lastBlock * c.sectorsPerBlock + c.sectorsPerBlock - 1;
    const auto bytes = pattern(c.bytesPerSector, c.chipId);
    ASSERT_TRUE(FMD_WriteSector(sector, const_cast<uint8_t*>(bytes.data()), nullptr, 1)) << kern::logText();
    EXPECT_EQ(data(sector), bytes);
    std::vector<uint8_t> back(c.bytesPerSector);
    ASSERT_TRUE(FMD_ReadSector(sector, back.data(), nullptr, 1));
    EXPECT_EQ(back, bytes);
    ASSERT_TRUE(FMD_EraseBlock(lastBlock));
    EXPECT_FALSE(chip->programmed(sector));
}

INSTANTIATE_TEST_SUITE_P(
    EveryChip, Probe,
    ::testing::Values(ProbeCase{"20DA", 9, 0xDA20, 0x3000, 1, 2008, 131072, 64, 2048},
                      ProbeCase{"2CA1", 2, 0xA12C, 0x3000, 2, 1004, 131072, 64, 2048},
                      ProbeCase{"2CDC", 4, 0xDC2C, 0x3000, 3, 4015, 131072, 64, 2048},
                      ProbeCase{"2CD3", 5, 0xD32C, 0x3000, 4, 8029, 131072, 64, 2048},
                      ProbeCase{"EC46", 0, 0x46EC, 0x0000, 5, 4015, 16384, 32, 512},
                      ProbeCase{"2CB1", 3, 0xB12C, 0x3000, 6, 1004, 131072, 64, 2048},
                      ProbeCase{"20B1", 10, 0xB120, 0x3000, 7, 1004, 131072, 64, 2048},
                      ProbeCase{"20BA", 11, 0xBA20, 0x3100, 8, 2008, 131072, 64, 2048},
                      ProbeCase{"98BA", 12, 0xBA98, 0x3000, 9, 2008, 131072, 64, 2048},
                      ProbeCase{"ADDC", 6, 0xDC2C, 0x3000, 9, 4015, 131072, 64, 2048}),
    qtest::CaseName());

// A chip the table does not know runs on DEFAULT with the loader's controller settings.
TEST_F(Flash, ProbeForeignChipRunsOnTheLoaderSettings) {
    sim::LoaderNandSettings loader;
    loader.ndtr0 = 5 | 4u << 3 | 6u << 8 | 3u << 11 | 7u << 16 | 2u << 19;
    loader.ndtr1 = 9 | 12u << 4 | 1234u << 16;
    loader.ndcr = sim::loaderNdcr(flashtest::type("ADDC")) & ~(7u << 16);  // READ ID count 0 ...
    *loader.ndcr |= 6u << 16 | 1u << 23;                                   // ... made 6, ncsx on
    boot("ADDC", {}, loader);
    ASSERT_EQ(FMD_Init(u"OAL", nullptr, nullptr), &g_FmdContext);
    const FlashSpec& d = g_FlashSpec[FLASH_SPEC_DEFAULT];
    EXPECT_EQ(ctx()->pSpec, &d);
    auto ns = [](DWORD cycles) { return cycles * 1000 / 156; };
    EXPECT_EQ(d.tRP, ns(5));
    EXPECT_EQ(d.tRH, ns(4));
    EXPECT_EQ(d.tWP, ns(6));
    EXPECT_EQ(d.tWH, ns(3));
    EXPECT_EQ(d.tCS, ns(7));
    EXPECT_EQ(d.tCH, ns(2));
    EXPECT_EQ(d.tAR, ns(9));
    EXPECT_EQ(d.tWHR, ns(12));
    EXPECT_EQ(d.tR, ns(1234));
    EXPECT_EQ(d.readIdBytes, 6u);
    EXPECT_EQ(d.ncsx, 1u);
    EXPECT_EQ(d.arbiter, 1u);
    EXPECT_EQ(d.numBlocks, 4096u);
    EXPECT_EQ(d.pageSize, 2048u);
    EXPECT_EQ(d.flashWidth, 8u);
    // The controller runs on them again: the converted timings give back the loader's cycles.
    EXPECT_EQ(dfc().peek(sim::Dfc::NDTR0), *loader.ndtr0);
    EXPECT_EQ(dfc().peek(sim::Dfc::NDTR1), *loader.ndtr1);
    EXPECT_EQ((dfc().peek(sim::Dfc::NDCR) >> 16) & 7, 6u);
    EXPECT_EQ(flashtest::linesStartingWith("PXA_Platform_DfcNandProbe: Manufacturer(0xad)/Device(0xdc) mismatch!"), 9);
    // DEFAULT's encoder rejects addresses from the chip's size up.
    DWORD w = 0;
    EXPECT_EQ(d.pfnAddr(d.cmdRead, 0x20000000, &w), DFC_STATUS_BEYOND_CHIP);
    EXPECT_EQ(d.pfnAddr(d.cmdRead, 0x1FFFF800, &w), DFC_STATUS_SUCCESS);
}

// The READ ID bytes the probe compares and the rows it skips: a row whose ID is read but
// differs is passed with its mismatch line; the 0x2C/0xB1 chip matches row 5, not row 6.
TEST_F(Flash, ProbeMatchesMakerAndDeviceTogether) {
    bootAndInit("2CB1");
    EXPECT_EQ(ctx()->pSpec, &g_FlashSpec[3]);
    EXPECT_EQ(g_FlashSpec[10].chipId, 0xB120u);  // row 6's descriptor is left as stored
}

struct TimingCase {
    const char* what;
    DWORD FlashSpec::*field;
    DWORD ns;
    DWORD reg;  // 0 or 1
    DWORD shift, mask, cycles;
};
class Timing : public Flash, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(Timing, ConvertsNanosecondsToClampedCycles) {
    const TimingCase& c = GetParam();
    bootAndInit("2CDC");
    FlashSpec s = g_FlashSpec[4];
    s.*(c.field) = c.ns;
    ctx()->pSpec = &s;
    DfcNandSetTiming(ctx(), 156);
    const uint32_t v = dfc().peek(c.reg ? sim::Dfc::NDTR1 : sim::Dfc::NDTR0);
    EXPECT_EQ((v >> c.shift) & c.mask, c.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Timing,
    ::testing::Values(TimingCase{"tRP_12ns", &FlashSpec::tRP, 12, 0, 0, 7, 2},
                      TimingCase{"tRH_25ns", &FlashSpec::tRH, 25, 0, 3, 7, 4},
                      TimingCase{"tWP_60ns_clamps", &FlashSpec::tWP, 60, 0, 8, 7, 7},
                      TimingCase{"tWH_0ns", &FlashSpec::tWH, 0, 0, 11, 7, 1},
                      TimingCase{"tCS_30ns", &FlashSpec::tCS, 30, 0, 16, 7, 5},
                      TimingCase{"tCH_100ns_clamps_to_3", &FlashSpec::tCH, 100, 0, 19, 3, 3},
                      TimingCase{"tAR_200ns_clamps_to_15", &FlashSpec::tAR, 200, 1, 0, 15, 15},
                      TimingCase{"tWHR_60ns", &FlashSpec::tWHR, 60, 1, 4, 15, 10},
                      TimingCase{"tR_25000ns", &FlashSpec::tR, 25000, 1, 16, 0xFFFF, 3901},
                      TimingCase{"tR_500000ns_clamps", &FlashSpec::tR, 500000, 1, 16, 0xFFFF, 0xFFFF}),
    qtest::CaseName());

struct GeometryCase {
    const char* what;
    DWORD FlashSpec::*field;
    DWORD value;
};
class BadGeometry : public Flash, public ::testing::WithParamInterface<GeometryCase> {};

// An unsupported geometry fails the set-up after the timing registers are written, with the
// control register untouched.
TEST_P(BadGeometry, FailsWithTheControlRegisterUnchanged) {
    const GeometryCase& c = GetParam();
    bootAndInit("2CDC");
    FlashSpec s = g_FlashSpec[4];
    s.tR = 12345;
    s.*(c.field) = c.value;
    ctx()->pSpec = &s;
    const uint32_t before = dfc().peek(sim::Dfc::NDCR);
    dfc().clearCounters();
    dfc().clearModelCounters();
    EXPECT_EQ(PXA_DfcNandInit(ctx(), 156), DFC_STATUS_FAILURE);
    EXPECT_EQ(dfc().peek(sim::Dfc::NDCR), before);
    EXPECT_EQ(dfc().writesAt[sim::Dfc::NDCR], 0u);
    EXPECT_EQ(dfc().peek(sim::Dfc::NDTR1) >> 16, 12345u * 156 / 1000 + 1);
    EXPECT_EQ(dfc().commandsTotal(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fields, BadGeometry,
                         ::testing::Values(GeometryCase{"128_pages_per_block", &FlashSpec::pagesPerBlock, 128},
                                           GeometryCase{"4096_byte_pages", &FlashSpec::pageSize, 4096},
                                           GeometryCase{"32_bit_chip_bus", &FlashSpec::flashWidth, 32},
                                           GeometryCase{"32_bit_controller_bus", &FlashSpec::dfcWidth, 32}),
                         qtest::CaseName());

TEST_F(Flash, InitWithoutDescriptorFails) {
    bootAndInit("2CDC");
    ctx()->pSpec = nullptr;
    dfc().clearCounters();
    EXPECT_EQ(PXA_DfcNandInit(ctx(), 156), DFC_STATUS_FAILURE);
    EXPECT_EQ(DfcNandCaptureDefault(ctx(), 156), DFC_STATUS_FAILURE);
    EXPECT_EQ(dfc().writes + dfc().reads, 0u);
}

}  // namespace
