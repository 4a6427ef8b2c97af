// kimage-<chip>: boots the image on the simulated board and prints the debug log.
// Exit status: 0 when the boot completed (or the board's watchdog reset it, "reset by
// watchdog", or the power went as --power-cut-after asked, "power cut: ..."), 2 when the run
// stopped ("halted: <reason>": a halt, a hang, a fault, the registry flush failed, no
// progress), 1 when the options are wrong (one line says which and what it accepts), 3 when
// the simulator itself failed.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/boot.h"
#include "harness/loader_fat.h"
#include "lib/hex.h"
#include "monitor/forth.h"
#include "oal/bsp_args.h"
#include "sim/chips/nand_chip.h"
#include "harness/power_manager.h"
#include "sim/chips/rtc_chips.h"
#include "sim/models/cpld.h"
#include "sim/models/lcd.h"
#include "sim/models/population.h"

namespace {

const char* g_prog = "kimage";

std::string nandChipNames() {
    std::string names;
    for (const sim::NandType& t : sim::nandTypes()) names += (names.empty() ? "" : " ") + std::string(t.name);
    return names;
}

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value as a refusal shows it: a long one cut short (a refused option never echoes
// kilobytes of what it was given).
std::string shown(const std::string& v) {
    constexpr size_t kShown = 40;
    return v.size() <= kShown ? v : v.substr(0, kShown) + "...";
}

constexpr uint32_t kDefaultStallS = 10;
constexpr unsigned kMonitorLineChars = 62;  // what the monitor's line editor takes

// The first year --time takes: the chip's first, and never before 2000, since the image
// takes no chip time before 2000.
unsigned firstTimeYear() { return std::max(2000u, sim::boardRtcChip().firstYear); }

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: %s [options]\n"
                 "  --args FILE         start from this 4096-byte BSP_ARGS page (default: factory)\n"
                 "  --cmdline TEXT      boot command line left by the loader\n"
                 "  --script FILE       settings script at BSP_ARGS +0x800, at most 2048 bytes\n"
                 "                      (default: the built-in settings at their defaults)\n"
                 "  --load-pa ADDR      physical load address: 0x1000 past a megabyte boundary inside\n"
                 "                      DRAM (default 0x00001000)\n"
                 "  --dram-mb N         128 or 256 (default 128)\n"
                 "  --run-ms N          after the boot, run N ms (0-4294967295) of virtual time with an\n"
                 "                      idle kernel and print a summary line\n"
                 "  --wake-every-ms M   during the run, a kernel thread wakes every M ms (1-4294967295)\n"
                 "  --suspend-at-ms N   with --run-ms: the power manager suspends the system N ms (0 up to\n"
                 "                      the run's length) into the run; the board stays off until a wake\n"
                 "                      input the board logic watches has an edge, else to the run's end\n"
                 "  --wake-at-ms M      with --suspend-at-ms and --wake: the board logic sees the wake input's\n"
                 "                      edge M ms into the run (after N, up to 4294967295)\n"
                 "  --wake INPUT        the wake input of --wake-at-ms: gpio116, gpio50 or line3\n"
                 "  --ioctl CODE[:HEXIN][,OUTSIZE]\n"
                 "                      after the boot, send IOCTL CODE as a driver does, with the input\n"
                 "                      bytes HEXIN (hexadecimal digit pairs, at most 4096 bytes) and an\n"
                 "                      output buffer of OUTSIZE bytes (0-65536); prints its result, last\n"
                 "                      error and output bytes; repeatable, sent in order. The idle kernel\n"
                 "                      then runs --run-ms ms (default 100) so that what a request started\n"
                 "                      plays out (IOCTL_HAL_REBOOT 0x0101003C: the watchdog resets the board)\n"
                 "  --reg-set KEY\\NAME=VALUE\n"
                 "                      after the boot, set a registry value under HKLM (the key may\n"
                 "                      begin with HKEY_LOCAL_MACHINE\\ or HKLM\\): a whole number\n"
                 "                      (decimal or 0x-hexadecimal, 0-4294967295) is a REG_DWORD, any other\n"
                 "                      text (or sz:TEXT) a REG_SZ; repeatable. Writing is then switched on\n"
                 "                      (IOCTL_HAL_REGFLUSH 0xE0000000) and the kernel flushes its registry\n"
                 "  --reg-dump          after the boot (and the flush), print the kernel's registry\n"
                 "  --power-cut-after N the power goes in the N-th flash program or erase of the run\n"
                 "                      (1-4294967295); the board keeps what the flash then holds\n"
                 "  --export-volume FILE\n"
                 "                      after the run, write the boot section's bytes (the NandDisk) as a\n"
                 "                      flat FAT image\n"
                 "  --screen FILE.png   after the run, write what the LCD panel shows as a PNG picture of\n"
                 "                      the panel's size (black where the display shows no frame)\n"
                 "  --board DIR         the board's lasting parts (its NAND array, the %s clock chip) between\n"
                 "                      runs: a run on a board is a power cycle of it; made and\n"
                 "                      provisioned when missing (default %s)\n"
                 "  --nand-chip ID      the NAND chip a new board carries, maker and device byte: %s\n"
                 "                      (default 2CDC)\n"
                 "  --time T            set the RTC chip to T, YYYY-MM-DDThh:mm:ss from %u-01-01T00:00:00\n"
                 "                      to %u-12-31T23:59:59, before the boot (the image keeps no\n"
                 "                      time before 2000)\n"
                 "  --monitor LINE      after the boot, run LINE (1-%u printable characters) in the boot\n"
                 "                      monitor and print what it writes; repeatable, run in order\n"
                 "  --stall-limit S     end the run (halted, status 2) when S seconds (1-86400, default\n"
                 "                      %u) of host processor time pass without virtual time moving:\n"
                 "                      image code that loops without touching the board\n",
                 g_prog, sim::boardRtcChip().name, QRB_DEFAULT_BOARD_DIR, nandChipNames().c_str(), firstTimeYear(),
                 sim::boardRtcChip().lastYear, kMonitorLineChars, kDefaultStallS);
}

// A whole number, decimal or 0x-hexadecimal, in [min, max]; nothing else is taken.
uint32_t number(const std::string& option, const char* text, uint32_t min, uint32_t max) {
    const std::string s = text;
    auto bad = [&] {
        return UsageError(option + ": '" + shown(s) + "' is not a whole number from " + std::to_string(min) + " to " +
                          std::to_string(max));
    };
    size_t i = 0;
    unsigned base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, i = 2;
    if (i >= s.size()) throw bad();
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else throw bad();
        v = v * base + d;
        if (v > 0xFFFFFFFFull) throw bad();
    }
    if (v < min || v > max) throw bad();
    return static_cast<uint32_t>(v);
}

// A regular file's bytes, at most `maxBytes` of them. What the file holds counts, not what
// its size says (a file in /proc gives its bytes and says 0).
std::string readFile(const std::string& option, const char* path, size_t maxBytes) {
    const std::string name = shown(path);
    struct stat st;
    if (stat(path, &st) != 0) throw UsageError(option + ": cannot open '" + name + "': " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw UsageError(option + ": '" + name + "' is not a regular file");
    std::ifstream f(path, std::ios::binary);
    if (!f) throw UsageError(option + ": cannot open '" + name + "'");
    std::string bytes(maxBytes + 1, '\0');
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (f.bad()) throw UsageError(option + ": cannot read '" + name + "'");
    bytes.resize(static_cast<size_t>(f.gcount()));
    if (bytes.size() > maxBytes)
        throw UsageError(option + ": '" + name + "' has more than the " + std::to_string(maxBytes) +
                         " bytes it may have");
    return bytes;
}

// The last resort for an access nothing of the board served: one line naming the address.
void onFault(int sig, siginfo_t* info, void*) {
    char line[96];
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
    const char* what = sig == SIGBUS ? "bus error" : "fault";
    int n = 0;
    for (const char* p = "halted: "; *p; ++p) line[n++] = *p;
    for (const char* p = what; *p; ++p) line[n++] = *p;
    for (const char* p = " at 0x"; *p; ++p) line[n++] = *p;
    for (int shift = 28; shift >= 0; shift -= 4) line[n++] = "0123456789abcdef"[(a >> shift) & 0xF];
    line[n++] = '\n';
    fflush(stdout);
    (void)!write(STDOUT_FILENO, line, static_cast<size_t>(n));
    _exit(2);
}

void catchFaults() {
    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
}

// YYYY-MM-DDThh:mm:ss, a real date the board's clock chip can hold, from 2000: the PCF8563
// holds 1900-2099, but the image refuses a chip time before 2000 and would start at
// 2000-01-01 without a word.
sim::RtcTime parseTime(const std::string& option, const char* text) {
    const std::string s = text;
    const sim::RtcChipType& chip = sim::boardRtcChip();
    const UsageError bad(option + ": '" + shown(s) + "' is not a time YYYY-MM-DDThh:mm:ss from " +
                         std::to_string(firstTimeYear()) + "-01-01T00:00:00 to " + std::to_string(chip.lastYear) +
                         "-12-31T23:59:59");
    static const char kShape[] = "dddd-dd-ddTdd:dd:dd";
    if (s.size() != sizeof kShape - 1) throw bad;
    for (size_t i = 0; i < s.size(); ++i)
        if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) throw bad;
    auto field = [&](size_t at, size_t n) { return static_cast<unsigned>(std::stoul(s.substr(at, n))); };
    const sim::RtcTime c{field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)};
    if (c.year < firstTimeYear() || !chip.holds(c)) throw bad;
    return c;
}

// The board folder: an existing directory, or one made now.
void prepareBoardDir(const std::string& option, const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw UsageError(option + ": '" + shown(dir) + "' is not a directory");
        return;
    }
    if (mkdir(dir.c_str(), 0777) != 0)
        throw UsageError(option + ": cannot make '" + shown(dir) + "': " + std::strerror(errno));
}

// One --ioctl request.
struct Request {
    uint32_t code = 0;
    std::vector<uint8_t> in;
    uint32_t outSize = 0;
};

constexpr size_t kMaxIoctlIn = 4096;
constexpr uint32_t kMaxIoctlOut = 65536;
constexpr uint32_t kSettleMs = 100;  // idle time after the requests when no --run-ms is given

// CODE[:HEXIN][,OUTSIZE]
Request parseRequest(const std::string& option, const std::string& text) {
    Request r;
    std::string head = text, outSize;
    if (const size_t comma = text.find(','); comma != std::string::npos) {
        head = text.substr(0, comma);
        outSize = text.substr(comma + 1);
        r.outSize = number(option + " OUTSIZE", outSize.c_str(), 0, kMaxIoctlOut);
    }
    std::string code = head, hex;
    if (const size_t colon = head.find(':'); colon != std::string::npos) {
        code = head.substr(0, colon);
        hex = head.substr(colon + 1);
    }
    r.code = number(option + " CODE", code.c_str(), 0, 0xFFFFFFFF);
    const UsageError bad(option + ": HEXIN '" + shown(hex) + "' is not pairs of hexadecimal digits, at most " +
                         std::to_string(kMaxIoctlIn) + " bytes");
    if (hex.size() % 2 != 0 || hex.size() / 2 > kMaxIoctlIn) throw bad;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigitValue(hex[i]), lo = HexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0) throw bad;
        r.in.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return r;
}

// Sends one request through the kernel, as a driver's KernelIoControl, and prints the answer.
void send(const Request& r) {
    std::vector<uint8_t> out(r.outSize);
    DWORD returned = 0;
    kern::state().lastError = 0;
    const BOOL ok = kern::kernelIoControl(r.code, r.in.empty() ? nullptr : const_cast<uint8_t*>(r.in.data()),
                                          static_cast<DWORD>(r.in.size()), out.empty() ? nullptr : out.data(),
                                          r.outSize, &returned);
    const DWORD error = kern::state().lastError;
    std::string bytes;
    char b[4];
    for (uint8_t v : out) {
        std::snprintf(b, sizeof b, " %02x", v);
        bytes += b;
    }
    std::printf("ioctl 0x%08x: %s, last error %u, returned %u, out%s\n", r.code, ok ? "TRUE" : "FALSE", error,
                returned, bytes.empty() ? " (none)" : bytes.c_str());
    std::fflush(stdout);
}

struct Options {
    sim::BootOptions boot;
    bool run = false;
    uint32_t runMs = 0, wakeEveryMs = 0;
    std::optional<uint32_t> suspendAtMs, wakeAtMs;
    std::optional<sim::BoardLogic::Input> wake;
    std::optional<sim::RtcTime> time;
    std::vector<Request> ioctls;
    std::string boardDir = QRB_DEFAULT_BOARD_DIR;
    bool nandChipGiven = false;  // --nand-chip
    struct RegSet {
        std::string key, name;
        bool dword;
        uint32_t number;
        std::string text;
    };
    std::vector<RegSet> regSets;
    bool regDump = false;
    uint32_t powerCutAfter = 0;
    std::string exportVolume;
    std::string screen;
    uint32_t stallLimitS = kDefaultStallS;
    std::vector<std::string> monitorLines;
};

// KEY\NAME=VALUE: the last backslash before the '=' ends the key. The keys are HKLM's, and
// the root may be written in front of the key as the registry's tools write it
// (HKEY_LOCAL_MACHINE\ or HKLM\, in any case, as the registry's names are).
Options::RegSet parseRegSet(const std::string& option, const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) throw UsageError(option + ": '" + shown(text) + "' is not KEY\\NAME=VALUE");
    std::string path = text.substr(0, eq);
    const std::string value = text.substr(eq + 1);
    for (const char* root : {"HKEY_LOCAL_MACHINE\\", "HKLM\\"}) {
        const size_t n = std::strlen(root);
        if (path.size() >= n && std::equal(root, root + n, path.begin(), [](char a, char b) {
                return a == std::toupper(static_cast<unsigned char>(b));
            })) {
            path.erase(0, n);
            break;
        }
    }
    const size_t slash = path.rfind('\\');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
        throw UsageError(option + ": '" + shown(path) + "' is not KEY\\NAME (a key, a backslash, a value name)");
    Options::RegSet r{path.substr(0, slash), path.substr(slash + 1), false, 0, value};
    if (value.rfind("sz:", 0) == 0) {
        r.text = value.substr(3);
        return r;
    }
    try {
        r.number = number(option, value.c_str(), 0, 0xFFFFFFFF);
        r.dword = true;
    } catch (const UsageError&) {
        // not a number: a text
    }
    return r;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw UsageError(a + ": needs a value");
            return argv[++i];
        };
        if (a == "--args") {
            const std::string page = readFile(a, value(), 4096);
            if (page.size() != 4096)
                throw UsageError(a + ": a BSP_ARGS page is 4096 bytes, '" + shown(argv[i]) + "' has " +
                                 std::to_string(page.size()));
            o.boot.loader.bspArgs = std::vector<uint8_t>(page.begin(), page.end());
        } else if (a == "--script") {
            o.boot.loader.script = readFile(a, value(), 2048);
        } else if (a == "--cmdline") {
            o.boot.loader.cmdline = value();
        } else if (a == "--load-pa") {
            o.boot.loader.loadPa = number(a, value(), 0, 0xFFFFFFFF);
        } else if (a == "--dram-mb") {
            const char* v = value();
            const uint32_t mb = number(a, v, 0, 0xFFFFFFFF);
            if (mb != 128 && mb != 256) throw UsageError(a + ": '" + v + "' is not 128 or 256");
            o.boot.board.dramMb = mb;
        } else if (a == "--run-ms") {
            o.runMs = number(a, value(), 0, 0xFFFFFFFF);
            o.run = true;
        } else if (a == "--wake-every-ms") {
            o.wakeEveryMs = number(a, value(), 1, 0xFFFFFFFF);
        } else if (a == "--suspend-at-ms") {
            o.suspendAtMs = number(a, value(), 0, 0xFFFFFFFF);
        } else if (a == "--wake-at-ms") {
            o.wakeAtMs = number(a, value(), 1, 0xFFFFFFFF);
        } else if (a == "--wake") {
            const std::string v = value();
            using In = sim::BoardLogic::Input;
            if (v == "gpio116") o.wake = In::Gpio116;
            else if (v == "gpio50") o.wake = In::Gpio50;
            else if (v == "line3") o.wake = In::Line3;
            else throw UsageError(a + ": '" + shown(v) + "' is not gpio116, gpio50 or line3");
        } else if (a == "--time") {
            o.time = parseTime(a, value());
        } else if (a == "--stall-limit") {
            o.stallLimitS = number(a, value(), 1, 86400);
        } else if (a == "--ioctl") {
            o.ioctls.push_back(parseRequest(a, value()));
        } else if (a == "--reg-set") {
            o.regSets.push_back(parseRegSet(a, value()));
        } else if (a == "--reg-dump") {
            o.regDump = true;
        } else if (a == "--power-cut-after") {
            o.powerCutAfter = number(a, value(), 1, 0xFFFFFFFF);
        } else if (a == "--export-volume") {
            o.exportVolume = value();
            if (o.exportVolume.empty()) throw UsageError(a + ": needs a file name");
        } else if (a == "--screen") {
            o.screen = value();
            if (o.screen.empty()) throw UsageError(a + ": needs a file name");
        } else if (a == "--board") {
            o.boardDir = value();
            if (o.boardDir.empty()) throw UsageError(a + ": needs a folder");
        } else if (a == "--nand-chip") {
            const char* v = value();
            const sim::NandType* t = sim::findNandType(v);
            if (!t) throw UsageError(a + ": '" + shown(v) + "' is not one of " + nandChipNames());
            o.boot.board.nandChip = t->name;
            o.nandChipGiven = true;
        } else if (a == "--monitor") {
            const std::string line = value();
            const bool printable = std::all_of(line.begin(), line.end(), [](char c) { return c >= 32 && c < 127; });
            if (line.empty() || line.size() > kMonitorLineChars || !printable)
                throw UsageError(a + ": '" + shown(line) + "' is not a line of 1 to " + std::to_string(kMonitorLineChars) +
                                 " printable characters");
            o.monitorLines.push_back(line);
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else {
            throw UsageError("unknown option '" + shown(a) + "' (--help lists the options)");
        }
    }
    if (o.wakeEveryMs && !o.run) throw UsageError("--wake-every-ms: goes with --run-ms");
    if (o.suspendAtMs && !o.run) throw UsageError("--suspend-at-ms: goes with --run-ms");
    if (o.suspendAtMs && *o.suspendAtMs > o.runMs)
        throw UsageError("--suspend-at-ms: " + std::to_string(*o.suspendAtMs) + " is past the run's " +
                         std::to_string(o.runMs) + " ms (--run-ms)");
    if (o.wakeAtMs && !o.suspendAtMs) throw UsageError("--wake-at-ms: goes with --suspend-at-ms");
    if (o.wakeAtMs && !o.wake) throw UsageError("--wake-at-ms: goes with --wake");
    if (o.wake && !o.wakeAtMs) throw UsageError("--wake: goes with --wake-at-ms");
    if (o.wakeAtMs && *o.wakeAtMs <= *o.suspendAtMs)
        throw UsageError("--wake-at-ms: " + std::to_string(*o.wakeAtMs) + " does not come after --suspend-at-ms " +
                         std::to_string(*o.suspendAtMs));
    return o;
}

// The NAND chip of the machine: the one the board folder's image holds, else the one asked for.
std::string nandChipOf(const Options& o) {
    const std::string image = o.boardDir + "/" + sim::NandChip::kImageFile;
    struct stat st;
    if (stat(image.c_str(), &st) != 0) return o.boot.board.nandChip;
    std::string err;
    const auto kept = sim::NandChip::loadImage(image, &err);
    if (!kept) throw UsageError("--board: " + err);
    if (o.nandChipGiven && o.boot.board.nandChip != kept->type().name)
        throw UsageError("--nand-chip: the board in '" + shown(o.boardDir) + "' carries chip " + kept->type().name);
    return kept->type().name;
}

// The board folder's lasting parts (made when missing: a new NAND array is provisioned by
// the loader at the first boot).
void takeBoard(const Options& o) {
    prepareBoardDir("--board", o.boardDir);
    for (auto& part : sim::machine().parts()) {
        try {
            part->load(o.boardDir);
        } catch (const std::runtime_error& e) {
            throw UsageError(std::string("--board: ") + e.what());
        }
    }
}

// Keeps the board's lasting parts in its folder for the next run.
void keepBoard(const Options& o) {
    std::string made;
    for (size_t at = 0; at != std::string::npos;) {
        at = o.boardDir.find('/', at + 1);
        made = o.boardDir.substr(0, at);
        if (!made.empty()) mkdir(made.c_str(), 0777);
    }
    for (auto& part : sim::machine().parts()) {
        try {
            part->save(o.boardDir);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "%s: cannot keep the board: %s\n", g_prog, e.what());
        }
    }
}

// The run's watchdog. Image code that loops without touching the board (a loop in the
// monitor's settings script) passes no virtual time, so neither the time budget nor the poll
// guard can end it. A thread samples the virtual clock and the processor time the run's
// thread has used; when that thread has computed for the limit while virtual time stood
// still, onStall ends the run. Processor time, not wall time: a run held up by a full output
// pipe or a stopped terminal is not stuck. stop() waits for a stall being handled, so the
// run's end and a stall's never overlap.
class Watchdog {
public:
    Watchdog(const sim::Clock& clock, uint32_t limitS, std::function<void(uint64_t virtualNs)> onStall)
        : clock_(clock), limitNs_(uint64_t(limitS) * 1000000000u), onStall_(std::move(onStall)) {
        if (pthread_getcpuclockid(pthread_self(), &cpu_) != 0) return;  // no watchdog then
        thread_ = std::thread([this] { watch(); });
    }
    ~Watchdog() { stop(); }
    void stop() {
        {
            std::lock_guard<std::mutex> l(m_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    uint64_t cpuNs() const {
        timespec t{};
        clock_gettime(cpu_, &t);
        return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
    }
    void watch() {
        std::unique_lock<std::mutex> l(m_);
        uint64_t seen = clock_.observe(), since = cpuNs();
        while (!wake_.wait_for(l, std::chrono::milliseconds(100), [this] { return stopped_; })) {
            const uint64_t now = clock_.observe(), cpu = cpuNs();
            if (now != seen) {
                seen = now;
                since = cpu;
            } else if (cpu - since >= limitNs_) {
                onStall_(now);  // does not return
            }
        }
    }

    const sim::Clock& clock_;
    const uint64_t limitNs_;
    std::function<void(uint64_t)> onStall_;
    clockid_t cpu_{};
    std::mutex m_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread thread_;
};

// The monitor's console is the board's debug serial, which this board leaves silent: the
// runner hands the interpreter an output stream of its own, which prints to standard output.
void monitorOutput(ForthContext* c, ForthEntry*) {
    const DWORD op = ForthPop(c);
    auto put = [](DWORD ch) {
        if ((ch & 0xFF) != '\r') std::putchar(int(ch & 0xFF));
    };
    if (op == FORTH_OP_OUT) {
        put(ForthPop(c));
    } else if (op == FORTH_OP_OUTS) {
        for (const char* t = reinterpret_cast<const char*>(uintptr_t(ForthPop(c))); t && *t; ++t) put(BYTE(*t));
    } else if (op == FORTH_OP_IN) {
        ForthPush(c, 0xFFFFFFFE);  // no key
    } else if (op == FORTH_OP_PEEK) {
        ForthPush(c, 0);
    }
}

// One line through the engine OEMInit started (its context at BSP_ARGS +0x300), read from a
// string stream as the settings replay reads its script; the interpreter's prompt and echo
// show the line as a person at the console sees it.
void runMonitorLine(const std::string& line) {
    auto* ctx = reinterpret_cast<ForthContext*>(&g_pBSPArgs->forthContext);
    const std::string text = line + "\n";
    const DWORD savedOut = ForthRootCell(FORTH_ROOT_STDOUT), savedIn = *ForthStdinCell();
    ForthRootCell(FORTH_ROOT_STDOUT) = ForthToCell(&monitorOutput);
    ForthPush(ctx, ForthToCell(text.c_str()));
    ForthPush(ctx, FORTH_OP_INIT);
    ForthStringStream(ctx, nullptr);
    *ForthStdinCell() = ForthToCell(&ForthStringStream);
    ForthInterpret(ctx);
    *ForthStdinCell() = savedIn;
    ForthRootCell(FORTH_ROOT_STDOUT) = savedOut;
    std::printf("\n");
    std::fflush(stdout);
}

// The run's summary line: its counts, then `tail` (the wake source and the kernel's clock).
void printSummary(uint64_t virtualMs, const kern::RunSummary& s, const sim::PowerCounts& p0, const sim::PowerCounts& p1,
                  uint64_t suspends, const std::string& tail) {
    std::printf("summary: virtual_ms=%llu ticks=%llu irqs=%llu idle_ms=%llu op_changes=%llu fcs=%llu lpm_idles=%llu "
                "suspends=%llu %s\n",
                static_cast<unsigned long long>(virtualMs), static_cast<unsigned long long>(s.ticks),
                static_cast<unsigned long long>(s.irqs), static_cast<unsigned long long>(s.idleMs),
                static_cast<unsigned long long>(p1.opChanges - p0.opChanges),
                static_cast<unsigned long long>(p1.fcsRuns - p0.fcsRuns),
                static_cast<unsigned long long>(p1.lowPowerIdles - p0.lowPowerIdles),
                static_cast<unsigned long long>(suspends), tail.c_str());
}

// The kernel's clock as "time=YYYY-MM-DDThh:mm:ss", read through its OEMGLOBAL entry.
std::string kernelTime() {
    SYSTEMTIME t{};
    OEMGLOBAL* oem = kern::state().oem;
    if (!oem || !oem->pfnGetRealTime || !oem->pfnGetRealTime(&t)) return "time=unknown";
    char b[48];
    std::snprintf(b, sizeof b, "time=%04u-%02u-%02uT%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return b;
}

int run(const Options& o) {
    sim::BoardConfig config = o.boot.board;
    config.nandChip = nandChipOf(o);
    sim::createMachine(config);
    sim::Machine& m = sim::machine();
    sim::addLastingParts(m);
    takeBoard(o);
    if (o.time) sim::boardRtcChip().setTime(m, *o.time);
    // The platform's cold boot sets the clock from the board's chip (this default without one).
    kern::config().coldBootTime = SYSTEMTIME{2000, 1, 6, 1, 0, 0, 0, 0};
    // What the loader cannot do is a usage error, before anything runs.
    try {
        sim::checkLoaderOptions(sim::machine(), o.boot.loader);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    // Virtual time: the run asked for plus a generous minute for the boot.
    sim::machine().clock.setBudgetFromNow((uint64_t(o.runMs) + 60000) * 1000000ull);
    kern::config().echoLog = true;
    kern::RunSummary summary;
    if (o.powerCutAfter) sim::machine().powerCut.arm(o.powerCutAfter);
    bool flushed = false, flushOk = false;
    sim::PowerCounts power0, power1;
    uint64_t runStartNs = 0, suspends = 0;
    if (o.run || !o.ioctls.empty() || !o.regSets.empty() || o.regDump || !o.monitorLines.empty())
        kern::config().run = [&] {
            for (const std::string& line : o.monitorLines) runMonitorLine(line);
            for (const Request& r : o.ioctls) send(r);
            if (!o.regSets.empty()) {
                for (const auto& r : o.regSets) {
                    if (r.dword) kern::regSetDword(r.key, r.name, r.number);
                    else kern::regSetString(r.key, r.name, r.text);
                }
                DWORD on = 0xE0000000, answer = 0;
                kern::kernelIoControl(0x010101C0, &on, 4, &answer, 4, nullptr);
                flushOk = kern::regFlush();
                flushed = true;
                std::printf("registry flush: %s\n", flushOk ? "ok" : "failed");
            }
            if (o.regDump) {
                std::printf("registry (%s):\n", kern::state().regLoad == kern::RegLoad::Loaded ? "stored image" : "default");
                for (const std::string& line : kern::regDump()) std::printf("%s\n", line.c_str());
            }
            if (o.run) {
                // Counted from before the release: the change of operating point the release
                // itself causes is one of the run's.
                power0 = sim::powerCounts();
                sim::releaseBootHold();  // the power manager lets the idle kernel go low
                runStartNs = m.clock.now();
                if (!o.suspendAtMs) {
                    summary = kern::runIdle(o.runMs, o.wakeEveryMs);
                } else {
                    // The board logic watches its wake inputs while the board is off, to the
                    // run's end at the latest.
                    sim::BoardLogic& logic = *m.part<sim::BoardLogic>();
                    const uint64_t endNs = runStartNs + uint64_t(o.runMs) * 1000000u;
                    logic.offLimitNs = endNs;
                    if (o.wakeAtMs) logic.scheduleEdge(*o.wake, runStartNs + uint64_t(*o.wakeAtMs) * 1000000u);
                    summary = kern::runIdle(*o.suspendAtMs, o.wakeEveryMs);
                    power1 = sim::powerCounts();
                    ++suspends;
                    const uint32_t wakeSource = sim::requestSuspend();
                    std::printf("resumed at %.3f ms: wake source 0x%x\n",
                                static_cast<double>(m.clock.now() - runStartNs) / 1e6, wakeSource);
                    std::fflush(stdout);
                    const uint64_t now = m.clock.now();
                    const kern::RunSummary rest =
                        kern::runIdle(now < endNs ? static_cast<uint32_t>((endNs - now) / 1000000u) : 0, o.wakeEveryMs);
                    summary.ticks += rest.ticks;
                    summary.irqs += rest.irqs;
                    summary.idleMs += rest.idleMs;
                    summary.wakes += rest.wakes;
                    summary.virtualMs = (m.clock.now() - runStartNs) / 1000000u;
                }
                power1 = sim::powerCounts();
            } else {
                kern::runIdle(kSettleMs);
            }
        };
    Watchdog watchdog(m.clock, o.stallLimitS, [&o](uint64_t virtualNs) {
        flockfile(stdout);  // nothing the run prints comes after the line
        keepBoard(o);
        std::fflush(stdout);
        std::printf("halted: no progress: virtual time stood still at %.3f ms through %u s of host processor time "
                    "(code looping without touching the board)\n",
                    static_cast<double>(virtualNs) / 1e6, o.stallLimitS);
        std::fflush(stdout);
        _exit(2);
    });
    const sim::BootResult r = sim::coldBoot(o.boot.loader);
    watchdog.stop();
    keepBoard(o);
    if (!o.exportVolume.empty()) {
        std::vector<uint8_t> volume;
        std::string why;
        const sim::NandChip* chip = sim::machine().part<sim::NandChip>();
        if (!chip || !sim::readBootVolume(*chip, volume, &why)) {
            std::fprintf(stderr, "%s: --export-volume: %s\n", g_prog, chip ? why.c_str() : "no NAND chip");
            return 1;
        }
        FILE* f = std::fopen(o.exportVolume.c_str(), "wb");
        if (!f || std::fwrite(volume.data(), 1, volume.size(), f) != volume.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "%s: --export-volume: cannot write '%s'\n", g_prog, o.exportVolume.c_str());
            return 1;
        }
        std::printf("boot volume: %zu bytes to %s\n", volume.size(), o.exportVolume.c_str());
    }
    if (!o.screen.empty()) {
        const sim::Lcd* lcd = sim::board().find<sim::Lcd>();
        std::string why = "the board has no display controller";
        if (!lcd || !lcd->writePng(o.screen, &why)) {
            std::fprintf(stderr, "%s: --screen: %s\n", g_prog, why.c_str());
            return 1;
        }
        const sim::Lcd::Screen shot = lcd->screen();
        std::printf("screen: %ux%u%s to %s\n", shot.width, shot.height, lcd->shown() ? "" : " (no frame shown)",
                    o.screen.c_str());
    }
    // The guest errors of every board the run had.
    const sim::GuestErrorRecord& errors = sim::guestErrorRecord();
    for (auto& e : errors.kept) std::printf("guest error: %s\n", e.c_str());
    if (errors.count > errors.kept.size())
        std::printf("guest errors: %llu more\n", static_cast<unsigned long long>(errors.count - errors.kept.size()));
    if (r.kind == sim::Stop::Kind::PowerCut) {
        std::printf("power cut: %s\n", r.reason.c_str());
        return 0;
    }
    // The board logic kept the board off to the end of the run: what the run did until then.
    if (r.kind == sim::Stop::Kind::PowerOff) {
        std::printf("board off: %s\n", r.reason.c_str());
        printSummary((m.clock.now() - runStartNs) / 1000000u, summary, power0, power1, suspends,
                     "wake_source=none time=off");
        return 0;
    }
    if (!r.completed && r.kind != sim::Stop::Kind::Reset) {
        std::printf("halted: %s\n", r.reason.c_str());
        return 2;
    }
    if (flushed && !flushOk) {
        std::printf("halted: the registry flush failed\n");
        return 2;
    }
    if (r.kind == sim::Stop::Kind::Reset) {
        std::printf("%s\n", r.reason.c_str());
        return 0;
    }
    std::printf("boot complete\n");
    if (o.run) {
        // The wake source as the kernel's drivers see it: IOCTL_HAL_GET_WAKE_SOURCE.
        DWORD source = 0xFFFFFFFF, returned = 0;
        if (!kern::kernelIoControl(0x010100A8, nullptr, 0, &source, sizeof source, &returned)) source = 0xFFFFFFFF;
        char wake[32];
        std::snprintf(wake, sizeof wake, "wake_source=0x%x ", source);
        printSummary(summary.virtualMs, summary, power0, power1, suspends, wake + kernelTime());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* slash = std::strrchr(argv[0], '/')) g_prog = slash + 1;
    else g_prog = argv[0];
    catchFaults();
    try {
        return run(parse(argc, argv));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n", g_prog, e.what());
        return 1;
    } catch (const sim::Stop& s) {
        std::fflush(stdout);
        std::printf("halted: %s\n", s.what());
        return 2;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: the simulator failed: %s\n", g_prog, e.what());
        return 3;
    }
}
