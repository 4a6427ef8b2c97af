// Kernel stand-in: the NKGLOBAL services the image calls, the start-up library's
// KernelStart and the kernel's side of start-up, in the order the CE 6.00 kernel uses:
// OEMInitGlobals, the main-memory end, OEMInitDebugSerial, OEMInit, OEMGetExtensionDRAM.
// Every call into the image goes through its OEMGLOBAL slot.
#include "kernel.h"

#include <cstdio>
#include <cstring>

#include "nkservices.h"
#include "sim/board.h"

extern "C" OEMGLOBAL* OEMInitGlobals(NKGLOBAL* nk);

namespace kern {
namespace {

Config g_config;
State g_state;
std::string g_log;
size_t g_echoed = 0;
DWORD g_kdata[0x100 / 4];

void echo() {
    if (!g_config.echoLog) return;
    size_t nl;
    while ((nl = g_log.find('\n', g_echoed)) != std::string::npos) {
        std::string line = g_log.substr(g_echoed, nl - g_echoed);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::printf("%s\n", line.c_str());
        g_echoed = nl + 1;
    }
    std::fflush(stdout);
}

void vprint(LPCWSTR fmt, va_list args) {
    WCHAR buf[512];
    int n = NKwvsprintfW(buf, fmt, args, 512);
    g_log += utf8(buf, static_cast<size_t>(n));
    echo();
}

void slot70() { ++g_state.slot70Calls; }

NKGLOBAL makeNk() {
    NKGLOBAL nk{};
    nk.dwVersion = 0x00060000;
    nk.pfnNKvDbgPrintfW = vprint;
    nk.pfnNKwvsprintfW = NKwvsprintfW;
    nk.pfnSetLastError = SetLastError;
    nk.pfnInitializeCriticalSection = InitializeCriticalSection;
    nk.pfnEnterCriticalSection = EnterCriticalSection;
    nk.pfnLeaveCriticalSection = LeaveCriticalSection;
    nk.pfnINTERRUPTS_ENABLE = INTERRUPTS_ENABLE;
    nk.pfnKITLIoctl = KITLIoctl;
    nk.pfnSlot70 = slot70;
    return nk;
}
NKGLOBAL g_nk = makeNk();

}  // namespace

Config& config() { return g_config; }
State& state() { return g_state; }
NKGLOBAL& nkglobal() { return g_nk; }

void reset() {
    g_state = State{};
    g_log.clear();
    g_echoed = 0;
    g_nk = makeNk();
    std::memset(g_kdata, 0, sizeof g_kdata);
}

const std::string& logText() { return g_log; }

std::vector<std::string> logLines() {
    std::vector<std::string> out;
    size_t start = 0, nl;
    while ((nl = g_log.find('\n', start)) != std::string::npos) {
        std::string line = g_log.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        start = nl + 1;
    }
    if (start < g_log.size()) out.push_back(g_log.substr(start));
    return out;
}

bool logHas(const std::string& line) {
    for (auto& l : logLines())
        if (l == line) return true;
    return false;
}

void clearLog() {
    g_log.clear();
    g_echoed = 0;
}

std::string utf8(const char16_t* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && s[i]; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void setCurrentThread(uint32_t id) { g_kdata[KDATA_CURTHREAD] = id; }

}  // namespace kern

using namespace kern;

extern "C" {

void NKDbgPrintfW(LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    g_nk.pfnNKvDbgPrintfW(fmt, ap);
    va_end(ap);
}

void SetLastError(DWORD code) { g_state.lastError = code; }

void InitializeCriticalSection(CRITICAL_SECTION* cs) { std::memset(cs, 0, sizeof *cs); }
void EnterCriticalSection(CRITICAL_SECTION* cs) {
    ++cs->count;
    ++g_state.criticalDepth;
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (cs->count == 0) throw sim::Stop(sim::Stop::Kind::Fault, "LeaveCriticalSection without Enter");
    --cs->count;
    --g_state.criticalDepth;
}

BOOL INTERRUPTS_ENABLE(BOOL enable) {
    auto& cpu = sim::board().cpu;
    BOOL was = cpu.irqEnabled();
    cpu.cpsr = enable ? (cpu.cpsr & ~0x80u) : (cpu.cpsr | 0x80u);
    if (enable) sim::board().interruptPoint();
    return was;
}

BOOL KITLIoctl(DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
    g_state.calls.push_back("KITLIoctl " + std::to_string(code));
    return FALSE;  // no KITL transport on the simulated board
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
    LONG old = *target;
    *target = value;
    return old;
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG newValue, LONG expected) {
    LONG old = *target;
    if (old == expected) *target = newValue;
    return old;
}

volatile DWORD* OALKDataPage() { return g_kdata; }

DWORD OEMDefaultReturn0(DWORD, DWORD) { return 0; }
DWORD OEMDefaultReturnArg1(DWORD a, DWORD) { return a; }
DWORD OEMDefaultReturnArg2(DWORD, DWORD b) { return b; }

void KernelStart(DWORD addressTablePA) {
    auto& b = sim::board();
    g_state.calls.push_back("KernelStart");
    // The start-up library reads the table with the MMU off, then builds the page table.
    const DWORD* row = reinterpret_cast<const DWORD*>(addressTablePA);
    std::vector<sim::MapRow> rows;
    g_state.addressTable.clear();
    for (; row[0] || row[1] || row[2]; row += 3) {
        g_state.addressTable.push_back({row[0], row[1], row[2]});
        rows.push_back({row[0], row[1], row[2] << 20});
    }
    b.mapRows(rows);
    b.cpu.cpRegs[sim::Cpu::key(15, 0, 1, 0, 0)] |= 1;  // MMU on

    g_state.calls.push_back("OEMInitGlobals");
    OEMGLOBAL* oem = OEMInitGlobals(&g_nk);
    g_state.oem = oem;
    oem->dwMainMemoryEndAddress = g_config.mainMemoryEnd;
    g_state.calls.push_back("OEMInitDebugSerial");
    oem->pfnInitDebugSerial();
    g_state.calls.push_back("OEMInit");
    oem->pfnInitPlatform();
    g_state.calls.push_back("OEMGetExtensionDRAM");
    DWORD start = 0, length = 0;
    g_state.extensionDram = oem->pfnGetExtensionDRAM(&start, &length) != 0;
    g_state.extensionStart = start;
    g_state.extensionLength = length;
    if (g_config.run) g_config.run();
    throw sim::Stop(sim::Stop::Kind::EndOfRun, "boot complete");
}

}  // extern "C"
