// The controller layer against the controller and chip models: spare-byte layouts, the
// erased-page ECC rule, unaligned buffers, the address encoders and the fifth address cycle,
// the command composer's refusals and the event wait.
#include <map>

#include "flash_fixture.h"

namespace {

using flashtest::Flash;

// ---- SectorInfo <-> spare bytes --------------------------------------------------------------

struct SpareCase {
    // Becomes the test's name through qtest::CaseName(), as in the other case tables below.
    const char* what;
    DWORD pageSize, width;
    // The record handed to the writer. The reader must rebuild readBack from the bytes the writer
    // produced, so both directions are checked against the table and not only against each other.
    SectorInfo record;
    // Only the page's place in its block shows in the 2 KB layouts. Page 13 clears bit 13 % 8 = 5
    // of spare byte 10 + 13 / 8 = 11, giving 0xDF; page 0 clears bit 0 of byte 10, giving 0xFE.
    // The row for page 63 expects no cleared bit at all, and the 512-byte rows list nothing from
    // byte 10 up.
    DWORD sector;
    // A byte missing here is still checked, and must be 0xFF. That is why the high byte of
    // wReserved2, 0xFF in each row, is not listed.
    std::map<int, uint8_t> bytes;  // spare bytes other than 0xFF
    SectorInfo readBack;
};
class SpareLayout : public Flash, public ::testing::WithParamInterface<SpareCase> {};

// Runs the two converters directly on a local buffer, with no transfer through the controller. The
// chip booted here only supplies a context, whose descriptor is then swapped for one with the
// row's geometry.
TEST_P(SpareLayout, WritesTheLayoutAndReadsItBack) {
    const SpareCase& c = GetParam();
    bootAndInit("2CDC");
    // A copy, so that changing the geometry leaves the shared descriptor table as it was for other
    // tests.
    FlashSpec s = g_FlashSpec[4];
    s.pageSize = c.pageSize;
    s.spareSize = c.pageSize == 2048 ? 64 : 16;
    s.flashWidth = c.width;
    ctx()->pSpec = &s;
    // One byte more than the largest spare area (64), so index s.spareSize is a valid guard byte
    // for either page size.
    uint8_t spare[65];
    // The fill is neither 0xFF nor a value from the table, so a spare byte the writer fails to set
    // shows up as 0x5A instead of passing for blank.
    std::memset(spare, 0x5A, sizeof spare);
    DfcNandSectorInfoToSpare(ctx(), c.sector, spare, &c.record);
    for (DWORD i = 0; i < s.spareSize; ++i) {
        auto it = c.bytes.find(static_cast<int>(i));
        EXPECT_EQ(spare[i], it == c.bytes.end() ? 0xFF : it->second) << "spare byte " << i;
    }
    EXPECT_EQ(spare[s.spareSize], 0x5A) << "written past the spare bytes";
    SectorInfo back;
    // Zeroed so that a skipped field is noticed: the expected dwReserved1, bOEMReserved and
    // wReserved2 are nonzero in each row.
    std::memset(&back, 0, sizeof back);
    DfcNandSpareToSectorInfo(ctx(), c.sector, spare, &back);
    EXPECT_EQ(back.dwReserved1, c.readBack.dwReserved1);
    EXPECT_EQ(back.bOEMReserved, c.readBack.bOEMReserved);
    EXPECT_EQ(back.bBadBlock, c.readBack.bBadBlock);
    EXPECT_EQ(back.wReserved2, c.readBack.wReserved2);
}

// The four bytes of dwReserved1 differ from one another, so the table pins their order: 0x0D, the
// lowest, goes to spare byte 6 and 0x0A, the highest, to byte 9.
const SectorInfo kRec{0x0A0B0C0D, 0xFC, 0x00, 0xFFFE};
INSTANTIATE_TEST_SUITE_P(
    Geometries, SpareLayout,
    ::testing::Values(
        SpareCase{"2K_8bit_page13", 2048, 8, kRec, 64 * 7 + 13,
                  {{1, 0x00}, {2, 0xFC}, {3, 0xFE}, {5, 0x00}, {6, 0x0D}, {7, 0x0C}, {8, 0x0B}, {9, 0x0A}, {11, 0xDF}},
                  kRec},
        SpareCase{"2K_16bit_page0", 2048, 16, kRec, 64 * 3,
                  {{0, 0x00}, {2, 0xFC}, {3, 0xFE}, {6, 0x0D}, {7, 0x0C}, {8, 0x0B}, {9, 0x0A}, {10, 0xFE}}, kRec},
        SpareCase{"2K_bit0_set_keeps_the_bitmap_blank", 2048, 8, SectorInfo{1, 0xFF, 0x12, 0xFFFF}, 63,
                  {{1, 0x12}, {5, 0x12}, {6, 0x01}, {7, 0}, {8, 0}, {9, 0}}, SectorInfo{1, 0xFF, 0x12, 0xFFFF}},
        SpareCase{"512_8bit", 512, 8, kRec, 5,
                  {{2, 0xFC}, {3, 0xFE}, {5, 0x00}, {6, 0x0D}, {7, 0x0C}, {8, 0x0B}, {9, 0x0A}}, kRec},
        SpareCase{"512_16bit", 512, 16, kRec, 5,
                  {{0, 0x00}, {1, 0xFE}, {2, 0xFC}, {3, 0xFE}, {6, 0x0D}, {7, 0x0C}, {8, 0x0B}, {9, 0x0A}}, kRec}),
    qtest::CaseName());

// On a 2 KB 8-bit chip the bad-block mark is byte 1 AND byte 5.
TEST_F(Flash, SpareBadMarkIsTheAndOfBothBytes) {
    bootAndInit("2CDC");
    uint8_t spare[64];
    std::memset(spare, 0xFF, sizeof spare);
    // Byte 1 keeps 0xFF, so the result is 0xFF & 0x00 = 0x00. A reader that looked at byte 1 alone
    // would report 0xFF, a good block.
    spare[5] = 0x00;
    SectorInfo r;
    DfcNandSpareToSectorInfo(ctx(), 0, spare, &r);
    EXPECT_EQ(r.bBadBlock, 0x00);
}

struct RoundTripCase {
    const char* what;
    const char* chip;
    // The two differ only where the transfer drops bytes: on the 512-byte chip 0xCAFE0007 comes
    // back as 0xFFFF0007, because spare bytes 8 and 9 never reach the chip.
    SectorInfo written, read;
    DWORD otherReserved1;  // the neighbour's dwReserved1 as read back
};
class SectorInfoOnChip : public Flash, public ::testing::WithParamInterface<RoundTripCase> {};

// The record goes through the controller's spare transfer and back: what the chip stores is
// the layout, what FMD_ReadSector returns is the record (on 512-byte pages with ECC only
// spare bytes 0-7 pass, so the top half of dwReserved1 reads as erased).
TEST_P(SectorInfoOnChip, SurvivesTheTransfer) {
    const RoundTripCase& c = GetParam();
    bootAndInit(c.chip);
    // Page 13 of block 200, so sector - 1 is page 12 of the same block and the two writes go in
    // rising page order.
    const uint32_t sector = 200 * ppb() + 13;
    const auto bytes = pattern(pageSize(), 3);
    SectorInfo w = c.written;
    // A neighbouring page's record first, so a stale spare buffer would show.
    SectorInfo other{0x11223344, 0x00, 0x00, 0x0000};
    ASSERT_TRUE(FMD_WriteSector(sector - 1, const_cast<uint8_t*>(bytes.data()), &other, 1));
    ASSERT_TRUE(FMD_WriteSector(sector, const_cast<uint8_t*>(bytes.data()), &w, 1));
    // Starts as an erased spare area. Only the bytes that pass are overlaid from the layout, so
    // the comparison also proves that the remainder was left unprogrammed.
    std::vector<uint8_t> expect(chip->type().spareSize, 0xFF);
    uint8_t layout[64];
    DfcNandSectorInfoToSpare(ctx(), sector, layout, &w);
    // With ECC on, the controller moves 40 of the 64 spare bytes on a 2 KB page and 8 of the 16 on
    // a 512-byte page. These are the same counts as in the Pattern rows 2088 = 2048 + 40 and 520 =
    // 512 + 8.
    const uint32_t passed = pageSize() == 2048 ? 40 : 8;
    std::copy_n(layout, passed, expect.begin());
    EXPECT_EQ(spare(sector), expect);
    SectorInfo other2;
    // A null data buffer asks for the record alone. Reading the neighbour first, right after the
    // other page was written, would expose spare bytes left over from that write.
    ASSERT_TRUE(FMD_ReadSector(sector - 1, nullptr, &other2, 1));
    EXPECT_EQ(other2.dwReserved1, c.otherReserved1);  // nothing of the page written last
    SectorInfo r;
    std::vector<uint8_t> back(pageSize());
    ASSERT_TRUE(FMD_ReadSector(sector, back.data(), &r, 1));
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(r.dwReserved1, c.read.dwReserved1);
    EXPECT_EQ(r.bOEMReserved, c.read.bOEMReserved);
    EXPECT_EQ(r.bBadBlock, c.read.bBadBlock);
    EXPECT_EQ(r.wReserved2, c.read.wReserved2);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, SectorInfoOnChip,
    ::testing::Values(RoundTripCase{"2K_8bit", "2CDC", SectorInfo{0xCAFE0007, 0xFD, 0xFF, 0xFFFA},
                                    SectorInfo{0xCAFE0007, 0xFD, 0xFF, 0xFFFA}, 0x11223344},
                      RoundTripCase{"2K_16bit", "98BA", SectorInfo{0xCAFE0007, 0xFE, 0xFF, 0xFFFB},
                                    SectorInfo{0xCAFE0007, 0xFE, 0xFF, 0xFFFB}, 0x11223344},
                      RoundTripCase{"512_16bit", "EC46", SectorInfo{0xCAFE0007, 0xFE, 0xFF, 0xFFFB},
                                    SectorInfo{0xFFFF0007, 0xFE, 0xFF, 0xFFFB}, 0xFFFF3344}),
    qtest::CaseName());

// ---- The erased-page ECC rule ---------------------------------------------------------------

struct EccCase {
    const char* what;
    // Erased is a page the test never touches. The NoCode pages are placed in the chip model
    // without a valid ECC code, and the Injected ones have an uncorrectable read forced on them,
    // so the error bit can be raised over both erased-looking and real data.
    enum Page { Erased, AllFfNoCode, OneFeNoCode, WrittenValid, WrittenInjected, AllFfInjected } page;
    DWORD status;
};
class ErasedPageEcc : public Flash, public ::testing::WithParamInterface<EccCase> {};

// The driver has to tell a blank page from a damaged one when the controller reports the same
// error for both. It does so by the data: all 0xFF counts as erased and reads with status 0, while
// a single cleared bit is enough to make the error stand.
TEST_P(ErasedPageEcc, UncorrectableOnlyWhenTheDataAreNotErased) {
    const EccCase& c = GetParam();
    bootAndInit("2CDC");
    const uint32_t sector = 300 * 64 + 9;
    // The whole raw page, 2048 data bytes and 64 spare bytes, as pokePage is given it.
    std::vector<uint8_t> page(2112, 0xFF);
    switch (c.page) {
        case EccCase::Erased: break;
        case EccCase::AllFfNoCode: chip->pokePage(sector, page, sim::PageEcc::Blank); break;
        case EccCase::OneFeNoCode:
            // One bit cleared in 2048 bytes, away from both ends of the page, so a check that only
            // sampled the start or the end would miss it.
            page[1000] = 0xFE;
            chip->pokePage(sector, page, sim::PageEcc::Blank);
            break;
        case EccCase::WrittenValid:
        case EccCase::WrittenInjected: {
            auto bytes = pattern(2048, 9);
            ASSERT_TRUE(FMD_WriteSector(sector, bytes.data(), nullptr, 1));
            if (c.page == EccCase::WrittenInjected) chip->uncorrectableReads(sector, 1);
            break;
        }
        case EccCase::AllFfInjected:
            // Here the code is valid and the error comes from the injection alone, yet the read
            // must still succeed, because the rule looks at the data and not at the reason for the
            // error.
            chip->pokePage(sector, page, sim::PageEcc::Valid);
            chip->uncorrectableReads(sector, 1);
            break;
    }
    // Taken after boot and setup so that only the read below is counted, whatever the earlier
    // reads added.
    const uint64_t flagged = dfc().counters.uncorrectable;
    std::vector<uint8_t> buf(2048);
    // A marker that must survive a successful read: the failing address is written only on an
    // error.
    DWORD failed = 0xDEADBEEF;
    EXPECT_EQ(DfcNandReadSectors(ctx(), sector, buf.data(), nullptr, 1, &failed), c.status);
    // The failure is reported as a byte address, not a sector number: sector 300 * 64 + 9 = 19209
    // gives 19209 * 2048 = 0x2584800.
    EXPECT_EQ(failed, c.status == DFC_STATUS_ECC_ERROR ? sector * 2048 : 0xDEADBEEF);
    // Every case but the good page reaches the driver with the controller's uncorrectable bit.
    EXPECT_EQ(dfc().counters.uncorrectable - flagged, c.page == EccCase::WrittenValid ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Pages, ErasedPageEcc,
                         ::testing::Values(EccCase{"erased", EccCase::Erased, 0},
                                           EccCase{"all_FF_without_code", EccCase::AllFfNoCode, 0},
                                           EccCase{"one_FE_byte_without_code", EccCase::OneFeNoCode, 3},
                                           EccCase{"written", EccCase::WrittenValid, 0},
                                           EccCase{"written_then_uncorrectable", EccCase::WrittenInjected, 3},
                                           EccCase{"all_FF_uncorrectable", EccCase::AllFfInjected, 0}),
                         qtest::CaseName());

// ---- Buffers ----------------------------------------------------------------------------------

// A page read into, or programmed from, a buffer at an odd address moves the same bytes as
// through an aligned one.
TEST_F(Flash, UnalignedBuffersMoveTheSameBytes) {
    bootAndInit("2CDC");
    const uint32_t sector = 400 * 64;
    // The eight spare bytes leave room for the offset of 1 here and 3 below, with bytes over on
    // either side of the page.
    std::vector<uint8_t> store(2048 + 8);
    uint8_t* odd = store.data() + 1;
    const auto bytes = pattern(2048, 11);
    std::memcpy(odd, bytes.data(), 2048);
    ASSERT_TRUE(FMD_WriteSector(sector, odd, nullptr, 1));
    EXPECT_EQ(data(sector), bytes);
    std::vector<uint8_t> into(2048 + 8, 0);
    // A different odd offset from the write, so a fault that shifted both directions alike could
    // not cancel out.
    ASSERT_TRUE(FMD_ReadSector(sector, into.data() + 3, nullptr, 1));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), into.begin() + 3));
    // The bytes just before and just after the page must keep their zero fill. A copy that rounded
    // the address down or the length up to a whole word would overwrite one of them.
    EXPECT_EQ(into[2], 0);
    EXPECT_EQ(into[3 + 2048], 0);
}

// ---- Address encoders -------------------------------------------------------------------------

struct EncoderCase {
    const char* what;
    // Index into g_FlashSpec. The encoder and the command codes both come from this entry.
    int entry;
    enum Cmd { Read, Program, Erase, Other } cmd;
    // A byte address on the chip. The first address past the end is the smallest one that must be
    // refused, so the chip_end rows use exactly the chip's size.
    DWORD address;
    // For a 2 KB page the read and program word is the page number shifted left 16: 0x20000 / 2048
    // = 64 gives 0x400000. Erase takes the unshifted page number, here 0x40. With 512-byte pages
    // the shift is 8, so address 0x200, page 1, gives 0x100. On large chips the top row bits fall
    // off the 32-bit word, as in 8191u << 22; the fifth address cycle carries them.
    DWORD status, word;
};
class Encoder : public ::testing::TestWithParam<EncoderCase> {};

// Calls the encoder straight from the table without booting a chip, since the result depends only
// on the descriptor entry, the command and the address.
TEST_P(Encoder, GivesTheAddressWordOrRefuses) {
    const EncoderCase& c = GetParam();
    const FlashSpec& s = g_FlashSpec[c.entry];
    // The codes are read from the entry itself because the encoder compares against its own
    // descriptor's commands. Read ID stands in for a command that takes no page address.
    const DWORD cmd = c.cmd == EncoderCase::Read ? s.cmdRead
                      : c.cmd == EncoderCase::Program ? s.cmdProgram
                      : c.cmd == EncoderCase::Erase   ? s.cmdErase
                                                      : s.cmdReadId;
    DWORD word = 0x5A5A5A5A;
    EXPECT_EQ(s.pfnAddr(cmd, c.address, &word), c.status);
    // A refusal must leave the caller's word untouched. A command the encoder has no address for
    // is not a refusal: it succeeds and stores 0, as the kind2_other_command row shows.
    EXPECT_EQ(word, c.status ? 0x5A5A5A5Au : c.word);
}

// Short names for the case tables, shared by the encoder rows and the bad-block register rows.
constexpr auto R = EncoderCase::Read;
constexpr auto P = EncoderCase::Program;
constexpr auto E = EncoderCase::Erase;
constexpr auto O = EncoderCase::Other;
INSTANTIATE_TEST_SUITE_P(
    Kinds, Encoder,
    ::testing::Values(
        EncoderCase{"kind1_page1", 0, R, 0x200, 0, 0x100}, EncoderCase{"kind1_erase_page1", 0, E, 0x200, 0, 1},
        EncoderCase{"kind1_last_page", 0, P, 0x3FFFE00, 0, 0x1FFFF00},
        EncoderCase{"kind1_chip_end", 0, R, 0x4000000, 6, 0},
        EncoderCase{"kind2_block1", 1, R, 0x20000, 0, 0x400000}, EncoderCase{"kind2_erase_block1", 1, E, 0x20000, 0, 0x40},
        EncoderCase{"kind2_chip_end", 1, R, 0x10000000, 6, 0},
        EncoderCase{"kind2_other_command", 1, O, 0x20000, 0, 0},
        EncoderCase{"kind4_page_in_block", 2, P, 0x20000 + 5 * 2048, 0, 0x450000},
        EncoderCase{"kind4_chip_end", 2, R, 0x8000000, 6, 0},
        EncoderCase{"kind6_erase", 4, E, 4095u * 0x20000, 0, 4095u << 6},
        // A 4096-block chip ends at 512 MB: nothing above it wraps onto a block.
        EncoderCase{"kind6_chip_end", 4, R, 0x20000000, 6, 0},
        EncoderCase{"kind7_last_block", 5, R, 8191u * 0x20000, 0, 8191u << 22},
        EncoderCase{"kind8_erase_keeps_page_bits", 7, E, 3 * 0x20000 + 2 * 2048, 0, 3 << 6 | 2},
        EncoderCase{"kind8_chip_end", 7, R, 0x20000000, 6, 0},
        EncoderCase{"kind8_last_page", 7, R, 0x1FFFF800, 0, 4095u << 22 | 63u << 16},
        EncoderCase{"kind9_chip_end", 11, R, 0x10000000, 6, 0},
        EncoderCase{"kind9_erase", 12, E, 2047u * 0x20000, 0, (2047u << 6) & 0x1FFFF}),
    qtest::CaseName());

// The probe's rewrite of the 0x20/0xBA chip's read command is what that entry's encoder sees.
TEST_F(Flash, EncoderReadsItsDescriptorLive) {
    bootAndInit("20BA");
    ASSERT_EQ(descriptor().cmdRead, 0x3100u);
    DWORD w = 0;
    ASSERT_EQ(descriptor().pfnAddr(0x3100, 0x20000, &w), DFC_STATUS_SUCCESS);
    EXPECT_EQ(w, 0x400000u);
    // The old code is now just another command to this encoder, so it returns success with a zero
    // word and not an error. A caller holding a stale read code would silently address page 0.
    ASSERT_EQ(descriptor().pfnAddr(0x3000, 0x20000, &w), DFC_STATUS_SUCCESS);
    EXPECT_EQ(w, 0u);  // no longer this entry's read command
}

struct BbrCase {
    const char* what;
    int entry;
    EncoderCase::Cmd cmd;
    // The register value going in and the byte address expected out. For erase the value is a page
    // number: 0x1240 >> 6 is block 0x49, and 0x49 << 17 is 0x920000 in the kind5 row.
    DWORD value, address;
    // Null means the converter must print nothing that starts with the prefix checked below.
    const char* message;
};
class BadBlockRegister : public Flash, public ::testing::WithParamInterface<BbrCase> {};

TEST_P(BadBlockRegister, ConvertsByKind) {
    const BbrCase& c = GetParam();
    bootAndInit("2CDC");
    const FlashSpec& s = g_FlashSpec[c.entry];
    // Anything other than read or erase falls through to read ID, including Program, so a Program
    // row would not test the program command.
    const DWORD cmd = c.cmd == EncoderCase::Read ? s.cmdRead : c.cmd == EncoderCase::Erase ? s.cmdErase : s.cmdReadId;
    // The converter may leave this alone and still return 0: the kind2 row for another command
    // expects 0x77 back.
    DWORD out = 0x77;
    EXPECT_EQ(s.pfnNDBBR2Addr(cmd, c.value, &out), 0u);
    EXPECT_EQ(out, c.address);
    // Counting the lines as well as matching the text catches a message printed twice, or one
    // printed by a kind that should be silent.
    EXPECT_EQ(flashtest::linesStartingWith("!!!Micron"), c.message ? 1 : 0);
    if (c.message) {
        EXPECT_TRUE(kern::logHas(c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BadBlockRegister,
    ::testing::Values(BbrCase{"kind1_any_command", 0, O, 0x21, 0x21u << 9, nullptr},
                      BbrCase{"kind2_read", 1, R, 0x1234, (0x4u << 8) | (0x12u << 12), nullptr},
                      BbrCase{"kind2_other_command_left_alone", 1, O, 0x1234, 0x77, nullptr},
                      BbrCase{"kind3_erase", 8, E, 0x40, 0x40u << 11, nullptr},
                      BbrCase{"kind5_read", 3, R, 0x1234, (0x4u << 8) | (0x12u << 16), nullptr},
                      BbrCase{"kind5_erase", 3, E, 0x1240, (0x1240u >> 6) << 17, nullptr},
                      BbrCase{"kind6_read", 4, R, 0x1234, (0x4u << 8) | (0x12u << 16),
                              "!!!Micron4GbX8NDBBR2Addr Need porting!!!"},
                      BbrCase{"kind7_erase", 5, E, 0x1240, (0x1240u >> 6) << 18,
                              "!!!Micron8GbX8NDBBR2Addr Need porting!!!"}),
    qtest::CaseName());

// ---- Command words ----------------------------------------------------------------------------

struct FifthCase {
    const char* what;
    const char* chip;
    // Each block here is 1024 or higher, which puts the page number at 65536 or above, where the
    // third row byte is no longer zero.
    DWORD block, page;
};
class FifthCycle : public Flash, public ::testing::WithParamInterface<FifthCase> {};

// On chips with five address cycles the fifth carries the row's third byte (page >> 16) on
// either bus width, so a page beyond the first 65536 lands on its own row.
TEST_P(FifthCycle, CarriesTheRowsThirdByte) {
    const FifthCase& c = GetParam();
    bootAndInit(c.chip);
    // For block 1500, page 3 this is 96003 = 0x17703, so the second word carries 0x7703 in its
    // upper half and the third word carries 1. Without that third byte the access would land on
    // page 30467, which is block 476, page 3.
    const uint32_t sector = c.block * 64 + c.page;
    DWORD w0 = 0, w1 = 0, w2 = 0;
    ASSERT_EQ(DfcNandBuildCommand(ctx(), descriptor().cmdRead, sector * 2048, 1, &w0, &w1, &w2), 0u);
    EXPECT_EQ(w1, (sector & 0xFFFF) << 16);
    EXPECT_EQ(w2, sector >> 16);
    // Bits 16 to 18 of the first command word hold the number of address cycles.
    EXPECT_EQ((w0 >> 16) & 7, 5u);
    DfcNandStop(ctx());  // the composer started the controller; no word was written
    const auto bytes = pattern(2048, c.block);
    ASSERT_TRUE(FMD_WriteSector(sector, const_cast<uint8_t*>(bytes.data()), nullptr, 1)) << kern::logText();
    EXPECT_EQ(data(sector), bytes);
    // The count shows that the write programmed one page and nothing else, so no second copy went
    // to a wrapped row.
    EXPECT_EQ(chip->programmedPages(), 1u + 8u + 1u);  // the loader's nine pages and this one
}

INSTANTIATE_TEST_SUITE_P(Chips, FifthCycle,
                         ::testing::Values(FifthCase{"8bit_2048_blocks", "20DA", 1500, 3},
                                           FifthCase{"16bit_2048_blocks", "98BA", 1500, 3},
                                           FifthCase{"16bit_read_0x31", "20BA", 2047, 63},
                                           FifthCase{"8bit_8192_blocks", "2CD3", 8100, 1}),
                         qtest::CaseName());

// An address the encoder refuses ends the read with status 6 before any command word is
// written; the controller still takes the next command.
TEST_F(Flash, RefusedAddressWritesNoCommandWord) {
    bootAndInit("2CDC");
    // Booting and setup issue commands of their own; both sets of counters are cleared so the
    // zeros below speak only for the refused calls.
    dfc().clearCounters();
    dfc().clearModelCounters();
    std::vector<uint8_t> buf(2048);
    // 0x20000000 is 512 MB, the first byte past this chip. Read, program and erase are each tried
    // because each has its own worker.
    EXPECT_EQ(DfcNandPIORead(ctx(), 0x20000000, buf.data(), nullptr), DFC_STATUS_BEYOND_CHIP);
    EXPECT_EQ(DfcNandPIOProgram(ctx(), 0x20000000, buf.data(), nullptr), DFC_STATUS_BEYOND_CHIP);
    EXPECT_EQ(DfcNandEraseOne(ctx(), 0x20000000), DFC_STATUS_BEYOND_CHIP);
    EXPECT_EQ(dfc().writesAt[sim::Dfc::NDCB0], 0u);
    EXPECT_EQ(dfc().commandsTotal(), 0u);
    // A good read straight after the refusals, from the first page of block 6. Checking a known
    // word of it shows that data really moved and that the controller was not left half started.
    EXPECT_EQ(DfcNandPIORead(ctx(), 6 * 64 * 2048, buf.data(), nullptr), DFC_STATUS_SUCCESS);
    EXPECT_EQ(qtest::word(buf, 0xAC), 0x01020305u);
}

struct WrapCase {
    const char* what;
    enum Op { Read, Write, Erase } op;
    // Sector 0x200000 times 2048 is exactly 2^32, so 0x200000 + 389 would wrap to sector 389 = 6 *
    // 64 + 5, page 5 of block 6. Likewise block 32768 times 128 KB is 2^32, so 32774 would wrap to
    // block 6.
    DWORD first;      // sector (read, write) or block (erase) handed to the loop
    uint32_t wrapsTo;  // the block a 32-bit byte address would land in
};
class BeyondTheChip : public Flash, public ::testing::WithParamInterface<WrapCase> {};

// Page and block numbers whose byte address passes 4 GB are beyond the chip: the loops refuse
// them with status 6 and touch nothing, where a 32-bit address would wrap onto a block near
// the chip's start (block 0 holds the relocation table, block 6 the loader's page).
TEST_P(BeyondTheChip, LoopsRefuseAnAddressPastFourGigabytes) {
    const WrapCase& c = GetParam();
    bootAndInit("2CDC");  // 512 MB
    // Page 5 is the page the wrapped sector numbers would hit, and for the erase cases it is one
    // page of the block that would be lost. Page 63, the last of block 0, is compared in every
    // case.
    const std::vector<uint8_t> before = chip->page(c.wrapsTo * 64 + 5), table = chip->page(63);
    dfc().clearModelCounters();
    // Zeros serve both directions: a write that went through would clear bits on the wrapped page,
    // and a read that went through would replace them with that page's bytes.
    std::vector<uint8_t> buf(2048, 0x00);
    SectorInfo rec{};
    DWORD failed = 0xDEAD;
    // Starts as 0, so a case whose operation ran none of the three branches would fail the status
    // check instead of passing unnoticed.
    DWORD st = 0;
    if (c.op == WrapCase::Read) st = DfcNandReadSectors(ctx(), c.first, buf.data(), &rec, 1, &failed);
    if (c.op == WrapCase::Write) st = DfcNandWriteSectors(ctx(), c.first, buf.data(), nullptr, 1, &failed);
    if (c.op == WrapCase::Erase) st = DfcNandEraseBlock(ctx(), c.first, 1, &failed);
    EXPECT_EQ(st, DFC_STATUS_BEYOND_CHIP);
    // The marker stays because a refused address is not recorded as a failed one; callers must go
    // by the status.
    EXPECT_EQ(failed, 0xDEADu);
    EXPECT_EQ(dfc().commandsTotal(), 0u);
    EXPECT_EQ(chip->page(c.wrapsTo * 64 + 5), before);
    EXPECT_EQ(chip->page(63), table);
    if (c.op == WrapCase::Read) {
        EXPECT_EQ(buf, std::vector<uint8_t>(2048, 0x00)) << "bytes of another page were delivered";
    }
}
INSTANTIATE_TEST_SUITE_P(Loops, BeyondTheChip,
                         ::testing::Values(WrapCase{"read_sector_2M_plus_389", WrapCase::Read, 0x200000 + 389, 6},
                                           WrapCase{"write_sector_2M_plus_389", WrapCase::Write, 0x200000 + 389, 6},
                                           WrapCase{"erase_block_32768", WrapCase::Erase, 32768, 0},
                                           WrapCase{"erase_block_32774", WrapCase::Erase, 32768 + 6, 6}),
                         qtest::CaseName());

// The last page and block of the chip are on it.
TEST_F(Flash, LoopsTakeTheChipsLastPageAndBlock) {
    bootAndInit("2CDC");
    std::vector<uint8_t> buf(2048, 0x5A), back(2048);
    DWORD failed = 0;
    // Erased first so that the page programmed next is blank; programming can only clear bits.
    EXPECT_EQ(DfcNandEraseBlock(ctx(), 4095, 1, &failed), DFC_STATUS_SUCCESS);
    EXPECT_EQ(DfcNandWriteSectors(ctx(), 4096 * 64 - 1, buf.data(), nullptr, 1, &failed), DFC_STATUS_SUCCESS);
    EXPECT_EQ(DfcNandReadSectors(ctx(), 4096 * 64 - 1, back.data(), nullptr, 1, &failed), DFC_STATUS_SUCCESS);
    EXPECT_EQ(back, buf);
    // One past the last page, 4096 * 64 * 2048 = 0x20000000, and one past the last block start at
    // the same byte address. Together with the successes above this fixes the limit exactly, with
    // no page lost and none gained.
    EXPECT_EQ(DfcNandReadSectors(ctx(), 4096 * 64, back.data(), nullptr, 1, &failed), DFC_STATUS_BEYOND_CHIP);
    EXPECT_EQ(DfcNandEraseBlock(ctx(), 4096, 1, &failed), DFC_STATUS_BEYOND_CHIP);
}

TEST_F(Flash, UnknownCommandIsUnsupported) {
    bootAndInit("2CDC");
    DWORD w0, w1, w2, size, pad;
    EXPECT_EQ(DfcNandBuildCommand(ctx(), 0x1234, DFC_NO_ADDRESS, 0, &w0, &w1, &w2), DFC_STATUS_UNSUPPORTED);
    // Stops the controller even though the command was refused, so the next call to the composer
    // starts from a stopped one.
    DfcNandStop(ctx());
    EXPECT_EQ(DfcNandGetPattern(ctx(), 0x1234, &size, &pad), DFC_STATUS_UNSUPPORTED);
    ASSERT_EQ(DfcNandBuildCommand(ctx(), 0xED, DFC_NO_ADDRESS, 0, &w0, &w1, &w2), 0u);
    EXPECT_TRUE(kern::logHas("Prepare READ_UNIQUE_ID"));
    // The low byte is the command code 0xED, and bits 16 to 18 hold 1, a single address cycle.
    EXPECT_EQ(w0, 0x6100EDu);
    DfcNandStop(ctx());
}

struct PatternCase {
    const char* what;
    // The page size, then three on/off switches, set directly in the context in place of the
    // option functions, so the sizes are worked out from the context alone.
    DWORD pageSize, dma, spare, ecc;
    // The size includes the padding. For 512 bytes with ECC and DMA, 512 + 8 + 24 = 544; for 2 KB,
    // 2048 + 40 + 24 = 2112. Each DMA size in the table is a multiple of 32, and the PIO rows have
    // no padding.
    DWORD size, padding;
};
class Pattern : public Flash, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(Pattern, GivesTheTransferSizes) {
    const PatternCase& c = GetParam();
    bootAndInit("2CDC");
    FlashSpec s = g_FlashSpec[4];
    s.pageSize = c.pageSize;
    // The context keeps a pointer to this copy, so the later change of s.pageSize is seen without
    // setting it again.
    ctx()->pSpec = &s;
    ctx()->DMA_en = c.dma;
    ctx()->Spare_en = c.spare;
    ctx()->ECC_en = c.ecc;
    DWORD size = 0, pad = 0;
    ASSERT_EQ(DfcNandGetPattern(ctx(), s.cmdProgram, &size, &pad), 0u);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(pad, c.padding);
    ASSERT_EQ(DfcNandGetPattern(ctx(), s.cmdReadId, &size, &pad), 0u);
    // Read ID and erase give the same sizes in every row: neither the page size nor the switches
    // affect them.
    EXPECT_EQ(size, 7u);
    ASSERT_EQ(DfcNandGetPattern(ctx(), s.cmdErase, &size, &pad), 0u);
    EXPECT_EQ(size, 0xFFFFu);
    // A page size that is neither 512 nor 2048 has no transfer pattern, so the read command must
    // fail instead of returning a guessed size.
    s.pageSize = 4096;
    EXPECT_EQ(DfcNandGetPattern(ctx(), s.cmdRead, &size, &pad), DFC_STATUS_FAILURE);
}

INSTANTIATE_TEST_SUITE_P(Rows, Pattern,
                         ::testing::Values(PatternCase{"512_pio_nospare", 512, 0, 0, 1, 512, 0},
                                           PatternCase{"512_pio_ecc", 512, 0, 1, 1, 520, 0},
                                           PatternCase{"512_pio_noecc", 512, 0, 1, 0, 528, 0},
                                           PatternCase{"512_dma_ecc", 512, 1, 1, 1, 544, 24},
                                           PatternCase{"512_dma_noecc", 512, 1, 1, 0, 544, 16},
                                           PatternCase{"2k_pio_ecc", 2048, 0, 1, 1, 2088, 0},
                                           PatternCase{"2k_pio_noecc", 2048, 0, 1, 0, 2112, 0},
                                           PatternCase{"2k_dma_nospare", 2048, 1, 0, 0, 2048, 0},
                                           PatternCase{"2k_dma_ecc", 2048, 1, 1, 1, 2112, 24},
                                           PatternCase{"2k_dma_noecc", 2048, 1, 1, 0, 2112, 0}),
                         qtest::CaseName());

// ---- Event wait --------------------------------------------------------------------------------

// A wait that never sees its bits gives up after 100000 polls with 4 and leaves the caller's
// status word alone; the page worker then stops the controller.
TEST_F(Flash, WaitTimesOutAfterItsPolls) {
    bootAndInit("2CDC");
    // Makes the chip model stay busy for good after a program, so the event the page worker waits
    // for never arrives.
    chip->setBusy({0, sim::NandChip::kNever, 0, 0});
    const uint32_t sector = 500 * 64;
    const auto bytes = pattern(2048, 5);
    // Cleared just before the call, so the polls and the abort counted below belong to this one
    // program.
    dfc().clearModelCounters();
    EXPECT_EQ(DfcNandPIOProgram(ctx(), sector * 2048, bytes.data(), nullptr), DFC_STATUS_TIMEOUT);
    // The wait that times out accounts for 100000 polls; the upper bound leaves room for at most
    // three more in the whole call.
    EXPECT_GE(dfc().counters.statusPolls, 100000u);
    EXPECT_LE(dfc().counters.statusPolls, 100003u);
    EXPECT_EQ(dfc().counters.aborts, 1u);  // stopped
    EXPECT_EQ(dfc().peek(sim::Dfc::NDCR) & sim::Dfc::RUN, 0u);
    EXPECT_TRUE(kern::logHas("<FMD> Wait Event :timeout, ret:320, ndsr:0x0"));
    DWORD status = 0xDEAD;
    // Sets a status bit that the next wait does not ask for. The wait must neither accept it nor
    // pass it to the caller, though the timeout message shows it.
    dfc().poke(sim::Dfc::NDSR, 0x800);
    EXPECT_EQ(DfcNandWaitEvent(ctx(), NDSR_WRCMDREQ, &status), DFC_STATUS_TIMEOUT);
    EXPECT_EQ(status, 0xDEADu);
    EXPECT_TRUE(kern::logHas("<FMD> Wait Event :timeout, ret:1, ndsr:0x800"));
}

// A wait that sees its bits returns them and clears exactly those.
TEST_F(Flash, WaitClearsTheBitsItSaw) {
    bootAndInit("2CDC");
    // 0x912 is 0x012, the two awaited bits, plus 0x900, which nobody here waits for. Only 0x012
    // may be returned and cleared; clearing 0x900 as well would lose events that a later wait
    // needs.
    dfc().poke(sim::Dfc::NDSR, 0x912);
    DWORD status = 0;
    EXPECT_EQ(DfcNandWaitEvent(ctx(), NDSR_RDDREQ | NDSR_DBERR, &status), 0u);
    EXPECT_EQ(status, 0x012u);
    EXPECT_EQ(dfc().peek(sim::Dfc::NDSR), 0x900u);
}

// The option switches set the control bit and hand back the previous option word.
TEST_F(Flash, OptionSwitchesReturnThePreviousValue) {
    bootAndInit("2CDC");
    // The returned values also pin the state that setup leaves: ECC on, spare on and DMA off. The
    // order of the calls matters, since each second call on a switch sees what the first one set.
    EXPECT_EQ(DfcNandSetECC(ctx(), 0), 1u);
    EXPECT_EQ(dfc().peek(sim::Dfc::NDCR) & NDCR_ECC_EN, 0u);
    EXPECT_EQ(DfcNandSetECC(ctx(), 1), 0u);
    EXPECT_NE(dfc().peek(sim::Dfc::NDCR) & NDCR_ECC_EN, 0u);
    EXPECT_EQ(DfcNandSetSpare(ctx(), 0), 1u);
    EXPECT_EQ(dfc().peek(sim::Dfc::NDCR) & NDCR_SPARE_EN, 0u);
    EXPECT_EQ(DfcNandSetDMA(ctx(), 1), 0u);
    EXPECT_NE(dfc().peek(sim::Dfc::NDCR) & NDCR_DMA_EN, 0u);
    // A set bit masks an event, so unmasking clears bits: of the low twelve, 0x840 goes and 0x7BF
    // stays. 0x1840 also carries bit 12, which lies outside the twelve bits compared here.
    DfcNandUnmaskEvents(ctx(), 0x1840);
    EXPECT_EQ(dfc().peek(sim::Dfc::NDCR) & 0xFFF, 0xFFFu & ~0x840u);
    // Only the two bits cleared above are given, and the field returns to 0xFFF, so masking adds
    // to the bits already set and does not replace them.
    DfcNandMaskEvents(ctx(), 0x840);
    EXPECT_EQ(dfc().peek(sim::Dfc::NDCR) & 0xFFF, 0xFFFu);
}

}  // namespace
