// What the kernel stand-in's files share: its configuration, state and NKGLOBAL table.
#pragma once
#include <string>

#include "kernel.h"
#include "sim/stop.h"

namespace kern::detail {

extern Config g_config;
extern State g_state;
extern NKGLOBAL g_nk;

inline constexpr DWORD kSysIntrNop = 0, kSysIntrResched = 1, kSysIntrChain = 3;

NKGLOBAL makeNk();
void resetKdata();
volatile DWORD* kdata();
[[noreturn]] void notProvided(const char* slot);
void resetLog();
void resetInterrupts();
// A kernel rule the image broke (a lock held where none may be, a service misused).
[[noreturn]] void misuse(const std::string& what);
// The kernel checks that the image left no critical section held before it calls `where`.
void checkNoLockHeld(const char* where);
void resetRegistry();
void installRegistryServices(NKGLOBAL& nk);
void registryStartUp(OEMGLOBAL* oem);
// The kernel runs from DRAM: a call into it while DRAM is in self-refresh would fetch from
// memory that cannot answer (a guest error).
void platformCall(const char* what);

}  // namespace kern::detail
