// The kernel stand-in's control side, for the runner and tests: its configuration, the
// captured debug log (UTF-8 lines), and the state the kernel keeps about the board.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nkglobal.h"
#include "oemglobal.h"

namespace kern {

struct Config {
    uint32_t mainMemoryEnd = 0x86000000;  // what the kernel's memory layout says before OEMInit
    bool echoLog = false;                 // print each log line to stdout as it completes
    // Sees the text of every debug print as it is made (UTF-8), before the bounded log may
    // drop it: for counts over runs longer than the log keeps.
    std::function<void(const std::string& text)> onPrint;
    std::function<void()> run;            // the kernel's run phase after start-up (optional)
    // Runs right after OEMInitGlobals, before the kernel's first call into the board: the
    // image is loaded and its statics fresh, so a test can set up what OEMInit will meet.
    std::function<void()> afterInitGlobals;
    // Interrupts: a run fails with "interrupt storm" when more than stormLimit interrupts are
    // taken within stormWindowNs of virtual time (a source that never stops interrupting).
    unsigned stormLimit = 1000;
    uint64_t stormWindowNs = 10'000'000;
    uint32_t interruptedPc = 0x80012340;  // return address handed to the IRQ entry
    // The kernel's KITL side: the answer KITLIoctl gives (default: no KITL transport, FALSE).
    std::function<BOOL(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD ret)> kitlIoctl;
    // When set, start-up ends as a cold boot of the platform does: IOCTL_HAL_INIT_RTC with
    // this default time, which the board replaces with its clock chip's time when it can.
    std::optional<SYSTEMTIME> coldBootTime;
    // The registry: bytes per call of the read and write passes through OEMGLOBAL +0x08C and
    // +0x090, and faults to inject (a nonzero answer is the error the call returns): creating
    // a key by its path from HKLM, setting a value by its name.
    DWORD regChunk = 4096;
    std::function<LONG(const std::string& keyPath)> regCreateFault;
    std::function<LONG(const std::string& valueName)> regSetFault;
};

// One registry value as the kernel keeps it: its type and its bytes, exactly as set.
struct RegValue {
    DWORD type = 0;
    std::vector<uint8_t> data;
    bool operator==(const RegValue&) const = default;
};

// What the start-up read pass gave the kernel.
enum class RegLoad {
    NotRead,     // no pass yet
    Clean,       // the board asked for a clean hive: no pass, the default registry
    NoHook,      // OEMGLOBAL +0x08C empty
    ReadingOff,  // the board answered 0xFFFFFFFF (reading switched off)
    NoImage,     // the pass delivered nothing: the default registry
    BadImage,    // the bytes did not parse as this kernel's image: the default registry
    Loaded,      // the stored image is the registry
};

// One call of KITLIoctl, its six arguments as given and the kernel's answer.
struct KitlCall {
    DWORD code;
    LPVOID in;
    DWORD inSize;
    LPVOID out;
    DWORD outSize;
    LPDWORD ret;
    BOOL answer;
};

// One installable ISR of the kernel's chain. The chain is keyed by the value the image
// passes to NKCallIntChain; its handlers are asked in order: Claim answers with its SYSINTR,
// Nop answers SYSINTR_NOP, Chain passes on. The action runs first (e.g. to quiet a device).
struct Isr {
    enum class Kind { Claim, Chain, Nop };
    Kind kind = Kind::Chain;
    DWORD sysintr = 0;
    std::function<void()> action;
    uint64_t calls = 0;
};

// What a run of the idle kernel did (runIdle).
struct RunSummary {
    uint64_t virtualMs = 0, ticks = 0, irqs = 0, idleMs = 0, wakes = 0;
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
    CRITICAL_SECTION* ioctlSection = nullptr;  // the IOCTL dispatcher's, once POSTINIT created it
    // The registry's start-up questions: start with a clean system hive, clean user profiles.
    bool hiveCleanSystem = false, hiveCleanUsers = false;
    unsigned criticalDepth = 0;          // critical sections entered and not left, all threads
    std::vector<KitlCall> kitlCalls;

    // Interrupts.
    uint64_t irqs = 0;                   // IRQ entries taken
    uint64_t ticks = 0;                  // entries that answered SYSINTR_RESCHED
    uint64_t nops = 0;                   // entries that answered SYSINTR_NOP
    uint64_t irqEnters = 0, irqLeaves = 0;  // NKGLOBAL +0x28 / +0x2C calls
    std::map<DWORD, uint64_t> events;    // SYSINTR events signalled by the IRQ entry
    std::map<DWORD, uint64_t> resignals; // SYSINTR events signalled again through +0x44
    std::vector<DWORD> eventLog;         // every signalled SYSINTR in order (first 100000)
    std::vector<DWORD> pending;          // signalled and not yet taken by an IST
    std::vector<DWORD> profilerHits;     // interrupted addresses handed to ProfilerHit (first 100000)
    uint64_t profilerHitCount = 0;
    std::map<unsigned, std::vector<Isr>> isrChain;
    std::map<DWORD, std::function<void(DWORD)>> ists;  // interrupt service threads by SYSINTR
    std::deque<uint64_t> recentIrqs;     // times of the last stormLimit entries
    uint64_t idles = 0, wakes = 0;

    // Power.
    uint64_t powerOffs = 0;              // OEMPowerOff calls that came back
    DWORD wakeSource = 0xFFFFFFFF;       // IOCTL_HAL_GET_WAKE_SOURCE after the last one
    uint64_t profilerStarts = 0, profilerStops = 0;

    // Registry.
    RegLoad regLoad = RegLoad::NotRead;
    size_t regReadBytes = 0;             // bytes the last read pass delivered
    uint64_t regReadCalls = 0, regWriteCalls = 0;  // calls through +0x08C / +0x090
    uint64_t regFlushes = 0;             // write passes ended
    uint64_t regValueWrites = 0;         // values set through NKGLOBAL +0x38

    // The data-abort vector (NKGLOBAL +0x48 exchanges it): the handler the core's data-abort
    // exception runs, the kernel's own until the board installs another.
    LPVOID dataAbortVector = nullptr;
    uint64_t dataAbortExchanges = 0;
    uint64_t dataAborts = 0;             // data-abort exceptions taken
    uint64_t kernelAborts = 0;           // of them, those that reached the kernel's own handler
    DWORD lastKernelAbortFsr = 0;        // the fault status the kernel's handler found
};

Config& config();
State& state();
NKGLOBAL& nkglobal();
void reset();  // a fresh kernel: empty log, default state, config kept

const std::string& logText();
// Bytes the echo (Config::echoLog) has looked through for line ends since the process began:
// each printed byte once, however long a line grows before it ends.
uint64_t logEchoScanned();
std::vector<std::string> logLines();  // complete lines, without "\r\n"; a trailing partial line too
bool logHas(const std::string& line);
void clearLog();
std::string utf8(const char16_t* s, size_t n = std::string::npos);

// KernelIoControl: a request of the kernel or a driver, through the board's IOCTL slot of
// OEMGLOBAL (the common library's dispatcher over the board's table).
BOOL kernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD ret);

void setCurrentThread(uint32_t id);

// The data-abort exception: the core takes it (the fault status in CP15 c5 is the core's)
// and runs the vector's handler with interrupts off. The trace unit's buffer-full debug
// exception comes this way (attachBoard hooks it up); dataAbort(fsr) is an abort of the
// running code with that fault status.
void takeDataAbort();
void dataAbort(DWORD fsr);
// The kernel's own data-abort handler (what the vector holds before the board changes it).
LPVOID kernelDataAbortHandler();
uint32_t currentThread();

// The kernel's interrupt side. attachBoard() hooks the kernel into the board's interrupt
// points (KernelStart does it); the rest call the image through its OEMGLOBAL slots.
void attachBoard();
void installIsr(unsigned key, Isr isr);
void setIst(DWORD sysintr, std::function<void(DWORD)> ist);  // runs for each signal in runIdle
BOOL interruptEnable(DWORD sysintr);
void interruptDone(DWORD sysintr);
void setRescheduleTime(DWORD ms);  // the kernel's variable, then the update with interrupts off
void idleOnce();                    // one pass of the idle thread: OEMIdle with interrupts off
uint64_t idleCounts();              // the kernel's 64-bit idle time in timer counts
// The kernel with nothing to run for `ms` of virtual time; with wakeEveryMs a thread that
// sleeps that long again and again. The run asks for its length: the board's virtual-time
// budget (BoardConfig::budgetNs) then counts from its end.
RunSummary runIdle(uint32_t ms, uint32_t wakeEveryMs = 0);
// The kernel powers the system off (the power manager's suspend request): with the scheduler
// stopped and interrupts off it calls the board's OEMPowerOff (OEMGLOBAL +0x054); when that
// returns, the board has been suspended and woken: the kernel asks IOCTL_HAL_GET_WAKE_SOURCE
// (state().wakeSource) and runs on with interrupts as they were. A board that stays off ends
// the run inside (Stop::Kind::PowerOff).
DWORD powerOff();
// The kernel's profiler: its start and stop through OEMGLOBAL +0x0A0 and +0x0A4; meanwhile
// the image's tick hands each sample to ProfilerHit (state().profilerHits).
void profilerStart(DWORD intervalUs);
void profilerStop();

// The registry (paths from HKLM, '\\'-separated, names case-insensitive; 8-bit text is taken
// as Latin-1). Tests and the runner read and set it directly; the image reaches it only
// through the NKGLOBAL services.
bool regSet(const std::string& path, const std::string& name, DWORD type, const std::vector<uint8_t>& data,
            bool isVolatile = false);
bool regSetDword(const std::string& path, const std::string& name, DWORD value);
bool regSetString(const std::string& path, const std::string& name, const std::string& text);
std::optional<RegValue> regGet(const std::string& path, const std::string& name);
std::optional<DWORD> regGetDword(const std::string& path, const std::string& name);
std::optional<std::string> regGetString(const std::string& path, const std::string& name);  // REG_SZ up to its NUL
bool regKeyExists(const std::string& path);
bool regKeyVolatile(const std::string& path);
std::vector<std::string> regValueNames(const std::string& path);
size_t regOpenHandles();  // keys the image opened and has not closed
std::vector<std::string> regDump();  // "[HKLM\\path]" lines, each value indented below its key
// The stored image of the non-volatile keys, and loading one (false, registry unchanged,
// when the bytes are not a whole image).
std::vector<uint8_t> regImage();
bool regLoadImage(const uint8_t* p, size_t n);
// The read pass through OEMGLOBAL +0x08C (start-up runs it; tests may run it again) and the
// write pass through +0x090: true when every call of the pass answered TRUE.
RegLoad readRegistry();
bool regFlush();

}  // namespace kern
