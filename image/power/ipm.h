// IPM, the SoC's power-management library, kernel part (IPM_K_*): the registered clients,
// their minimum operating points, frequency-change blocks and low-power readiness, and the
// choice of the operating point from them. Every change of this state runs with
// interrupts off through the kernel; the three shared readiness words are changed only by
// compare-exchange, because user-mode clients write them too.
#pragma once
#include <cstddef>

#include "oal_types.h"

// One operating point: a core frequency with the core supply it needs.
struct IPM_OP_INFO {
    DWORD clk0MHz, clk1MHz, clk2MHz, clk3MHz, clk4MHz;  // only clk1MHz is read (idle step)
    DWORD reserved;
    DWORD coreMHz;        // selects the frequency-change register values
    DWORD vccMainMv;      // core supply VccMain
    DWORD lowThreshold;   // utilisation (%) below which the idle profiler proposes slower
    DWORD highThreshold;  // utilisation (%) above which it proposes faster
    DWORD opIndex;
};
static_assert(sizeof(IPM_OP_INFO) == 44);
static_assert(offsetof(IPM_OP_INFO, coreMHz) == 24);
static_assert(offsetof(IPM_OP_INFO, opIndex) == 40);

inline constexpr DWORD IPM_OP_COUNT = 6;
inline constexpr DWORD IPM_MAX_CLIENTS = 32;
inline constexpr DWORD IPM_NAME_CHARS = 64;      // one name slot, NUL included
inline constexpr DWORD IPM_NAME_MAX = 63;        // characters kept of a client's name
inline constexpr DWORD IPM_LPM_COUNT = 3;

// Client identifiers: 0x1700 + slot.
inline constexpr DWORD IPM_CLIENT_BASE = 0x1700;
inline constexpr DWORD IPM_CLIENT_NONE = 0xFFFF;

// IPM_STATUS.
inline constexpr DWORD IPM_STATUS_SUCCESS = 0;
inline constexpr DWORD IPM_STATUS_PROFILER_DATA = 1;
inline constexpr DWORD IPM_STATUS_BAD_CLIENT = 3;
inline constexpr DWORD IPM_STATUS_DISABLED = 5;

// Mode bits (boot argument ipmMode).
inline constexpr DWORD IPM_MODE_ENABLED = 0x1;
inline constexpr DWORD IPM_MODE_DVFM = 0x2;
inline constexpr DWORD IPM_MODE_DEBUG_IDLE = 0x8;
inline constexpr DWORD IPM_MODE_LPM2 = 0x20;
inline constexpr DWORD IPM_MODE_LPM1 = 0x40;
inline constexpr DWORD IPM_MODE_LPM0 = 0x80;
inline constexpr DWORD IPM_MODE_WAKE_OFF = 0x100;
inline constexpr DWORD IPM_MODE_ALT_800 = 0x200;
inline constexpr DWORD IPM_MODE_DEEP_IDLE = 0x400;

// The power-management state; IPM command 11 copies it to callers byte for byte.
struct IPM_KERNEL_STATE {
    DWORD initMinOP;
    DWORD initMaxOP;
    DWORD dwCurrentOP;
    DWORD dwIPMMode;
    DWORD blockingFCSClientID;
    DWORD idleProfilerClientID;
    DWORD bootInitClientID;
    DWORD blockedFCSOP;
    DWORD clientBlockedFCS;
    DWORD clientMinOP[IPM_OP_COUNT];
    DWORD totalMinOP;
    DWORD totalMinOP_NoProfilerMinOp;
    DWORD clientsBitPosArray;
    WCHAR clientName[IPM_MAX_CLIENTS][IPM_NAME_CHARS];
    DWORD pSharedLPM;
    DWORD clientLPM[IPM_LPM_COUNT];
    DWORD maxProcState;
};
static_assert(sizeof(IPM_KERNEL_STATE) == 4188);
static_assert(offsetof(IPM_KERNEL_STATE, blockedFCSOP) == 0x1C);
static_assert(offsetof(IPM_KERNEL_STATE, clientMinOP) == 0x24);
static_assert(offsetof(IPM_KERNEL_STATE, totalMinOP) == 0x3C);
static_assert(offsetof(IPM_KERNEL_STATE, clientsBitPosArray) == 0x44);
static_assert(offsetof(IPM_KERNEL_STATE, clientName) == 0x48);
static_assert(offsetof(IPM_KERNEL_STATE, pSharedLPM) == 0x1048);
static_assert(offsetof(IPM_KERNEL_STATE, clientLPM) == 0x104C);
static_assert(offsetof(IPM_KERNEL_STATE, maxProcState) == 0x1058);

// What OEMInit hands IPM_K_Initialize, from the boot arguments.
struct IPM_K_INIT_ARGS {
    DWORD mode;
    DWORD currentOP;
    DWORD maxOP;
    DWORD minOP;
    DWORD noLPM;  // KITL is on: the BlockingFCS client withdraws its low-power readiness
};
static_assert(sizeof(IPM_K_INIT_ARGS) == 20);

inline constexpr DWORD IPM_SHARED_AREA_WORDS = 6;
// The shared readiness words sit alone in a page of their own: command 1 hands its physical
// address to user-mode clients to map.
inline constexpr DWORD IPM_SHARED_PAGE_BYTES = 4096;

extern "C" {
extern IPM_KERNEL_STATE g_IPMKernelState;
extern IPM_KERNEL_STATE* const g_pIPMKernelState;
extern IPM_OP_INFO g_IPMOPTable[IPM_OP_COUNT];
extern DWORD g_dwSharedLPM[];  // IPM_SHARED_PAGE_BYTES / 4 words, page aligned

void IPM_K_Initialize(const IPM_K_INIT_ARGS* args);
DWORD IPM_K_Register(LPCWSTR name, DWORD* pId);
DWORD IPM_K_DeRegister(DWORD* pId);
DWORD IPM_K_SetMinOP(DWORD client, DWORD op);
DWORD IPM_K_RelMinOP(DWORD client);
DWORD IPM_K_UpdateMinOP(DWORD client, DWORD op, DWORD set);
DWORD IPM_K_FCSBlock(DWORD client, DWORD profilerOnly);
DWORD IPM_K_FCSRelease(DWORD client, DWORD profilerOnly);
DWORD IPM_K_NotifyReadyForProcState(DWORD client, DWORD lpmMask);
DWORD IPM_K_ChangeOP(DWORD op);
DWORD IPM_K_IdleProfilerHandler();
DWORD IPM_K_GetEBOOTCfg(DWORD* out);
DWORD IPM_K_GetMemPhyAddr(DWORD* out);
DWORD IPM_K_DbgGetKernelState(void* out);
DWORD IPM_K_DbgGetCPUUtilize(DWORD* out);
DWORD IPM_K_UpdateMaxProcState();

BOOL IPM_K_NameEqual(LPCWSTR a, LPCWSTR b);
void IPM_K_NameCopy(WCHAR* dst, LPCWSTR src);
BOOL IPM_K_LpmSetBit(volatile DWORD* word, DWORD slot);
BOOL IPM_K_LpmClearBit(volatile DWORD* word, DWORD slot);

void IPM_K_DumpInitState();
void IPM_K_DumpClientState();
void IPM_K_DumpLPMState();
void IPM_K_DumpBlockState();
void IPM_K_DumpDVFMState();

// The operating points the boot arguments give, checked: 0 <= min <= current <= max <= 5.
BOOL IPM_K_ArgsValid(DWORD minOP, DWORD currentOP, DWORD maxOP);
}

inline constexpr const WCHAR* IPM_K_SRC = u"IPM_K_API";
