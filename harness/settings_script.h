// The boot loader's settings script: the text its monitor writes into the BSP_ARGS page
// from +0x800 (2048 bytes) before it starts the OS, one line of Forth source per variable
// and constant of its QRB and DISP vocabularies, which the image replays at start-up:
//
//   <unsigned decimal> VAR  <name>\n          <unsigned decimal> CNST <name>\n
//   " <text>" VAR  <name>\n                   " <text>" CNST <name>\n
//
// The name is written with the blanks that pad it to a multiple of four characters. A
// text is escaped the way the monitor's string literal reads it back (\" \\ and \xHH for
// control codes, DEL, bytes above 0x7F and a hexadecimal digit right after an \xHH). A
// line longer than the monitor's 62-character line is left out; a line that does not fit
// the room left ends the export of its table. Each line is followed by a NUL that the next
// one overwrites. Written by the loader stand-in's own code, not the image's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct MonitorSetting {
    std::string name;        // 1-32 characters
    bool constant = false;   // CNST, else VAR
    bool text = false;       // a text line (names beginning with '_' that hold a text)
    uint32_t value = 0;      // number lines
    std::string textValue;   // text lines
    std::string table = "QRB";  // "QRB", "DISP", or a later dictionary block
};

// The loader's built-in QRB (11) and DISP (17) settings at their defaults.
std::vector<MonitorSetting> defaultMonitorSettings();

// The script bytes (at most `room`, including the final NUL), and the names of settings
// left out because their line is too long or there was no room.
struct SettingsScript {
    std::string bytes;
    std::vector<std::string> leftOut;
};
SettingsScript writeSettingsScript(const std::vector<MonitorSetting>& settings, uint32_t room = 2048);

}  // namespace sim
