/*
 * Turns a list of settings into script text, one line per setting in list order. Each line is
 * built whole, with its text escaped and its name padded, and only then measured against the line
 * limit and the room left. A refused setting adds nothing to the text and is reported by name.
 * Fullness is remembered only while consecutive settings share a table, so a table's settings
 * should stand together in the list.
 */
#include "harness/settings_script.h"

#include <cctype>
#include <cstdio>

namespace sim {

namespace {

constexpr size_t kLineChars = 62;

// A 7-character name gains one blank; a name of 4 gains none.
std::string paddedName(const std::string& n) {
    std::string s = n;
    while (s.size() % 4) s += ' ';
    return s;
}

bool hexDigit(unsigned char c) { return std::isxdigit(c) != 0; }

std::string escaped(const std::string& text) {
    std::string out;
    // Stays true through a run of escapes: byte 0x01 followed by "AB" becomes \x01\x41\x42, so no
    // digit is taken as part of the escape before it.
    bool afterHex = false;
    for (unsigned char c : text) {
        if (c == 0 || c == 0xFF) break;  // the monitor's texts end there
        if (c < 0x20 || c >= 0x7F || (afterHex && hexDigit(c))) {
            // Backslash, x, two digits and the terminating NUL.
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
            afterHex = true;
            continue;
        }
        afterHex = false;
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

std::vector<MonitorSetting> defaultMonitorSettings() {
    auto var = [](const char* n, uint32_t v, const char* table) { return MonitorSetting{n, false, false, v, "", table}; };
    auto text = [](const char* n, const char* t) { return MonitorSetting{n, true, true, 0, t, "QRB"}; };
    auto cnst = [](const char* n, uint32_t v) { return MonitorSetting{n, true, false, v, "", "QRB"}; };
    return {
        var("BootMMC", 1, "QRB"),
        var("BootMMC2", 1, "QRB"),
        var("EREG", 0, "QRB"),
        var("EPSM", 0, "QRB"),
        text("_MAC", "00-02-B3-C3-5F-11"),
        text("_Product", "unknown"),
        text("_SerialNo", "unknown"),
        text("_CPLDVersion", "unknown"),
        text("_Manufacture", "unknown"),
        cnst("PCB", 0x06010100),
        cnst("MaxFreq", 1066),
        var("FrameBuffer", 0x06C00000, "DISP"),
        var("Bpp", 16, "DISP"),
        var("CxScreen", 640, "DISP"),
        var("CyScreen", 480, "DISP"),
        var("ClockDivider", 0x8000001B, "DISP"),
        var("HBackPorch", 2, "DISP"),
        var("HFrontPorch", 53, "DISP"),
        var("HSyncWidth", 25, "DISP"),
        var("VBackPorch", 1, "DISP"),
        var("VFrontPorch", 2, "DISP"),
        var("VSyncWidth", 1, "DISP"),
        var("SyncPolarity", 0x0C, "DISP"),
        var("Feature", 0xFF000000, "DISP"),
        var("DisplayOn", 0, "DISP"),
        var("Brightness", 0, "DISP"),
        var("Contrast", 0, "DISP"),
        var("BufferStrength", 2, "DISP"),
    };
}

SettingsScript writeSettingsScript(const std::vector<MonitorSetting>& settings, uint32_t room) {
    SettingsScript out;
    std::string table;
    bool tableFull = false;
    for (const MonitorSetting& s : settings) {
        if (s.table != table) {
            table = s.table;
            tableFull = false;
        }
        // Values print unsigned, so 0x8000001B gives 2147483675.
        std::string line = s.text ? "\" " + escaped(s.textValue) + "\" " : std::to_string(s.value) + " ";
        line += s.constant ? "CNST " : "VAR  ";
        line += paddedName(s.name);
        // The 2 covers the newline and the final NUL, which therefore still fits after the last
        // accepted line.
        if (tableFull || line.size() > kLineChars || out.bytes.size() + line.size() + 2 > room) {
            // Too long for the monitor's line, or no room: this line (and, for want of
            // room, the rest of its table) is left out.
            if (line.size() <= kLineChars) tableFull = true;
            out.leftOut.push_back(s.name);
            continue;
        }
        out.bytes += line + "\n";
    }
    // With no room at all, every setting is left out and the result stays empty.
    if (room > 0) out.bytes += '\0';
    return out;
}

}  // namespace sim
