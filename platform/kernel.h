// The kernel stand-in's control side, for the runner and tests: its configuration, the
// captured debug log (UTF-8 lines), and the state the kernel keeps about the board.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nkglobal.h"
#include "oemglobal.h"

namespace kern {

struct Config {
    uint32_t mainMemoryEnd = 0x86000000;  // what the kernel's memory layout says before OEMInit
    bool echoLog = false;                 // print each log line to stdout as it completes
    std::function<void()> run;            // the kernel's run phase after start-up (optional)
};

struct AddressRow {
    uint32_t va, pa, mb;
};

struct State {
    OEMGLOBAL* oem = nullptr;
    std::vector<AddressRow> addressTable;
    std::vector<std::string> calls;  // start-up calls in order
    DWORD lastError = 0;
    bool extensionDram = false;
    DWORD extensionStart = 0, extensionLength = 0;
    unsigned slot70Calls = 0;
    unsigned paToVaCalls = 0;
    CRITICAL_SECTION* ioctlSection = nullptr;
    unsigned criticalDepth = 0;
};

Config& config();
State& state();
NKGLOBAL& nkglobal();
void reset();  // a fresh kernel: empty log, default state, config kept

const std::string& logText();
std::vector<std::string> logLines();  // complete lines, without "\r\n"; a trailing partial line too
bool logHas(const std::string& line);
void clearLog();
std::string utf8(const char16_t* s, size_t n = std::string::npos);

void setCurrentThread(uint32_t id);

}  // namespace kern
