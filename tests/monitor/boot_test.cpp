// boot on a FAT volume made by mkfs.fat and mcopy behind a RAM-disk device, with the boot
// loader's forms of the services: the type decision, pictures, TIM updates, Windows CE BIN
// images into the PART_BINFS partition (records, checksums, ranges, the ROM header), NB0
// images started through the loader, and batch files nested through the batch stream.
#include "board_monitor.h"
#include "ce_images.h"
#include "flash/bootpart.h"
#include "loader_forms/loader_forms.h"
#include "monitor/board_words.h"
#include "monitor/boot_images.h"
#include "monitor/display.h"
#include "monitor/nanddisk.h"
#include "sim/chips/nand_chip.h"
#include "sim/stop.h"

namespace {

constexpr uint32_t kLoadVa = 0x82000000, kLoadPa = 0x02000000;

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<uint8_t> fixture(const std::string& name) {
    return mtest::readFile(std::string(QRB_BMP_FIXTURES) + "/" + name + ".bmp");
}

class Boot : public mtest::BoardMonitor {
protected:
    mtest::Scratch scratch;
    void SetUp() override {
        if (!mtest::haveTool("mkfs.fat") || !mtest::haveTool("mcopy")) GTEST_SKIP() << "dosfstools and mtools are not installed";
        BoardMonitor::SetUp();
        loader::reset();
        g_MonitorLoadAddress = kLoadVa;  // this image itself lives at 0x80001000
        g_ForthFileTable[MONITOR_FILE_WINCEADR].value.u = kLoadVa;
    }
    // A volume on the RAM disk "ramd" with these files, mounted.
    mtest::RamDisk& media(const std::map<std::string, std::vector<uint8_t>>& files) {
        mtest::Medium m(scratch, "disk.img", 8192);
        EXPECT_TRUE(m.volume(0, 4096));
        for (auto& [name, bytes] : files) EXPECT_TRUE(m.copy(0, name, bytes)) << name;
        mtest::RamDisk& d = ramDisk("ramd", m.bytes());
        run("mount ramd");
        EXPECT_TRUE(printed("FAT-Filesystem mounted")) << out();
        clearOut();
        return d;
    }
    uint8_t* dram(uint32_t pa, uint32_t n = 1) { return board().phys(pa, n); }
    uint32_t dram32(uint32_t pa) { return board().physRead32(pa); }
    std::vector<std::string> calls(const std::string& prefix) const {
        std::vector<std::string> v;
        for (auto& c : loader::record().calls)
            if (c.rfind(prefix, 0) == 0) v.push_back(c);
        return v;
    }
    static std::string hex(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%x", v);
        return b;
    }
};

// ---- the type decision ----------------------------------------------------------------

enum class Kind { Bmp, Tim, Bin, Nb0, Batch };
struct TypeCase {
    const char* what;
    std::vector<uint8_t> (*file)();
    Kind kind;
};
// Files that are no boot image end with the line "7 8", which a batch file pushes.
const std::vector<uint8_t> kTail = text("\n7 8\n");
std::vector<uint8_t> header(std::initializer_list<std::pair<size_t, uint32_t>> words, size_t bytes = 0x48) {
    std::vector<uint8_t> f(bytes, 0);
    for (auto [at, v] : words) ce::set32(f, at, v);
    return f;
}
const TypeCase kTypes[] = {
    {"a BMP picture", [] { return fixture("pad8"); }, Kind::Bmp},
    {"a TIM image", [] { return header({{4, 0x54494D48}}, 4096); }, Kind::Tim},
    {"a BIN image", [] { return ce::bin(0x82100000, 0x100, {{0x82100000, std::vector<uint8_t>(16, 1)}}, 0x82100000); },
     Kind::Bin},
    {"an NB0 image", [] { return ce::nb0(std::vector<uint8_t>(4096, 0)); }, Kind::Nb0},
    {"a text", [] { return text("7 8\n"); }, Kind::Batch},
    {"a BMP with compression is run as a batch file",
     [] {
         std::vector<uint8_t> f = {'B', 'M'};
         f.resize(54, ' ');
         ce::set32(f, 30, 1);
         return f + kTail;
     },
     Kind::Batch},
    {"a BIN signature with a nonzero low byte of the start",
     [] {
         std::vector<uint8_t> f = text("B000FF\n");
         f.push_back(0x01);
         return f + kTail;
     },
     Kind::Batch},
    {"the NB0 branch without CECE", [] { return header({{0, 0xEA0003FE}}) + kTail; }, Kind::Batch},
};
class Types : public Boot, public ::testing::WithParamInterface<TypeCase> {};
TEST_P(Types, DecideWhatBootDoes) {
    const TypeCase& c = GetParam();
    if (c.kind == Kind::Bmp) run("display");
    media({{"file.img", c.file()}});
    bool jumped = false;
    try {
        run("boot ramd file.img");
    } catch (const sim::Stop& s) {
        jumped = std::string(s.what()).find("jump to 0x2000000") != std::string::npos;
        if (!jumped) throw;
    }
    EXPECT_TRUE(printed("Load file FILE    IMG.")) << out();
    EXPECT_EQ(printed("Bitmap"), c.kind == Kind::Bmp);
    EXPECT_EQ(!calls("FlashWriteBlocks 0x0").empty(), c.kind == Kind::Tim);
    EXPECT_EQ(printed("Image: 0x82100000, len: 0x100"), c.kind == Kind::Bin);
    EXPECT_EQ(jumped, c.kind == Kind::Nb0);
    if (c.kind == Kind::Batch) {
        EXPECT_EQ(takeStack(), (std::vector<DWORD>{7, 8}));
    }
    if (c.kind == Kind::Batch && c.file()[0] == 'B' && c.file()[1] == 'M') {
        EXPECT_TRUE(printed("Wrong Compression 1?"));
    }
}
INSTANTIATE_TEST_SUITE_P(Boot, Types, ::testing::ValuesIn(kTypes), qtest::CaseName{});

// A file shorter than the header buffer is decided on its own bytes: what the previous file
// left there is gone.
TEST_F(Boot, AShortFileIsNotTakenForThePreviousFilesType) {
    media({{"tim.img", header({{4, 0x54494D48}}, 4096)}, {"short.bat", text("7\n")}});
    run("boot ramd tim.img");
    ASSERT_EQ(calls("LoadTim").size(), 1u);
    run("boot ramd short.bat");
    EXPECT_EQ(calls("LoadTim").size(), 1u) << "no second TIM update";
    EXPECT_EQ(takeStack(), std::vector<DWORD>{7});
}

TEST_F(Boot, AMissingFileOrVolume) {
    media({});
    run("boot ramd nothere.bat");
    EXPECT_TRUE(printed("File: NOTHERE BAT not found!")) << out();
    clearOut();
    run("boot ramd2 x");
    EXPECT_TRUE(printed("Not a device!")) << out();
}

// ---- pictures ---------------------------------------------------------------------------

TEST_F(Boot, APictureIsShownBoundedByTheFile) {
    // The file is cut 22 bytes into the pixels; its header still says 1190 bytes.
    std::vector<uint8_t> f = fixture("pad8");
    f.resize(1100);
    media({{"logo.bmp", f}});
    run("display");
    uint8_t* fb = dram(0x06C00000, 13 * 7 * 2);
    std::memset(fb, 0x5A, 13 * 7 * 2);
    std::memset(dram(kLoadPa + 1100, 4096), 0x77, 4096);  // RAM behind where the file lands
    run("boot ramd logo.bmp");
    EXPECT_TRUE(printed("Bitmap")) << out();
    auto pixel = [&](uint32_t x, uint32_t y) { return uint16_t(fb[2 * (13 * y + x)] | fb[2 * (13 * y + x) + 1] << 8); };
    // Rows of 16 bytes from 1078: the bottom row (the frame's last line) whole, 6 pixels of
    // the next, nothing of the others.
    for (uint32_t x = 0; x < 13; ++x) EXPECT_EQ(pixel(x, 6), g_BmpPalette[f[1078 + x]]) << x;
    for (uint32_t x = 0; x < 13; ++x) EXPECT_EQ(pixel(x, 5), x < 6 ? g_BmpPalette[f[1094 + x]] : 0x5A5A) << x;
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 13; ++x) ASSERT_EQ(pixel(x, y), 0x5A5A) << x << "," << y << " lies beyond the file";
}

TEST_F(Boot, LoadsAreBoundedByTheirTargetArea) {
    media({{"logo.bmp", fixture("pad8")}, {"nk.nb0", ce::nb0(std::vector<uint8_t>(8192, 0))}});
    g_MonitorLoadAddress = MONITOR_RAM_WINDOW_END - 1024;
    std::memset(dram(0x06F00000, 512), 0x33, 512);
    run("boot ramd logo.bmp");
    EXPECT_TRUE(printed("Error: 1190 bytes at 0x86effc00 do not fit the RAM below 0x86f00000")) << out();
    EXPECT_EQ(*dram(0x06F00000), 0x33) << "the loader's region is untouched";
    clearOut();
    g_ForthFileTable[MONITOR_FILE_WINCEADR].value.u = MONITOR_RAM_WINDOW_END - 4096;
    run("boot ramd nk.nb0");  // no jump
    EXPECT_TRUE(printed("Error: 8192 bytes at 0x86eff000 do not fit the RAM below 0x86f00000")) << out();
    EXPECT_TRUE(calls("JumpToImage").empty());
}

// ---- TIM images -------------------------------------------------------------------------

TEST_F(Boot, ATimUpdateWithoutTheLoadersTimWritesTheFileFromBlockZero) {
    std::vector<uint8_t> tim = header({{4, 0x54494D48}}, 0x20000 + 300);
    for (size_t i = 8; i < tim.size(); ++i) tim[i] = uint8_t(i * 7);
    media({{"boot.tim", tim}});
    run("boot ramd boot.tim");
    EXPECT_EQ(dram32(kLoadPa + 0x1F800), 0x524Eu);
    EXPECT_EQ(calls("FlashWriteBlocks"), std::vector<std::string>{"FlashWriteBlocks 0x0 " + hex(uint32_t(tim.size()))});
    sim::NandChip& chip = *sim::machine().part<sim::NandChip>();
    std::vector<uint8_t> page(chip.pageBytes());
    chip.readPage(0, page.data(), true);
    EXPECT_TRUE(std::equal(tim.begin(), tim.begin() + 2048, page.begin())) << "block 0 holds the file's start";
}

struct TimUpdateCase {
    const char* what;
    uint32_t size;
    std::vector<std::string> writes;  // FlashWriteBlocks calls
};
const TimUpdateCase kTimUpdates[] = {
    {"the rest of the file goes from block 1 on", 0x20000 + 4096, {"FlashWriteBlocks 0x1 0x1000"}},
    {"a file of one block has no rest", 0x20000, {}},
    {"a file shorter than a block has no rest either", 3000, {}},
};
class TimUpdate : public Boot, public ::testing::WithParamInterface<TimUpdateCase> {};
TEST_P(TimUpdate, KeepsTheBoardsPackagesAndWritesTheRest) {
    const TimUpdateCase& c = GetParam();
    loader::record().tim.present = true;
    loader::addPackage(TIM_ID_MAC, {1, 2, 3, 4, 5, 6, 0, 0});
    loader::addPackage(TIM_ID_SNO, std::vector<uint8_t>(32, 'S'));
    loader::addPackage(TIM_ID_PCB, {0, 1, 2, 3, 0, 0, 0, 0});
    media({{"boot.tim", header({{4, 0x54494D48}}, c.size)}});
    g_MonitorFlashInfo = FlashInfo{};  // as before any flash word ran
    run("boot ramd boot.tim");
    EXPECT_TRUE(printed("Update Bootloader!")) << out();
    EXPECT_EQ(calls("AddTimPackage"),
              (std::vector<std::string>{"AddTimPackage " + hex(TIM_ID_MAC), "AddTimPackage " + hex(TIM_ID_SNO),
                                        "AddTimPackage " + hex(TIM_ID_PCB)}));
    EXPECT_EQ(calls("ParseTim"), std::vector<std::string>{"ParseTim " + hex(kLoadVa)});
    EXPECT_EQ(calls("SaveTim").size(), 1u);
    EXPECT_EQ(calls("FlashWriteBlocks"), c.writes);
}
INSTANTIATE_TEST_SUITE_P(Boot, TimUpdate, ::testing::ValuesIn(kTimUpdates), qtest::CaseName{});

// A text package longer than the 40 bytes kept of it goes back as those 40 bytes.
TEST_F(Boot, ATimUpdateAddsBackOnlyWhatItKeptOfALongPackage) {
    loader::record().tim.present = true;
    loader::addPackage(TIM_ID_PNO, std::vector<uint8_t>(48, 'P'));
    media({{"boot.tim", header({{4, 0x54494D48}}, 0x20000)}});
    run("boot ramd boot.tim");
    ASSERT_EQ(calls("AddTimPackage"), std::vector<std::string>{"AddTimPackage " + hex(TIM_ID_PNO)}) << out();
    const auto& p = loader::record().tim.packages;
    ASSERT_EQ(p.size(), 56u + 40u) << "the loader's package, then the one added back";
    const uint8_t* added = p.data() + 56;
    EXPECT_EQ(added[4] | added[5] << 8, 40) << "its size";
    EXPECT_EQ(std::vector<uint8_t>(added + 8, added + 40), std::vector<uint8_t>(32, 'P'));
}

// ---- Windows CE BIN images --------------------------------------------------------------

constexpr uint32_t kStart = 0x82100000, kLength = 0x10000;
constexpr uint32_t kLaunch = 0x82101000, kRomHeader = 0x82108000;

// Two records: the image's first 256 bytes (with 'CECE' and the ROM-header pointer at
// launch - 0x1000 + 0x40) and the ROM header.
std::vector<ce::Record> kernelRecords() {
    std::vector<uint8_t> first = mtest::pattern(256, 3);
    ce::set32(first, kLaunch - 0x1000 + 0x40 - kStart, ce::kCece);
    ce::set32(first, kLaunch - 0x1000 + 0x44 - kStart, kRomHeader);
    std::vector<uint8_t> rom(16, 0);
    ce::set32(rom, 8, 0x00200000);
    ce::set32(rom, 12, 0x00230000);
    return {{kStart, first}, {kRomHeader, rom}};
}

class Bin : public Boot {
protected:
    HANDLE partition(DWORD sectors = 0x200) {
        return OpenPartition(NEXT_FREE_LOC, sectors, PART_BINFS, TRUE, PART_OPEN_ALWAYS);
    }
    std::vector<uint8_t> partitionBytes(uint32_t n) {
        HANDLE h = OpenPartition(NEXT_FREE_LOC, 0, PART_BINFS, TRUE, PART_OPEN_EXISTING);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        std::vector<uint8_t> v(n);
        EXPECT_TRUE(BP_SetDataPointer(h, 0));
        EXPECT_TRUE(ReadData(h, v.data(), n));
        return v;
    }
};

TEST_F(Bin, IsUnpackedIntoRamAndWrittenIntoThePartition) {
    ASSERT_NE(partition(), INVALID_HANDLE_VALUE);
    const auto records = kernelRecords();
    media({{"nk.bin", ce::bin(kStart, kLength, records, kLaunch)}});
    run("boot ramd nk.bin");
    EXPECT_TRUE(printed("Image: 0x82100000, len: 0x10000")) << out();
    EXPECT_TRUE(printed("Record: 0x82100000, len: 0x100"));
    EXPECT_TRUE(printed("Record: 0x82108000, len: 0x10"));
    EXPECT_TRUE(printed("Record: 0x0, len: 0x82101000"));
    EXPECT_TRUE(printed("To Write data: burnStart:0x82100000, burnSize:0x10000"));
    // RAM: the records over 0xFF.
    std::vector<uint8_t> image(kLength, 0xFF);
    for (auto& r : records) std::copy(r.data.begin(), r.data.end(), image.begin() + (r.address - kStart));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dram(kStart - 0x80000000, kLength)));
    EXPECT_EQ(partitionBytes(kLength), image);
    EXPECT_EQ(g_pBSPArgs->bootImageLaunch, kLaunch);
    EXPECT_EQ(g_pBSPArgs->bootImageStart, 0x00200000u);
    EXPECT_EQ(g_pBSPArgs->bootImageLength, 0x30000u);
    EXPECT_EQ(g_pBSPArgs->w0B0, 0u);
    EXPECT_TRUE(printed("ImageStart: 0x200000, ImageLength: 0x30000"));
    EXPECT_EQ(calls("SaveBspArgs"), std::vector<std::string>{"SaveBspArgs 0x0"});
    EXPECT_EQ(calls("SetLoaderBlocks"), std::vector<std::string>{"SetLoaderBlocks 0x0 0x7"});
}

TEST_F(Bin, AFirstRecordThatEndsTheFileLoadsNothing) {
    ASSERT_NE(partition(), INVALID_HANDLE_VALUE);
    media({{"nk.bin", ce::bin(kStart, 0x100, {}, 0x82100040)}});
    std::memset(dram(kStart - 0x80000000, 0x100), 0, 0x100);
    run("boot ramd nk.bin");
    EXPECT_TRUE(printed("Record: 0x0, len: 0x82100040")) << out();
    EXPECT_EQ(*dram(kStart - 0x80000000), 0xFF) << "the image's range is filled, nothing loaded over it";
    EXPECT_EQ(partitionBytes(0x100), std::vector<uint8_t>(0x100, 0xFF));
    EXPECT_TRUE(calls("SaveBspArgs").empty()) << "no 'CECE' word in the image";
}

// A record that would go where the image does not lie, or whose data do not sum to its
// checksum, is refused before anything reaches the flash.
struct RefusedCase {
    const char* what;
    uint32_t start, length;
    std::vector<ce::Record> records;
    const char* message;
};
const RefusedCase kRefused[] = {
    {"a bad checksum", kStart, kLength, {{kStart, std::vector<uint8_t>(64, 9), 1}},
     "Error: record 0x82100000 checksum 0x241, its data sum to 0x240"},
    {"a record outside the image", kStart, kLength, {{kStart + kLength - 8, std::vector<uint8_t>(16, 9)}},
     "Error: record 0x8210fff8, len 0x10 lies outside the image"},
    {"a record before the image", kStart, kLength, {{kStart - 4, std::vector<uint8_t>(16, 9)}},
     "Error: record 0x820ffffc, len 0x10 lies outside the image"},
    {"a record whose length wraps", kStart, kLength, {{kStart + 16, std::vector<uint8_t>(16, 9)}, {kStart + 64, {}}},
     nullptr},
    {"an image over the boot arguments", 0x80000000, 0x2000, {{0x80000000, std::vector<uint8_t>(16, 9)}},
     "Error: image 0x80000000, len 0x2000 lies outside the RAM below 0x86f00000"},
    {"an image over the loader's region", 0x86E00000, 0x200000, {{0x86E00000, std::vector<uint8_t>(16, 9)}},
     "Error: image 0x86e00000, len 0x200000 lies outside the RAM below 0x86f00000"},
    {"an image whose end wraps", 0x82100000, 0xFFFFF000, {}, "Error: image 0x82100000, len 0xfffff000 lies outside the RAM below 0x86f00000"},
};
class Refused : public Bin, public ::testing::WithParamInterface<RefusedCase> {};
TEST_P(Refused, BeforeAnythingIsWritten) {
    const RefusedCase& c = GetParam();
    ASSERT_NE(partition(), INVALID_HANDLE_VALUE);
    std::vector<uint8_t> file = ce::bin(c.start, c.length, c.records, kLaunch);
    const char* message = c.message;
    if (!message) {
        // The second record's length field says 0xFFFFFFF0: past the image, and past 4 GB.
        const size_t second = 15 + 12 + 16;
        ce::set32(file, second + 4, 0xFFFFFFF0);
        message = "Error: record 0x82100040, len 0xfffffff0 lies outside the image";
    }
    media({{"nk.bin", file}});
    const std::vector<uint8_t> before = partitionBytes(64);
    std::memset(dram(0x06F00000, 64), 0x33, 64);
    const uint32_t resumeWord = dram32(0);
    run("boot ramd nk.bin");
    EXPECT_TRUE(printed(message)) << out();
    EXPECT_EQ(out().find("To Write data"), std::string::npos);
    EXPECT_EQ(partitionBytes(64), before) << "the partition keeps what it held";
    EXPECT_EQ(*dram(0x06F00000), 0x33);
    EXPECT_EQ(dram32(0), resumeWord) << "the resume record's word is untouched";
}
INSTANTIATE_TEST_SUITE_P(Bin, Refused, ::testing::ValuesIn(kRefused), qtest::CaseName{});

TEST_F(Bin, ARomHeaderPointerOutsideTheImageIsRefused) {
    ASSERT_NE(partition(), INVALID_HANDLE_VALUE);
    auto records = kernelRecords();
    ce::set32(records[0].data, kLaunch - 0x1000 + 0x44 - kStart, 0x80000000);  // the boot arguments page
    media({{"nk.bin", ce::bin(kStart, kLength, records, kLaunch)}});
    const uint32_t launchBefore = g_pBSPArgs->bootImageLaunch;
    run("boot ramd nk.bin");
    EXPECT_TRUE(printed("Error: ROM header at 0x80000000 lies outside the image")) << out();
    EXPECT_EQ(g_pBSPArgs->bootImageLaunch, launchBefore);
    EXPECT_TRUE(calls("SaveBspArgs").empty());
}

TEST_F(Bin, WithoutAnImagePartitionTheFlashIsFormattedAndThisImageCannot) {
    media({{"nk.bin", ce::bin(kStart, kLength, kernelRecords(), kLaunch)}});
    run("boot ramd nk.bin");
    EXPECT_TRUE(printed("Failed to open existing PART_BINFS partition.")) << out();
    EXPECT_TRUE(printed("Formating and creating MBR."));
    EXPECT_TRUE(printed("Error: BP_LowLevelFormat failed!"));
    EXPECT_EQ(out().find("To Write data"), std::string::npos);
}

TEST_F(Bin, APartitionSmallerThanTheImageIsFormatted) {
    ASSERT_NE(partition(8), INVALID_HANDLE_VALUE);  // 16 KB
    media({{"nk.bin", ce::bin(kStart, kLength, kernelRecords(), kLaunch)}});
    run("boot ramd nk.bin");
    EXPECT_TRUE(printed("Fatal Error: Partition size is smaller than Image size, formatting the whole flash:")) << out();
    EXPECT_TRUE(printed("Error: BP_LowLevelFormat failed!"));
}

// ---- NB0 images -------------------------------------------------------------------------

TEST_F(Boot, AnNb0ImageIsLoadedAndStartedWithTheSettingsWritten) {
    const std::vector<uint8_t> nb0 = ce::nb0(mtest::pattern(20000, 5));
    media({{"nk.nb0", nb0}});
    std::memset(dram(0x800, 2048), 0, 2048);
    EXPECT_THROW(
        {
            try {
                run("boot ramd nk.nb0");
            } catch (const sim::Stop& s) {
                EXPECT_NE(std::string(s.what()).find("jump to 0x2000000"), std::string::npos) << s.what();
                throw;
            }
        },
        sim::Stop);
    EXPECT_TRUE(printed("Boot WinCE-Image: 0x82000000, len: 20000")) << out();
    EXPECT_TRUE(printed("Directly jumping to image at physical 0x2000000..."));
    EXPECT_TRUE(std::equal(nb0.begin(), nb0.end(), dram(kLoadPa, uint32_t(nb0.size()))));
    const std::string script(reinterpret_cast<const char*>(dram(0x800, 2048)));
    EXPECT_NE(script.find("VAR  BootMMC"), std::string::npos) << script.substr(0, 200);
    EXPECT_EQ(g_HandOffAddress, OALVAtoPA(ForthPtr<void>(ForthRootCell(FORTH_ROOT_LINE_STK))));
    EXPECT_EQ(calls("JumpToImage"), std::vector<std::string>{"JumpToImage 0x2000000 " + hex(g_HandOffAddress)});
}

// ---- batch files ------------------------------------------------------------------------

// Five levels: each file pushes its number, boots the next and then pushes ten more; the
// sixth is refused and the others close in order.
TEST_F(Boot, BatchFilesNestFiveLevelsAndASixthIsRefused) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (int i = 1; i <= 6; ++i)
        files["l" + std::to_string(i) + ".bat"] = text(std::to_string(i) + "\nboot ramd l" + std::to_string(i + 1) + ".bat\n" +
                                                       std::to_string(10 + i) + "\n");
    media(files);
    run("boot ramd l1.bat\n99");
    EXPECT_EQ(printedCount("Too many batch-depth!"), 1) << out();
    EXPECT_EQ(takeStack(), (std::vector<DWORD>{1, 2, 3, 4, 5, 15, 14, 13, 12, 11, 99}));
    EXPECT_EQ(ForthBatchLevels(), 0u);
}

// The outer file goes on with the line after the boot line, also when that line crossed a
// sector boundary, and the rest of the boot line itself runs.
TEST_F(Boot, AnOuterFileGoesOnAfterTheInnerOneAcrossSectors) {
    std::string outer;
    while (outer.size() < 500) outer += "// padding the first sector\n";
    outer += "boot ramd inner.bat 9\n21 22\n";
    ASSERT_GT(outer.size(), 512u);
    media({{"outer.bat", text(outer)}, {"inner.bat", text("1 2 3\n")}});
    run("boot ramd outer.bat");
    EXPECT_EQ(takeStack(), (std::vector<DWORD>{1, 2, 3, 9, 21, 22}));
}

// A batch file is a unit of its own: an IF it leaves open does not silence the file that ran
// it, and a colon body that runs boot goes on with its next cell.
TEST_F(Boot, ABatchFileLeavesNoIfOpenAndABodyGoesOnAfterBoot) {
    media({{"outer.bat", text("boot ramd open.bat\n21\n: go boot ramd \" inner.bat\" 9 ;\ngo\n")},
           {"open.bat", text("5\n0 IF\n6\n")},
           {"inner.bat", text("1 2\n")}});
    run("boot ramd outer.bat");
    EXPECT_EQ(takeStack(), (std::vector<DWORD>{5, 21, 1, 2, 9}));
    EXPECT_EQ(ForthRootCell(FORTH_ROOT_IFELSE), 1u);
}

// A word that stops the interpreter in a nested batch file (directly or from a colon body)
// ends every enclosing interpretation, each level closed on the way out.
struct StopCase {
    const char* what;
    const char* inner;
};
const StopCase kStops[] = {
    {"eboot in the file", "2\neboot\n12\n"},
    {"eboot in a colon body", "2\n: go eboot 3 ;\ngo\n12\n"},
};
class Stops : public Boot, public ::testing::WithParamInterface<StopCase> {};
TEST_P(Stops, EndEveryLevel) {
    media({{"outer.bat", text("1\nboot ramd inner.bat\n11\n")}, {"inner.bat", text(GetParam().inner)}});
    g_EbootFlag = 0;
    run("boot ramd outer.bat\n99");
    EXPECT_EQ(takeStack(), (std::vector<DWORD>{1, 2}));
    EXPECT_EQ(g_EbootFlag, 1u);
    EXPECT_EQ(ForthBatchLevels(), 0u);
    EXPECT_EQ(ForthRootCell(FORTH_ROOT_RUNNING), FORTH_STOPPED);
}
INSTANTIATE_TEST_SUITE_P(Boot, Stops, ::testing::ValuesIn(kStops), qtest::CaseName{});

TEST_F(Boot, ABatchFileOfExactlyOneSector) {
    std::string f = "7 8";
    f += std::string(512 - f.size() - 1, ' ') + "\n";
    mtest::RamDisk& d = media({{"one.bat", text(f)}});
    uint32_t sector = 0;
    while (std::memcmp(&d.bytes[size_t(sector) * 512], "7 8 ", 4) != 0) ++sector;
    d.firstSectors.clear();
    run("boot ramd one.bat");
    EXPECT_EQ(takeStack(), (std::vector<DWORD>{7, 8}));
    EXPECT_EQ(std::count(d.firstSectors.begin(), d.firstSectors.end(), sector), 2) << "the header, then the batch stream";
    EXPECT_EQ(std::count(d.firstSectors.begin(), d.firstSectors.end(), sector + 1), 0) << "no second sector";
}

// A sector of the file that cannot be read ends the file: the shared buffer still holds the
// sector before, which must not run again.
TEST_F(Boot, AnUnreadableSectorEndsTheBatchFile) {
    std::string f = "1\n";
    f += std::string(512 - f.size() - 1, ' ') + "\n2\n";
    mtest::RamDisk& d = media({{"two.bat", text(f)}});
    // The file's second sector: mkfs.fat's 4 MB volume keeps data from a fixed sector on;
    // find it as the sector that holds "2\n" at its start.
    for (size_t s = 0; s * 512 < d.bytes.size(); ++s)
        if (d.bytes[s * 512] == '2' && d.bytes[s * 512 + 1] == '\n') d.failSector = int64_t(s);
    ASSERT_GE(d.failSector, 0);
    run("boot ramd two.bat");
    EXPECT_EQ(takeStack(), std::vector<DWORD>{1});
}

}  // namespace
