// The board's IOCTL table as the common OAL library's dispatcher walks it, the IOCTL codes
// the board answers, the generic handlers the common library supplies for some rows, and
// the board data those generic handlers read (the board defines it, the library links
// against it, as with g_oalIoCtlTable itself).
#pragma once
#include <cstddef>

#include "oal_types.h"

using PFN_IOCTL_HANDLER = BOOL (*)(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);

struct IOCTL_TABLE_ENTRY {
    DWORD code;
    DWORD flags;  // bit 0: call outside the dispatcher's critical section
    PFN_IOCTL_HANDLER pfnHandler;
};
static_assert(sizeof(IOCTL_TABLE_ENTRY) == 12);
static_assert(offsetof(IOCTL_TABLE_ENTRY, pfnHandler) == 8);

inline constexpr DWORD OAL_IOCTL_FLAG_NOCS = 0x1;

// Kernel and driver IOCTL codes (device 0x0101, function = (code >> 2) & 0xFFF).
inline constexpr DWORD IOCTL_HAL_GET_DEVICE_INFO = 0x01010004;
inline constexpr DWORD IOCTL_HAL_DDK_CALL = 0x01010014;
inline constexpr DWORD IOCTL_HAL_REFUSED = 0x01010024;  // answered FALSE by this board
inline constexpr DWORD IOCTL_HAL_GET_UUID = 0x01010034;
inline constexpr DWORD IOCTL_HAL_INIT_RTC = 0x01010038;
inline constexpr DWORD IOCTL_HAL_REBOOT = 0x0101003C;
inline constexpr DWORD IOCTL_HAL_TRANSLATE_IRQ = 0x01010048;
inline constexpr DWORD IOCTL_HAL_GET_DEVICEID = 0x01010054;
inline constexpr DWORD IOCTL_HAL_PROFILE = 0x01010058;
inline constexpr DWORD IOCTL_PROCESSOR_INFORMATION = 0x01010064;
inline constexpr DWORD IOCTL_HAL_GETREGSECUREKEYS = 0x0101008C;
inline constexpr DWORD IOCTL_HAL_REQUEST_IRQ = 0x01010090;
inline constexpr DWORD IOCTL_HAL_REQUEST_SYSINTR = 0x01010098;
inline constexpr DWORD IOCTL_HAL_ENABLE_WAKE = 0x010100A0;
inline constexpr DWORD IOCTL_HAL_DISABLE_WAKE = 0x010100A4;
inline constexpr DWORD IOCTL_HAL_GET_WAKE_SOURCE = 0x010100A8;
inline constexpr DWORD IOCTL_HAL_INITREGISTRY = 0x010100B0;
inline constexpr DWORD IOCTL_HAL_POSTINIT = 0x010100B4;
inline constexpr DWORD IOCTL_HAL_GET_HIVE_CLEAN_FLAG = 0x010100C4;
inline constexpr DWORD IOCTL_HAL_GET_RANDOM_SEED = 0x010100D0;
inline constexpr DWORD IOCTL_HAL_RELEASE_SYSINTR = 0x010100D8;
inline constexpr DWORD IOCTL_HAL_PRESUSPEND = 0x010100F4;
inline constexpr DWORD IOCTL_HAL_GET_HWENTROPY = 0x010100F8;
inline constexpr DWORD IOCTL_HAL_GET_CACHE_INFO = 0x01010108;
inline constexpr DWORD IOCTL_HAL_GET_RNDIS_MACADDR = 0x01010114;
inline constexpr DWORD IOCTL_HAL_QUERY_FORMAT_PARTITION = 0x01010118;
inline constexpr DWORD IOCTL_HAL_UPDATE_MODE = 0x01010134;
inline constexpr DWORD IOCTL_HAL_REGERASE = 0x0101019C;
inline constexpr DWORD IOCTL_HAL_WATCHDOG = 0x010101BC;
inline constexpr DWORD IOCTL_HAL_REGFLUSH = 0x010101C0;
// The board's own codes (function numbers 0xFA0 and up).
inline constexpr DWORD IOCTL_HAL_GET_BSP_ARGS = 0x01013E80;
inline constexpr DWORD IOCTL_IPM_COMMAND = 0x01013E84;
inline constexpr DWORD IOCTL_HAL_ACCEPTED = 0x01013E88;  // answered TRUE by this board
inline constexpr DWORD IOCTL_HAL_GET_PHYSICAL_ADDRESS = 0x01013EA8;
inline constexpr DWORD IOCTL_HAL_SET_PHYSICAL_ADDRESS = 0x01013EAC;
inline constexpr DWORD IOCTL_HAL_UPDATE_GPIO_INTR_CFG = 0x01013EBC;
inline constexpr DWORD IOCTL_HAL_GET_CPUID = 0x01013ED0;
inline constexpr DWORD IOCTL_PROF_SYSTEM = 0x01013EF8;
// The trace extension's requests (one handler serves them all).
inline constexpr DWORD IOCTL_XSCDBG_COPROC_READ = 0x01013F48;
inline constexpr DWORD IOCTL_XSCDBG_COPROC_WRITE = 0x01013F4C;
inline constexpr DWORD IOCTL_XSCDBG_GET_REGISTER_IDS = 0x01013F50;
inline constexpr DWORD IOCTL_XSCDBG_GET_REGISTER = 0x01013F54;
inline constexpr DWORD IOCTL_XSCDBG_SET_REGISTER = 0x01013F58;
inline constexpr DWORD IOCTL_XSCDBG_CONTROL = 0x01013F5C;
inline constexpr DWORD IOCTL_XSCDBG_READ_TRACE = 0x01013F60;
inline constexpr DWORD IOCTL_XSCDBG_WATCH_THREAD = 0x01013F64;
inline constexpr DWORD IOCTL_XSCDBG_READ_MEMORY = 0x01013F68;
inline constexpr DWORD IOCTL_XSCDBG_GET_DESCRIPTOR = 0x01013F6C;
inline constexpr DWORD IOCTL_PERFMEXT_BEGINSESSION = 0x01013F70;  // also the trace extension's version query
inline constexpr DWORD IOCTL_PERFMEXT_ENDSESSION = 0x01013F74;

// The KITL requests the board hands on to the kernel's KITL unchanged, in table order.
inline constexpr DWORD OAL_KITL_FORWARD_CODES[12] = {0x01010088, 0x0101007C, 0x01010084, 0x01010078,
                                                     0x01010070, 0x01010074, 0x01010068, 0x0101006C,
                                                     0x01010080, 0x0101009C, 0x010100A8, 0x010100AC};

// IOCTL_HAL_GET_DEVICE_INFO: the u32 request code of the input.
inline constexpr DWORD SPI_GETPLATFORMVERSION = 224;
inline constexpr DWORD SPI_GETOEMINFO = 258;
inline constexpr DWORD SPI_GETPROJECTNAME = 259;
inline constexpr DWORD SPI_GETPLATFORMNAME = 260;
inline constexpr DWORD SPI_GETUUID = 263;

struct PLATFORMVERSION {
    DWORD dwMajor;
    DWORD dwMinor;
};
static_assert(sizeof(PLATFORMVERSION) == 8);

// IOCTL_PROCESSOR_INFORMATION answer.
struct PROCESSOR_INFO {
    WORD wVersion;
    WCHAR szProcessCore[40];
    WORD wCoreRevision;
    WCHAR szProcessorName[40];
    WORD wProcessorRevision;
    WCHAR szCatalogNumber[100];
    WCHAR szVendor[100];
    DWORD dwInstructionSet;
    DWORD dwClockSpeed;
};
static_assert(sizeof(PROCESSOR_INFO) == 576);
static_assert(offsetof(PROCESSOR_INFO, szProcessCore) == 2);
static_assert(offsetof(PROCESSOR_INFO, szProcessorName) == 84);
static_assert(offsetof(PROCESSOR_INFO, szCatalogNumber) == 166);
static_assert(offsetof(PROCESSOR_INFO, szVendor) == 366);
static_assert(offsetof(PROCESSOR_INFO, dwInstructionSet) == 568);

// IOCTL_HAL_DDK_CALL input: the bus request of a driver.
struct OAL_DDK_PARAMS {
    DWORD function;       // OAL_DDK_*
    DWORD interfaceType;  // 0: the SoC's internal bus
    DWORD busNumber;
    DWORD address;        // bus address to translate
};
static_assert(sizeof(OAL_DDK_PARAMS) == 16);
inline constexpr DWORD OAL_DDK_GET_BUS_DATA = 1;
inline constexpr DWORD OAL_DDK_SET_BUS_DATA = 2;
inline constexpr DWORD OAL_DDK_TRANSLATE_BUS_ADDRESS = 3;
inline constexpr DWORD OAL_DDK_INTERFACE_INTERNAL = 0;

extern "C" {
extern const IOCTL_TABLE_ENTRY g_oalIoCtlTable[];

// Board data the generic handlers return (UTF-16, zero-terminated).
extern const WCHAR g_oalIoCtlPlatformName[];
extern const WCHAR g_oalIoCtlPlatformOEM[];
extern const WCHAR g_oalIoCtlProjectName[];
extern const PLATFORMVERSION g_oalIoCtlPlatformVersion;
extern const WCHAR g_oalIoCtlProcessorVendor[];
extern const WCHAR g_oalIoCtlProcessorName[];
extern const WCHAR g_oalIoCtlProcessorCore[];
// What woke the board last (0xFFFFFFFF until the first resume); the resume path writes it.
extern DWORD g_dwWakeSource;

// Generic handlers of the common OAL library.
BOOL OALIoCtlHalGetDeviceInfo(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalGetUUID(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlProcessorInfo(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalGetRandomSeed(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalGetRegSecureKeys(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalDdkCall(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalGetWakeSource(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlKitlForward(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
}
