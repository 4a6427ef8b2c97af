// Registry persistence. The kernel's read pass (start flag, then calls until one delivers 0)
// and write pass (start flag with the first data, more data, then length 0) run outside any
// lock of the image; the IOCTLs run inside the dispatcher's section. All of them, and the
// update-mode rewrite of the loader's page, take the flash stack's owner word for the length
// of each call: the stack has one driver context and one open file, and a call that finds it
// taken fails and logs instead of running inside another.
#include "flash/regpersist.h"

#include "flash/oemfs.h"
#include "lib/caller_copy.h"
#include "nkservices.h"
#include "oal/globals.h"
#include "oal/ioctl.h"
#include "oal_ioctl.h"

namespace {
HANDLE g_handle = INVALID_HANDLE_VALUE;
// The pass the open handle belongs to: a call of the other pass must not use (and end) it.
enum Pass : DWORD { kNoPass, kReadPass, kWritePass };
DWORD g_pass = kNoPass;
DWORD g_bytesRead = 0;
DWORD g_bytesWritten = 0;
volatile LONG g_flashOwner = FLASH_USER_NONE;

const WCHAR* userName(DWORD u) {
    switch (u) {
        case FLASH_USER_REG_READ: return u"registry read";
        case FLASH_USER_REG_WRITE: return u"registry write";
        case FLASH_USER_REG_ERASE: return u"registry erase";
        case FLASH_USER_UPDATE_MODE: return u"update mode";
        default: return u"none";
    }
}

struct Owner {
    DWORD user;
    bool held;
    explicit Owner(DWORD u) : user(u), held(OALFlashAcquire(u) != FALSE) {}
    ~Owner() {
        if (held) OALFlashRelease(user);
    }
};

// The erase; 0 when it ran (a volume that cannot be opened holds no image it could remove),
// otherwise the error its IOCTL reports: the flash stack was busy, the directory or the FAT
// could not be read (the file may be there and stays), or the commit that removes the file
// failed.
DWORD eraseRegistry() {
    NKDbgPrintfW(u"Erase Registry!!!!\r\n");
    Owner owner(FLASH_USER_REG_ERASE);
    if (!owner.held) return ERROR_BUSY;
    g_handle = MyCreateFile("registry.dat", GENERIC_WRITE, CREATE_ALWAYS);
    const BOOL removed =
        g_handle == INVALID_HANDLE_VALUE ? OEMFS_OpenFailure() != OEMFS_UNREADABLE : MyCloseFile(g_handle);
    g_handle = INVALID_HANDLE_VALUE;
    g_pass = kNoPass;
    return removed ? 0 : ERROR_WRITE_FAULT;
}
}  // namespace

extern "C" {

DWORD RegFlushEnable = REGFLUSH_READ_ON;
DWORD RegFlushStatus = 0;

BOOL OALFlashAcquire(DWORD user) {
    const LONG was = InterlockedCompareExchange(&g_flashOwner, static_cast<LONG>(user), FLASH_USER_NONE);
    if (was == FLASH_USER_NONE) return TRUE;
    NKDbgPrintfW(u"Flash busy: %s refused while %s runs\r\n", userName(user), userName(static_cast<DWORD>(was)));
    return FALSE;
}

void OALFlashRelease(DWORD user) { InterlockedCompareExchange(&g_flashOwner, FLASH_USER_NONE, static_cast<LONG>(user)); }

DWORD ReadRegistryFromOEM(DWORD flags, LPBYTE buf, DWORD len) {
    if (!(RegFlushEnable & REGFLUSH_READ_ON)) {
        NKDbgPrintfW(u"ReadRegistryFromOEM -- ignore read\r\n");
        return 0xFFFFFFFF;
    }
    Owner owner(FLASH_USER_REG_READ);
    if (!owner.held) return 0;
    if (flags & 1) {
        NKDbgPrintfW(u"ReadRegistryFromOEM -- START -- (%d)\r\n", g_bytesRead);
        g_handle = MyCreateFile("registry.dat", GENERIC_READ, OPEN_EXISTING);
        g_pass = kReadPass;
        g_bytesRead = 0;
    }
    // A read call in the middle of a write pass finds no read handle; closing the write
    // handle here would commit the image written so far.
    if (g_handle == INVALID_HANDLE_VALUE || g_pass != kReadPass) {
        NKDbgPrintfW(u"ReadRegistryFromOEM: INVALID_HANDLE_VALUE\r\n");
        return 0;
    }
    RegFlushStatus = 1;
    DWORD n = 0;
    if (len) {
        // A read that fails ends the pass: the kernel gets no bytes that were not read.
        if (!MyReadFile(g_handle, buf, len, &n)) {
            NKDbgPrintfW(u"ReadRegistryFromOEM: read error\r\n");
            n = 0;
        }
        g_bytesRead += n;
    } else {
        RegFlushStatus &= ~1u;
    }
    if (n == 0) {
        MyCloseFile(g_handle);
        NKDbgPrintfW(u"ReadRegistryFromOEM -- END -- (%d)\r\n", g_bytesRead);
        g_handle = INVALID_HANDLE_VALUE;
        g_pass = kNoPass;
    }
    return n;
}

BOOL WriteRegistryToOEM(DWORD flags, LPBYTE buf, DWORD len) {
    if (!(RegFlushEnable & REGFLUSH_WRITE_ON)) return TRUE;
    Owner owner(FLASH_USER_REG_WRITE);
    if (!owner.held) return FALSE;
    if (flags & 1) {
        NKDbgPrintfW(u"WriteRegistryToOEM -- START -- (%d)\r\n", g_bytesWritten);
        g_bytesWritten = 0;
        // A volume a power cut left without its first block is formatted again first: the
        // flush can then store the image (files other than this one were lost with the block).
        g_handle = OEMFS_CreateRebuilding("registry.dat");
        g_pass = kWritePass;
    }
    if (g_handle == INVALID_HANDLE_VALUE || g_pass != kWritePass) {
        NKDbgPrintfW(u"WriteRegistryToOEM: INVALID_HANDLE_VALUE\r\n");
        return FALSE;
    }
    RegFlushStatus = 2;
    if (len) {
        DWORD n = 0;
        MyWriteFile(g_handle, buf, len, &n);
        if (n == len) {
            g_bytesWritten += n;
            return TRUE;
        }
        NKDbgPrintfW(u"WriteRegistryToOEM: write error\r\n");
        RegFlushStatus |= 0x40;
        return FALSE;
    }
    // The commit reports what it did: a pass whose data or commit failed ends with FALSE and
    // leaves the stored image as it was.
    const BOOL committed = MyCloseFile(g_handle);
    g_handle = INVALID_HANDLE_VALUE;
    g_pass = kNoPass;
    RegFlushStatus &= ~2u;
    NKDbgPrintfW(u"WriteRegistryToOEM -- END -- (%d)\r\n", g_bytesWritten);
    if (!committed) NKDbgPrintfW(u"WriteRegistryToOEM: commit failed\r\n");
    return committed;
}

void EraseRegistryInOEM() { eraseRegistry(); }

DWORD RegflushIoCtrl(DWORD cmd) {
    NKDbgPrintfW(u"RegflushIoCtrl 0x%x\n\r", cmd);
    if (cmd & REGFLUSH_SET) {
        RegFlushEnable = (RegFlushEnable & ~REGFLUSH_READ_ON) | (cmd & REGFLUSH_READ_ON);
        RegFlushEnable = (RegFlushEnable & ~REGFLUSH_WRITE_ON) | (cmd & REGFLUSH_WRITE_ON);
        g_OEMGlobal.pfnWriteRegistry = WriteRegistryToOEM;
        g_OEMGlobal.pfnReadRegistry = ReadRegistryFromOEM;
        return cmd;
    }
    if (cmd == 0) return RegFlushStatus;
    NKDbgPrintfW(u"RegflushIoCtrl Error on 0x%x\r\n", cmd);
    return 0xFFFFFFFF;
}

BOOL OALIoCtlHalRegFlush(DWORD, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    NKDbgPrintfW(u"+++ IOCTL_HAL_REGFLUSH +++\r\n");
    if (!in || inSize < 4 || !out || outSize < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller's words are reached through the guarded copies, as every board handler does.
    DWORD cmd = 0;
    if (!CallerLoadWord(cmd, in)) return OALIoCtlBadUserBuffer();
    const DWORD r = RegflushIoCtrl(cmd);
    if (!CallerStoreWord(out, r)) return OALIoCtlBadUserBuffer();
    if (!OALIoCtlReturnSize(pOutSize, 4)) return OALIoCtlBadUserBuffer();
    return TRUE;
}

BOOL OALIoCtlHalRegErase(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
    // An erase that was refused or could not be committed is reported, not answered TRUE.
    if (const DWORD error = eraseRegistry()) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
