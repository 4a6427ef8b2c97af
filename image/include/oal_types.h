// Platform types the image compiles against: the Windows CE scalar types, text and the
// calendar record, as the CE 6.00 headers define them for ARM (all 32-bit, little-endian).
#pragma once
#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = uint8_t;
using UCHAR = uint8_t;
using UINT8 = uint8_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using UINT16 = uint16_t;
using DWORD = uint32_t;
using UINT32 = uint32_t;
using ULONG = uint32_t;
using UINT = unsigned int;
using INT = int;
using INT32 = int32_t;
using LONG = int32_t;
using UINT64 = uint64_t;
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
using WCHAR = char16_t;
using CHAR = char;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using HANDLE = void*;
using HKEY = DWORD;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// Win32 error codes the image reports through SetLastError.
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~uintptr_t{0}))
