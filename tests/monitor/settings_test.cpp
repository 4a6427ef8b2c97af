// The settings script writer of the image, checked against the loader stand-in's own
// writer, and the round trip of every built-in setting through the writer and the replay.
#include <cstdio>
#include <cstring>

#include "common/image_test.h"
#include "monitor_fixture.h"
#include "harness/settings_script.h"

using mtest::find;

namespace {

// Texts the loader keeps in cached DRAM, where the writer recognises them.
constexpr DWORD kTextArea = 0x80F00000;

class Settings : public ::testing::Test {
protected:
    ForthContext* ctx = nullptr;
    DWORD nextText = kTextArea;

    void SetUp() override {
        qtest::bootDefault();
        ctx = reinterpret_cast<ForthContext*>(0xA0000300);
        mtest::captureStdout();
    }
    // Points a '_' constant at a copy of the text in DRAM.
    void setText(const char* name, const std::string& text) {
        char* at = ForthPtr<char>(nextText);
        std::memcpy(at, text.c_str(), text.size() + 1);
        nextText += 256;
        find(name)->value.u = ForthToCell(at);
    }
    std::string exportAll(int room = 2048) {
        std::vector<char> buffer(4096, 0x55);
        ForthExportSettings(ctx, buffer.data(), room);
        return std::string(buffer.data());
    }
    void replay(const std::string& script) {
        scripts_.push_back(script);
        mtest::interpret(ctx, scripts_.back().c_str());
    }

private:
    std::list<std::string> scripts_;
};

const char* const kTexts[] = {"_MAC", "_Product", "_SerialNo", "_CPLDVersion", "_Manufacture"};

}  // namespace

TEST_F(Settings, ExportOfTheDefaultsIsTheLoadersExport) {
    setText("_MAC", "00-02-B3-C3-5F-11");
    for (int i = 1; i < 5; ++i) setText(kTexts[i], "unknown");
    const std::string expected = sim::writeSettingsScript(sim::defaultMonitorSettings()).bytes;
    const std::string got = exportAll();
    EXPECT_EQ(got + '\0', expected);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 28);
    EXPECT_NE(got.find("2147483675 VAR  ClockDivider\n"), std::string::npos);
    EXPECT_NE(got.find("0 VAR  EPSM\n"), std::string::npos);
    EXPECT_NE(got.find("\" unknown\" CNST _SerialNo   \n"), std::string::npos);
}

// The boot replayed the loader's export: its texts now live in the monitor's heap, inside
// the image's DRAM, and the writer gives back exactly what the loader wrote.
TEST_F(Settings, TheReplayedTextsExportAsTexts) {
    for (const char* name : kTexts) {
        const DWORD v = find(name)->value.u;
        EXPECT_TRUE(v >= 0x80000000u && v < 0x88000000u) << name << " at 0x" << std::hex << v;
    }
    const std::string expected = sim::writeSettingsScript(sim::defaultMonitorSettings()).bytes;
    EXPECT_EQ(exportAll() + '\0', expected);
}

TEST_F(Settings, ATextOutsideTheLoadersDramIsExportedAsItsAddress) {
    find("_Product")->value.u = 0x90000000;
    EXPECT_NE(exportAll().find("2415919104 CNST _Product\n"), std::string::npos);
}

TEST_F(Settings, RoundTripGivesBackEveryValue) {
    // Every built-in variable and constant gets a value of its own.
    const std::string texts[5] = {
        "a\"b\\c\\\"",                  // quotes and backslashes
        "caf\xC3\xA9 \xE9" "A1 \x80\xFE",  // bytes above 0x7F, hexadecimal digits after them
        "\x01\t\r\n\x1b\x7f" "end\x08",    // what the line editor would act on
        "  padded  ",
        "",
    };
    for (int i = 0; i < 5; ++i) setText(kTexts[i], texts[i]);
    std::vector<std::pair<ForthEntry*, DWORD>> numbers;
    DWORD v = 0;
    for (ForthEntry* table : {g_ForthQrbTable, g_ForthDispTable})
        for (ForthEntry* e = table; e->tag != FORTH_END_TAG && e->tag != FORTH_LINK_TAG; ++e) {
            if (ForthKind(e) != FORTH_VAR && ForthKind(e) != FORTH_CNST) continue;
            if ((ForthFirstCell(e) >> 24) == '_') continue;
            e->value.u = v == 0 ? 0xFFFFFFFF : v * 0x01010101u;
            numbers.push_back({e, e->value.u});
            ++v;
        }
    replay("123456 VAR  made.at.runtime\n");
    ForthEntry* made = find("made.at.runtime");
    ASSERT_NE(made, nullptr);
    numbers.push_back({made, 123456});

    const std::string script = exportAll();
    EXPECT_EQ(mtest::captured().find("left out"), std::string::npos) << mtest::captured();
    for (auto& [e, value] : numbers) e->value.u = 0x5A5A5A5A;
    for (const char* name : kTexts) find(name)->value.u = ForthToCell("overwritten");
    mtest::captured().clear();
    replay(script);

    EXPECT_EQ(mtest::captured().find("ERROR"), std::string::npos) << mtest::captured();
    for (auto& [e, value] : numbers) EXPECT_EQ(e->value.u, value) << ForthFirstCell(e);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(find(kTexts[i])->value.text), texts[i]) << kTexts[i];
    EXPECT_EQ(ctx->sp, ForthToCell(g_ForthAreas.stack)) << "every line took what it pushed";
}

// A character right after an escape is escaped too exactly when `"` would take it into the
// escape: the ends of the digit ranges are, their neighbours are not, and each text comes back.
TEST_F(Settings, ACharacterAfterAnEscapeIsEscapedWhenItIsADigit) {
    const struct {
        char c;
        bool digit;
    } cases[] = {{'0', true},  {'9', true},  {'a', true},  {'f', true},  {'A', true},  {'F', true},
                 {'/', false}, {':', false}, {'@', false}, {'G', false}, {'`', false}, {'g', false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.c));
        const std::string text = std::string("\x80") + c.c;
        setText("_Product", text);
        const std::string script = exportAll();
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", BYTE(c.c));
        const std::string written = "\\x80" + (c.digit ? std::string(escaped) : std::string(1, c.c)) + "\"";
        EXPECT_NE(script.find("\" " + written + " CNST _Product"), std::string::npos) << script;
        find("_Product")->value.u = ForthToCell("overwritten");
        replay(script);
        EXPECT_EQ(std::string(find("_Product")->value.text), text);
    }
}

TEST_F(Settings, ALineTooLongForTheLineEditorIsLeftOutWithAMessage) {
    setText("_Product", std::string(46, 'p'));  // 8 + 46 + 9 = 63 characters
    setText("_SerialNo", "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"");  // 12 + 40 + 9 = 61 when escaped
    const std::string script = exportAll();
    EXPECT_EQ(script.find("ppp"), std::string::npos);
    EXPECT_NE(mtest::captured().find("Setting _Product does not fit a line, left out\r\n"), std::string::npos);
    EXPECT_NE(script.find("CNST _SerialNo"), std::string::npos) << "the rest of the table is still written";
    EXPECT_NE(script.find("VAR  BufferStrength"), std::string::npos);
    setText("_Product", std::string(45, 'p'));
    EXPECT_NE(exportAll().find(std::string(45, 'p')), std::string::npos) << "62 characters fit";
}

TEST_F(Settings, ALineThatDoesNotFitTheRoomEndsItsTable) {
    std::vector<char> buffer(256, 0x55);
    const std::string first = "1 VAR  BootMMC \n", second = "1 VAR  BootMMC2\n";
    // Room for the first line, then one byte short of the second line and its NUL (which
    // would overwrite the first line's NUL).
    const int room = int(first.size() + second.size() + 1 - 1);
    EXPECT_EQ(ForthExportTable(ctx, g_ForthQrbTable, buffer.data(), room), int(first.size()));
    EXPECT_EQ(std::string(buffer.data()), first) << "the first line's NUL ends the text";
    EXPECT_EQ(buffer[size_t(room)], 0x55) << "nothing written beyond the room";
    EXPECT_EQ(ForthExportTable(ctx, g_ForthQrbTable, buffer.data(), int(first.size())), 0);
    // The export goes on with DISP when QRB stopped, and stops when no room is left.
    const std::string whole = exportAll();
    const std::string cut = exportAll(int(whole.size()));
    EXPECT_EQ(cut, whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1)) << "the last line needs its NUL";
    buffer.assign(buffer.size(), 0x55);
    EXPECT_EQ(ForthExportSettings(ctx, buffer.data(), 0), 0);
    EXPECT_EQ(buffer[0], 0x55) << "no room, nothing written";
    EXPECT_EQ(ForthExportSettings(ctx, buffer.data(), 1), 0);
    EXPECT_EQ(buffer[0], 0) << "an export without a line is an empty text";
}
