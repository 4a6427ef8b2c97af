// The registry image in registry.dat on the NandDisk: the kernel's two hooks (OEMGLOBAL
// +0x08C and +0x090), the switches and erase behind IOCTL_HAL_REGFLUSH / IOCTL_HAL_REGERASE,
// and the one owner word that keeps the flash stack's users from running inside each other.
#pragma once
#include "oal_types.h"

inline constexpr DWORD REGFLUSH_READ_ON = 0x40000000;
inline constexpr DWORD REGFLUSH_WRITE_ON = 0x20000000;
inline constexpr DWORD REGFLUSH_SET = 0x80000000;

// Users of the flash stack (its one driver context and one open file).
enum FlashUser : DWORD {
    FLASH_USER_NONE = 0,
    FLASH_USER_REG_READ = 1,
    FLASH_USER_REG_WRITE = 2,
    FLASH_USER_REG_ERASE = 3,
    FLASH_USER_UPDATE_MODE = 4,
};

extern "C" {
extern DWORD RegFlushEnable;
extern DWORD RegFlushStatus;

DWORD ReadRegistryFromOEM(DWORD dwFlags, LPBYTE pBuffer, DWORD length);
BOOL WriteRegistryToOEM(DWORD dwFlags, LPBYTE pBuffer, DWORD length);
void EraseRegistryInOEM();
DWORD RegflushIoCtrl(DWORD command);
BOOL OALIoCtlHalRegFlush(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalRegErase(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);

// Takes the flash stack for `user`; FALSE (and a log line) when another user holds it.
BOOL OALFlashAcquire(DWORD user);
void OALFlashRelease(DWORD user);
}
