// The kernel's services the image calls (through NKGLOBAL or the fixed entry points), its
// NKGLOBAL table with every slot filled, and the reset to a fresh kernel.
// Services this stand-in does not provide end the run with a report that names the slot,
// never with a call through a null pointer.
#include <cstdio>
#include <cstring>

#include "kernel_internal.h"
#include "nkservices.h"
#include "sim/board.h"

namespace kern {
namespace detail {

Config g_config;
State g_state;
NKGLOBAL g_nk;

void vprint(LPCWSTR fmt, va_list args);  // kernel_log.cpp
void irqEnter();
void irqLeave();
void setInterruptEvent(DWORD s);

void misuse(const std::string& what) { throw sim::Stop(sim::Stop::Kind::Fault, "kernel: " + what); }

[[noreturn]] void notProvided(const char* slot) {
    misuse(std::string("the image called ") + slot + ", which this kernel does not provide");
}

namespace {
DWORD g_kdata[0x100 / 4];

void slot70() { ++g_state.slot70Calls; }

// The kernel's own handler of a data abort the board's hook passes on: it records the
// fault (the stand-in has no faulting thread to end or debugger to hand it to).
void kernelDataAbort() {
    ++g_state.kernelAborts;
    g_state.lastKernelAbortFsr = sim::haveBoard() ? sim::board().cpu.read(15, 0, 5, 0, 0) : 0;
}

LPVOID exchangeDataAbort(LPVOID handler) {
    platformCall("the data-abort vector exchange");
    if (!handler) misuse("the data-abort vector exchanged for a null handler");
    ++g_state.dataAbortExchanges;
    LPVOID old = g_state.dataAbortVector;
    g_state.dataAbortVector = handler;
    return old;
}
DWORD slotB8NotProvided() { notProvided("NKGLOBAL +0xB8"); }
}  // namespace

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
    nk.pfnNKCallIntChain = NKCallIntChain;
    nk.pfnKITLIoctl = KITLIoctl;
    nk.pfnIrqEnter = irqEnter;
    nk.pfnIrqLeave = irqLeave;
    nk.pfnProfilerHit = ProfilerHit;
    installRegistryServices(nk);
    nk.pfnNKSetInterruptEvent = setInterruptEvent;
    nk.pfnExchangeDataAbort = exchangeDataAbort;
    nk.pfnSlot70 = slot70;
    nk.pfnSlotB8 = slotB8NotProvided;
    return nk;
}

void resetKdata() { std::memset(g_kdata, 0, sizeof g_kdata); }
volatile DWORD* kdata() { return g_kdata; }

void platformCall(const char* what) {
    if (sim::haveBoard() && sim::board().dramSelfRefresh())
        sim::board().guestError(std::string("platform call ") + what + " while DRAM is in self-refresh");
}

void checkNoLockHeld(const char* where) {
    if (g_state.criticalDepth != 0)
        misuse(std::string(where) + " with " + std::to_string(g_state.criticalDepth) + " critical section(s) held");
}

}  // namespace detail

using namespace detail;

Config& config() { return g_config; }
State& state() { return g_state; }
NKGLOBAL& nkglobal() { return g_nk; }

LPVOID kernelDataAbortHandler() { return reinterpret_cast<LPVOID>(&kernelDataAbort); }

void reset() {
    g_state = State{};
    g_state.dataAbortVector = kernelDataAbortHandler();
    resetLog();
    resetRegistry();
    g_nk = makeNk();
    resetKdata();
}

void setCurrentThread(uint32_t id) { kdata()[KDATA_CURTHREAD] = id; }

BOOL kernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD ret) {
    if (!g_state.oem || !g_state.oem->pfnIoctl) misuse("an IOCTL before the board's OEMGLOBAL is known");
    return g_state.oem->pfnIoctl(code, in, inSize, out, outSize, ret);
}
uint32_t currentThread() { return kdata()[KDATA_CURTHREAD]; }

}  // namespace kern

using namespace kern;
using namespace kern::detail;

extern "C" {

void SetLastError(DWORD code) {
    platformCall("SetLastError");
    g_state.lastError = code;
}

// A critical section records its owner (the current thread) and how often it entered;
// another thread entering a held section would block, which this single-threaded kernel
// reports instead.
void InitializeCriticalSection(CRITICAL_SECTION* cs) { std::memset(cs, 0, sizeof *cs); }
void EnterCriticalSection(CRITICAL_SECTION* cs) {
    const DWORD me = currentThread();
    if (cs->count != 0 && cs->owner != me)
        misuse("thread " + std::to_string(me) + " entered a critical section held by thread " + std::to_string(cs->owner));
    cs->owner = me;
    ++cs->count;
    ++g_state.criticalDepth;
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (cs->count == 0) misuse("LeaveCriticalSection without Enter");
    if (cs->owner != currentThread())
        misuse("thread " + std::to_string(currentThread()) + " left a critical section held by thread " +
               std::to_string(cs->owner));
    if (--cs->count == 0) cs->owner = 0;
    --g_state.criticalDepth;
}

BOOL KITLIoctl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD ret) {
    platformCall("KITLIoctl");
    const BOOL answer = g_config.kitlIoctl ? g_config.kitlIoctl(code, in, inSize, out, outSize, ret) : FALSE;
    g_state.kitlCalls.push_back({code, in, inSize, out, outSize, ret, answer});
    g_state.calls.push_back("KITLIoctl " + std::to_string(code));
    return answer;
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
    platformCall("InterlockedExchange");
    LONG old = *target;
    *target = value;
    return old;
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG newValue, LONG expected) {
    platformCall("InterlockedCompareExchange");
    LONG old = *target;
    if (old == expected) *target = newValue;
    return old;
}

volatile DWORD* OALKDataPage() { return kdata(); }

// The registry services reach the kernel through its table, as the kernel's stubs do.
LONG NKRegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options, DWORD sam,
                       LPVOID security, HKEY* key, LPDWORD disposition) {
    return g_nk.pfnRegCreateKeyExW(root, subKey, reserved, cls, options, sam, security, key, disposition);
}
LONG NKRegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    return g_nk.pfnRegSetValueExW(key, name, reserved, type, data, size);
}
LONG NKRegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    return g_nk.pfnRegQueryValueExW(key, name, reserved, type, data, size);
}
LONG NKRegCloseKey(HKEY key) { return g_nk.pfnRegCloseKey(key); }

DWORD OEMDefaultReturn0(DWORD, DWORD) { return 0; }
DWORD OEMDefaultReturnArg1(DWORD a, DWORD) { return a; }
DWORD OEMDefaultReturnArg2(DWORD, DWORD b) { return b; }

}  // extern "C"
