// The display words on the booted board: display programs the LCD controller model for the
// panel the DISP settings describe (registers, pads, panel pins, PWM), show puts BMP
// pictures made by ImageMagick into the frame buffer (compared pixel by pixel with the
// pixels ImageMagick reads back from the same file), hostile headers, the PNG the renderer
// writes of the panel.
#include <map>

#include "board_monitor.h"
#include "ce_images.h"
#include "monitor/display.h"
#include "sim/models/gpio.h"
#include "sim/models/lcd.h"
#include "sim/models/mfp.h"
#include "sim/models/pmua.h"
#include "sim/models/pwm.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

constexpr uint32_t kFramePa = 0x06C00000;  // FrameBuffer's default
constexpr uint32_t kImageVa = 0x82000000, kImagePa = 0x02000000;

// An ImageMagick fixture: the BMP file and the pixels ImageMagick reads from it.
struct Bmp {
    std::vector<uint8_t> file, rgb;
    uint32_t width() const { return le32(18); }
    uint32_t height() const { return le32(22); }
    uint32_t le32(size_t at) const { return uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24); }
    uint16_t le16(size_t at) const { return uint16_t(file[at] | file[at + 1] << 8); }
    // The picture's pixel (x, y from the top) as RGB565, the way the palette converts it.
    uint16_t rgb565(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgb[(size_t(y) * width() + x) * 3];
        return uint16_t(((p[2] & 0xF8) >> 3) | ((p[1] & 0xFC) << 3) | ((p[0] & 0xF8) << 8));
    }
};
Bmp fixture(const std::string& name) {
    Bmp b{mtest::readFile(std::string(QRB_BMP_FIXTURES) + "/" + name + ".bmp"),
          mtest::readFile(std::string(QRB_BMP_FIXTURES) + "/" + name + ".rgb")};
    EXPECT_FALSE(b.file.empty()) << name << ": the fixtures are made at build time with ImageMagick";
    return b;
}

class Display : public mtest::BoardMonitor {
protected:
    sim::Lcd& lcd() { return qtest::model<sim::Lcd>(); }
    uint32_t lcdReg(uint32_t off) { return lcd().peek(off); }
    uint8_t* dram(uint32_t pa, uint32_t n = 1) { return board().phys(pa, n); }
    uint16_t framePixel(uint32_t i) {
        const uint8_t* p = dram(kFramePa + 2 * i, 2);
        return uint16_t(p[0] | p[1] << 8);
    }
    void setDisp(MonitorDispIndex i, DWORD v) { MonitorDispValue(i) = v; }
    void place(const std::vector<uint8_t>& bytes, uint32_t pa = kImagePa) {
        std::memcpy(dram(pa, uint32_t(bytes.size())), bytes.data(), bytes.size());
    }
    // A pattern over the frame buffer's first `bytes`, to tell what a word wrote.
    void paintFrame(uint32_t bytes) {
        uint8_t* p = dram(kFramePa, bytes);
        for (uint32_t i = 0; i < bytes; ++i) p[i] = uint8_t(0xA5 ^ i);
    }
    bool painted(uint32_t at) { return *dram(kFramePa + at, 1) == uint8_t(0xA5 ^ at); }
    void show(const std::vector<uint8_t>& bmp) {
        place(bmp);
        run("0x82000000 show");
    }
};

// The values the Part's sequence leaves with the factory settings (640 x 480, 16 bits).
TEST_F(Display, DefaultsProgramTheControllerForA640x480Panel) {
    paintFrame(640 * 480 * 2 + 16);
    qtest::model<sim::Gpio>().clearCounters();
    run("display");
    const std::map<uint32_t, uint32_t> expected = {
        {0x0F4, kFramePa},    {0x0F8, 0},          {0x0FC, 1280},       {0x104, 0x01E00280}, {0x108, 0x01E00280},
        {0x114, 0x01E402D0},  {0x118, 0x01E00280}, {0x11C, 0x00020035}, {0x120, 0x00010002}, {0x124, 0},
        {0x130, 0},           {0x134, 0},          {0x138, 0},          {0x190, 0x08000100}, {0x194, 0x20030081},
        {0x1A4, 0xE0},        {0x1A8, 0x8000001B}, {0x1AC, 0x4000},     {0x1B0, 0x20004000}, {0x1B4, 0x4000},
        {0x1B8, 0x010FF00D},  {0x1BC, 4},          {0x1C0, 0},          {0x1C8, 5},
    };
    for (auto [off, v] : expected) EXPECT_EQ(lcdReg(off), v) << std::hex << "0x" << off;
    EXPECT_EQ(qtest::model<sim::Pmua>().peek(0x4C), 0x7Fu) << "clocks on, resets released";
    EXPECT_TRUE(lcd().shown());
    for (uint32_t i = 0; i < 640 * 480; ++i)
        if (framePixel(i) != 0) FAIL() << "pixel " << i << " not cleared";
    for (uint32_t at = 640 * 480 * 2; at < 640 * 480 * 2 + 16; ++at) EXPECT_TRUE(painted(at)) << "cleared past 614400 bytes: " << at;
    // Pin group 1001 (16 data lines) and drive type 2.
    const sim::Mfp& mfp = qtest::model<sim::Mfp>();
    EXPECT_EQ(mfp.pad(0x12C) & 7, 1u) << "LCD_DD15";
    EXPECT_EQ(mfp.pad(0x130) & 7, 0u) << "LCD_DD16 is not a line of a 16-bit panel";
    EXPECT_NE(mfp.pad(0x0E4) & (1u << 10), 0u) << "drive type 2: the high bit";
    EXPECT_EQ(mfp.pad(0x0E0) & (1u << 11), 0u) << "drive type 2: not the low bit";
    for (unsigned u = 1; u <= sim::Pwm::kUnits; ++u) EXPECT_EQ(board().deviceAt(sim::Pwm::base(u))->writes, 0u) << "no PWM";
    EXPECT_EQ(qtest::model<sim::Gpio>().writes, 0u) << "no panel pins";
}

struct DepthCase {
    const char* what;
    DWORD bpp, sync;
    uint32_t pads, panel, pitch;
    uint32_t lastLinePad;  // a data line's pad that the depth's group includes
};
const DepthCase kDepths[] = {
    {"12 bits", 12, 0x0C, 5, 0x410FF00D, 960, 0x11C},
    {"18 bits clear bits 28-30 of SyncPolarity", 18, 0x7000000C, 2, 0x210FF00D, 1440, 0x134},
    {"24 bits", 24, 0x0C, 0, 0x610FF00D, 1920, 0x138},
    {"32 counts as 16", 32, 0x0C, 4, 0x010FF00D, 2560, 0x12C},
};
class Depths : public Display, public ::testing::WithParamInterface<DepthCase> {};
TEST_P(Depths, SetPadsPanelControlAndPitch) {
    const DepthCase& c = GetParam();
    setDisp(MONITOR_DISP_BPP, c.bpp);
    setDisp(MONITOR_DISP_SYNC_POLARITY, c.sync);
    run("display");
    EXPECT_EQ(lcdReg(0x1BC), c.pads);
    EXPECT_EQ(lcdReg(0x1B8), c.panel);
    EXPECT_EQ(lcdReg(0x0FC), c.pitch);
    EXPECT_EQ(qtest::model<sim::Mfp>().pad(c.lastLinePad) & 7, 1u);
}
INSTANTIATE_TEST_SUITE_P(Display, Depths, ::testing::ValuesIn(kDepths), qtest::CaseName{});

TEST_F(Display, PanelPinsTakeTheirLevelBeforeAndTheInverseAfter) {
    // Pin A GPIO 20 high first (bit 8), pin B GPIO 35 low first (bit 20 clear).
    setDisp(MONITOR_DISP_DISPLAY_ON, 20 | 1u << 8 | 35u << 12);
    sim::Gpio& g = qtest::model<sim::Gpio>();
    g.clearCounters();
    run("display");
    EXPECT_TRUE(g.isOutput(20));
    EXPECT_TRUE(g.isOutput(35));
    EXPECT_FALSE(g.output(20)) << "pin A ends at the inverse of bit 8";
    EXPECT_TRUE(g.output(35)) << "pin B ends at the inverse of bit 20";
    // Each pin was driven once at its first level and once at the other.
    for (unsigned pin : {20u, 35u}) {
        EXPECT_EQ(g.writesAt[sim::Gpio::regOffset(sim::Gpio::OUT_SET, pin)], 1u) << pin;
        EXPECT_EQ(g.writesAt[sim::Gpio::regOffset(sim::Gpio::OUT_CLR, pin)], 1u) << pin;
    }
}

struct PwmCase {
    const char* what;
    DWORD feature, brightness, contrast;
    unsigned unit;   // the PWM unit of the pin
    uint32_t duty;   // counts of the period of 318
};
// Pin 74 carries PWM unit 4, pin 75 unit 3 (the board's GPIO/PWM table).
const PwmCase kPwm[] = {
    {"brightness 40 percent on pin 74", 0x044A0000, 0x00001E28, 0, 4, 127},
    {"brightness counted down from 100 when b is above a", 0x044A0000, 0x00FF0028, 0, 4, 190},
    {"contrast 25 percent on pin 75", 0x40004B00, 0, 25, 3, 79},
    {"a percentage above 100 is full scale", 0x044A0000, 200, 0, 4, 318},
    {"and counted down it is none", 0x044A0000, 0x00FF00C8, 0, 4, 0},
};
class Pwm : public Display, public ::testing::WithParamInterface<PwmCase> {};
TEST_P(Pwm, DutyFromTheSettings) {
    const PwmCase& c = GetParam();
    setDisp(MONITOR_DISP_FEATURE, c.feature);
    setDisp(MONITOR_DISP_BRIGHTNESS, c.brightness);
    setDisp(MONITOR_DISP_CONTRAST, c.contrast);
    run("display");
    auto* unit = dynamic_cast<sim::Pwm*>(board().deviceAt(sim::Pwm::base(c.unit)));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->duty(), c.duty);
    EXPECT_EQ(unit->period(), 318u);
}
INSTANTIATE_TEST_SUITE_P(Display, Pwm, ::testing::ValuesIn(kPwm), qtest::CaseName{});

// The duty of a setting stays a percentage: bits 0-7 can say up to 255.
TEST(PwmDuty, IsAPercentageWhateverTheSettingSays) {
    struct Case {
        DWORD setting;
        INT32 duty;
    };
    for (Case c : {Case{0x28, 40}, Case{0x00FF0028, 60}, Case{0x0000FF28, 40}, Case{100, 100}, Case{0xC8, 100},
                   Case{0xFF, 100}, Case{0x00FF00C8, 0}, Case{0x00FF00FF, 0}})
        EXPECT_EQ(MonitorPwmDuty(c.setting), c.duty) << std::hex << c.setting;
}

// Each fixture shown on the 640 x 480 screen: every pixel of the frame against ImageMagick's
// own reading of the file, the frame the controller is pointed at, the header as printed.
struct ShowCase {
    const char* what;
    const char* fixture;
    uint32_t bits, dataOffset;  // what the fixture is
};
const ShowCase kShows[] = {
    {"8 bits 320 x 240", "splash8", 8, 1078},
    {"8 bits with padded rows", "pad8", 8, 1078},
    {"4 bits with padded rows", "pad4", 4, 118},
    {"1 bit with a palette of two", "mono", 1, 62},
    {"8 bits behind a version 5 header", "v5", 8, 1162},
};
class Shows : public Display, public ::testing::WithParamInterface<ShowCase> {};
TEST_P(Shows, EveryPixelAsImageMagickReadsTheFile) {
    const ShowCase& c = GetParam();
    const Bmp bmp = fixture(c.fixture);
    ASSERT_EQ(bmp.le16(28), c.bits) << "the fixture's depth";
    ASSERT_EQ(bmp.le32(10), c.dataOffset) << "the fixture's pixel data offset";
    run("display");
    show(bmp.file);
    const uint32_t w = bmp.width(), h = bmp.height();
    ASSERT_EQ(bmp.rgb.size(), size_t(w) * h * 3);
    int bad = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (framePixel(y * w + x) != bmp.rgb565(x, y) && ++bad < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": 0x" << std::hex << framePixel(y * w + x) << " not 0x"
                              << bmp.rgb565(x, y);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(lcdReg(0x0F4), kFramePa);
    EXPECT_EQ(lcdReg(0x104), w | h << 16);
    EXPECT_EQ(lcdReg(0x0FC), w * 2) << "16-bit pixels";
    EXPECT_TRUE(printed("biWidth:  " + std::to_string(w))) << out();
    EXPECT_TRUE(printed("Offset:   " + std::to_string(c.dataOffset)));
    EXPECT_TRUE(printed("Mode:  [RGB]"));
    EXPECT_EQ(printedCount("height:" + std::to_string(h) + " width:" + std::to_string(w) + " src:0x" +
                           [&] {
                               char b[16];
                               std::snprintf(b, sizeof b, "%x", kImageVa + c.dataOffset);
                               return std::string(b);
                           }()),
              2);
    EXPECT_TRUE(printed("f:0x6c00000, bpp:16, x:" + std::to_string(w) + ", y:" + std::to_string(h)));
}
INSTANTIATE_TEST_SUITE_P(Display, Shows, ::testing::ValuesIn(kShows), qtest::CaseName{});

// The PNG of the shown splash, read back, is the BMP's picture.
TEST_F(Display, ThePngOfAShownSplashIsTheBmpsPicture) {
    const Bmp bmp = fixture("splash8");
    setDisp(MONITOR_DISP_CX_SCREEN, 320);
    setDisp(MONITOR_DISP_CY_SCREEN, 240);
    run("display");
    show(bmp.file);
    mtest::Scratch scratch;
    const std::string png = scratch.file("splash.png");
    std::string why;
    ASSERT_TRUE(lcd().writePng(png, &why)) << why;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    int bad = 0;
    for (uint32_t y = 0; y < 240; ++y)
        for (uint32_t x = 0; x < 320; ++x) {
            const unsigned char* p = px + (size_t(y) * 320 + x) * 3;
            const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            if (got != sim::Lcd::rgbOf565(bmp.rgb565(x, y)) && ++bad < 5)
                ADD_FAILURE() << x << "," << y << ": 0x" << std::hex << got;
        }
    stbi_image_free(px);
    EXPECT_EQ(bad, 0);
}

TEST_F(Display, ThePanelIsBlackWhileTheDmaIsOff) {
    const Bmp bmp = fixture("pad8");
    run("display");
    show(bmp.file);
    EXPECT_NE(lcd().screen().pixel(0, 0), 0u);
    run("cl 0xBFF0B1B8 0x010FF00C");  // the panel off
    EXPECT_FALSE(lcd().shown());
    const sim::Lcd::Screen s = lcd().screen();
    EXPECT_EQ(s.width, 640u);
    EXPECT_EQ(s.height, 480u);
    for (uint8_t b : s.rgb) ASSERT_EQ(b, 0);
}

// Headers that lie: the picture is drawn no larger than the screen and never from beyond
// the file; a header show cannot honour draws nothing and sets no frame. The pad8 fixture
// (13 x 7, 8 bits, pixels 1078-1189 of 1190 bytes) with fields changed.
struct HostileCase {
    const char* what;
    uint32_t width, height, dataOffset;
    const char* message;  // refused with it, or drawn (nullptr)
    uint32_t frame;       // the frame size set: width | height << 16
    uint32_t drawn;       // pixels of the frame's last line drawn from the file
};
const HostileCase kHostile[] = {
    // Rows of 100000 bytes: the file holds the first 112 pixels of the bottom row only.
    {"huge width", 100000, 7, 1078, nullptr, 640 | 7u << 16, 112},
    // The top 480 of 100000 rows: all of them beyond the file.
    {"huge height", 13, 100000, 1078, nullptr, 13 | 480u << 16, 0},
    {"huge width and height", 100000, 100000, 1078, nullptr, 640 | 480u << 16, 0},
    {"negative height", 13, uint32_t(-7), 1078, "Top-down bitmap (height 4294967289) not shown", 0, 0},
    {"pixel data offset past the file", 13, 7, 5000, "Pixel data at 5000 lies past the file's 1190 bytes", 0, 0},
};
class Hostile : public Display, public ::testing::WithParamInterface<HostileCase> {};
TEST_P(Hostile, HeadersAreTakenOnlyAsFarAsTheFileAndTheScreenGo) {
    const HostileCase& c = GetParam();
    Bmp bmp = fixture("pad8");
    ce::set32(bmp.file, 18, c.width);
    ce::set32(bmp.file, 22, c.height);
    ce::set32(bmp.file, 10, c.dataOffset);
    run("display");
    const uint32_t frameBytes = 640 * 480 * 2;
    paintFrame(frameBytes + 64);
    // What lies behind the file in RAM is no part of it.
    place(std::vector<uint8_t>(4096, 0x77), kImagePa + uint32_t(bmp.file.size()));
    const uint32_t before = lcdReg(0x104);
    show(bmp.file);
    for (uint32_t at = frameBytes; at < frameBytes + 64; ++at) ASSERT_TRUE(painted(at)) << "written past the screen: " << at;
    if (c.message) {
        EXPECT_TRUE(printed(c.message)) << out();
        EXPECT_EQ(lcdReg(0x104), before) << "no frame set";
        for (uint32_t at = 0; at < frameBytes; ++at) ASSERT_TRUE(painted(at)) << at;
        return;
    }
    EXPECT_EQ(lcdReg(0x104), c.frame);
    const uint32_t w = c.frame & 0xFFFF, h = c.frame >> 16;
    for (uint32_t i = 0; i < w * h; ++i) {
        const bool fromFile = i >= (h - 1) * w && i - (h - 1) * w < c.drawn;
        if (fromFile) {
            EXPECT_EQ(framePixel(i), g_BmpPalette[bmp.file[1078 + (i - (h - 1) * w)]]) << i;
        } else {
            ASSERT_TRUE(painted(2 * i) && painted(2 * i + 1)) << "pixel " << i << " drawn from beyond the file";
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Display, Hostile, ::testing::ValuesIn(kHostile), qtest::CaseName{});

// A frame buffer 100 lines of 640 bytes below the top of the 128 MB: display clears only
// the RAM there is, and show draws only the lines that RAM holds.
TEST_F(Display, AFrameBufferNearTheTopOfRamIsClearedAndDrawnOnlyAsFarAsTheRamGoes) {
    constexpr uint32_t kTop = 0x08000000, kRoom = 100 * 640;
    // Above 128 MB the board's RAM shows again from its start, the boot arguments first.
    ASSERT_EQ(dram(kTop), dram(0));
    const std::vector<uint8_t> args(dram(0), dram(0) + 0x1000);
    setDisp(MONITOR_DISP_FRAME_BUFFER, kTop - kRoom);
    std::memset(dram(kTop - kRoom - 16, kRoom + 16), 0x5A, kRoom + 16);
    run("display");
    EXPECT_TRUE(printed("Frame buffer 0x7ff0600: 64000 bytes of RAM behind it, cleared no further")) << out();
    for (uint32_t i = 0; i < kRoom; ++i) ASSERT_EQ(*dram(kTop - kRoom + i), 0) << i;
    EXPECT_EQ(*dram(kTop - kRoom - 1), 0x5A) << "nothing below the frame buffer";
    EXPECT_TRUE(std::equal(args.begin(), args.end(), dram(0))) << "nothing cleared past the top";
    const Bmp bmp = fixture("splash8");  // 320 x 240
    show(bmp.file);
    EXPECT_EQ(lcdReg(0x104), 320u | 100u << 16) << out();
    const uint8_t* fb = dram(kTop - kRoom, kRoom);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 320; ++x) {
            const uint16_t got = uint16_t(fb[2 * (320 * y + x)] | fb[2 * (320 * y + x) + 1] << 8);
            ASSERT_EQ(got, bmp.rgb565(x, y)) << x << "," << y;
        }
    setDisp(MONITOR_DISP_FRAME_BUFFER, kTop);
    clearOut();
    show(bmp.file);
    EXPECT_TRUE(printed("No memory at the frame buffer 0x8000000")) << out();
}

// A panel size the picture cannot be made of is refused, not allocated.
struct HugePanelCase {
    const char* what;
    uint32_t size;  // active size: width | height << 16
};
const HugePanelCase kHugePanels[] = {
    {"65535 x 65535", 0xFFFFFFFF},
    {"whose RGB bytes wrap a 32-bit count", 65535u | 21846u << 16},
    {"just above 4096 x 4096", 4097u | 4096u << 16},
};
class HugePanel : public Display, public ::testing::WithParamInterface<HugePanelCase> {};
TEST_P(HugePanel, GivesNoPicture) {
    run("display");
    lcd().poke(0x118, GetParam().size);
    lcd().poke(0x104, GetParam().size);
    EXPECT_EQ(lcd().screen().width, 0u);
    mtest::Scratch scratch;
    std::string why;
    EXPECT_FALSE(lcd().writePng(scratch.file("huge.png"), &why));
    EXPECT_NE(why.find("larger than the 4096 x 4096 pixels"), std::string::npos) << why;
}
INSTANTIATE_TEST_SUITE_P(Display, HugePanel, ::testing::ValuesIn(kHugePanels), qtest::CaseName{});

// show before display: the controller's clock is off, so its registers are not touched.
TEST_F(Display, ShowBeforeDisplayFillsTheFrameButLeavesTheUnclockedControllerAlone) {
    const Bmp bmp = fixture("pad8");
    show(bmp.file);
    EXPECT_TRUE(printed("Display not set up: no frame set (run display first)")) << out();
    EXPECT_EQ(lcd().gatedAccesses, 0u);
    EXPECT_EQ(framePixel(0), bmp.rgb565(0, 0)) << "the picture is in the frame buffer all the same";
}

TEST_F(Display, IsBmpImageWantsBmAndNoCompression) {
    std::vector<uint8_t> d(64, 0);
    d[0] = 'B';
    d[1] = 'M';
    EXPECT_EQ(IsBmpImage(ctx, d.data()), 1u);
    d[30] = 1;
    EXPECT_EQ(IsBmpImage(ctx, d.data()), 0u);
    EXPECT_TRUE(printed("Wrong Compression 1?"));
    clearOut();
    d[0] = 'X';
    EXPECT_EQ(IsBmpImage(ctx, d.data()), 0u);
    EXPECT_EQ(out(), "") << "silent for other data";
}

TEST_F(Display, SetPaletteEntryConvertsToRgb565AndRefusesIndex256) {
    EXPECT_EQ(SetPaletteEntry(ctx, 255, 0xFF, 0x80, 0x11), 0);
    EXPECT_EQ(g_BmpPalette[255], 0xFC02);
    EXPECT_EQ(SetPaletteEntry(ctx, 256, 0, 0, 0), -1);
    EXPECT_EQ(g_BmpPalette[255], 0xFC02);
}

}  // namespace
