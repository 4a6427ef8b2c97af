// Kernel, start-up library and common OAL library services the image calls. The kernel's
// services go through its NKGLOBAL table (kernel stubs linked with the image); these are
// the names the image links against.
#pragma once
#include <cstdarg>
#include "nkglobal.h"
#include "oal_types.h"

extern "C" {
// Kernel debug print and formatter (UTF-16; %s is UTF-16 text, %S and %hs 8-bit text).
void NKDbgPrintfW(LPCWSTR fmt, ...);
int NKwvsprintfW(LPWSTR buf, LPCWSTR fmt, va_list args, int maxChars);
void SetLastError(DWORD code);
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
BOOL INTERRUPTS_ENABLE(BOOL enable);
DWORD NKCallIntChain(BYTE irq);
BOOL KITLIoctl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD ret);
void ProfilerHit(DWORD ra);
LONG NKRegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options,
                       DWORD sam, LPVOID security, HKEY* key, LPDWORD disposition);
LONG NKRegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG NKRegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG NKRegCloseKey(HKEY key);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG newValue, LONG expected);

// Kernel start-up library: maps OEMAddressTable and enters the kernel; never returns.
void KernelStart(DWORD addressTablePA);

// Common OAL library.
BOOL OEMIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD ret);
LPVOID OALPAtoVA(DWORD pa, BOOL cached);
DWORD OALVAtoPA(LPCVOID va);

// The kernel data page (0xFFFFC800 on the board): +0x08 current thread, +0x0C current process.
volatile DWORD* OALKDataPage();
}

inline constexpr DWORD KDATA_CURTHREAD = 0x08 / 4;
inline constexpr DWORD KDATA_CURPROCESS = 0x0C / 4;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
