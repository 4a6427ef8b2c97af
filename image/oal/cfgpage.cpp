// The loader configuration page and the two IOCTLs that deal with the loader's flash
// settings: the update-mode request (rewrites the page) and the format-partition query.
#include "oal/cfgpage.h"

#include "flash/regpersist.h"
#include "lib/bytes.h"
#include "lib/caller_copy.h"
#include "lib/le.h"
#include "nkservices.h"
#include "oal/bsp_args.h"
#include "oal/dbgzones.h"
#include "oal/ioctl.h"
#include "oal_ioctl.h"

namespace {
// Keeps the loader's flash copy of the boot arguments in step with an update-mode request. The
// IOCTL sets the field in the live page, then OALSetEbootFlag takes the flash stack, reads the
// stored page, patches one field and rewrites the block. Reads and writes share g_CfgPageBuffer,
// so they must run under that acquire. The block number chosen here depends on the sector size: 6
// for 2048 bytes, otherwise 28. The format-partition query reads only the live page.
DWORD cfgBlock(const FlashInfo& f) { return f.wDataBytesPerSector == 2048 ? 6 : 28; }

bool g_busy = false;  // the last OALSetEbootFlag found the flash stack taken
}  // namespace

extern "C" {

// One block image.
alignas(4) BYTE g_CfgPageBuffer[CFG_BLOCK_BUFFER_BYTES];

// Both outputs are optional. The magic is checked only when a record is wanted, and info is filled
// only on success; on a bad magic the record has already been overwritten.
BOOL FlashReadCfgPage(BYTE* record, SectorInfo* info) {
    FlashInfo f{};
    if (!FMD_GetInfo(&f)) {
        NKDbgPrintfW(u"ERROR: FlashRead: FMD_GetInfo call failed!\r\n");
        return FALSE;
    }
    const DWORD first = cfgBlock(f) * f.wSectorsPerBlock;
    // 2048-byte sectors give 2 and 512-byte sectors give 8. A zero sector size avoids the
    // division, and a sector larger than the page gives 0, raised to 1 below.
    DWORD sectors = f.wDataBytesPerSector ? CFG_PAGE_BYTES / f.wDataBytesPerSector : 0;
    if (sectors == 0) sectors = 1;
    if (sectors * f.wDataBytesPerSector > CFG_BLOCK_BUFFER_BYTES) return FALSE;
    SectorInfo firstInfo{};
    for (DWORD i = 0; i < sectors; ++i) {
        SectorInfo si{};
        if (!FMD_ReadSector(first + i, g_CfgPageBuffer + i * f.wDataBytesPerSector, &si, 1)) {
            NKDbgPrintfW(u"FMD_ReadSector Failure at reading sector %d\r\n", first + i);
            return FALSE;
        }
        // The first sector's info stands for the whole page; OALSetEbootFlag passes it back for
        // the rewrite.
        if (i == 0) firstInfo = si;
    }
    if (record) {
        CopyBytes(record, g_CfgPageBuffer, CFG_PAGE_BYTES);
        // 0xAC is the offset of cfgMagic in BSP_ARGS. Failing here keeps OALSetEbootFlag from
        // erasing a block that holds something else.
        if (LeRead32(record + 0xAC) != BSP_ARGS_CFG_MAGIC) {
            NKDbgPrintfW(u"Invalid EBoot Cfg number\r\n");
            return FALSE;
        }
    }
    if (info) *info = firstInfo;
    return TRUE;
}

BOOL FlashWriteCfgPage(const BYTE* record, SectorInfo* info) {
    FlashInfo f{};
    if (!FMD_GetInfo(&f)) {
        NKDbgPrintfW(u"ERROR: FlashRead: FMD_GetInfo call failed!\r\n");
        return FALSE;
    }
    // The write loop takes a full block from the buffer, so the block must fit. Testing before the
    // erase leaves the flash intact on refusal.
    if (DWORD(f.wSectorsPerBlock) * f.wDataBytesPerSector > CFG_BLOCK_BUFFER_BYTES) return FALSE;
    const DWORD block = cfgBlock(f);
    BOOL erased = FALSE;
    // Up to three attempts, ending at the first success.
    for (int t = 0; t < 3 && !erased; ++t) erased = FMD_EraseBlock(block);
    if (!erased) {
        NKDbgPrintfW(u"FMD_EraseBlock failure\r\n");
        return FALSE;
    }
    // 0xFF is the erased state of flash. Only the record is put back, so other contents of the
    // block are not preserved.
    FillBytes(g_CfgPageBuffer, 0xFF, CFG_BLOCK_BUFFER_BYTES);
    if (record) CopyBytes(g_CfgPageBuffer, record, CFG_PAGE_BYTES);
    const DWORD first = block * f.wSectorsPerBlock;
    BOOL ok = TRUE;
    for (DWORD i = 0; i < f.wSectorsPerBlock; ++i) {
        if (!FMD_WriteSector(first + i, g_CfgPageBuffer + i * f.wDataBytesPerSector, info, 1)) {
            NKDbgPrintfW(u"FMD_WriteSector failure at sector %d\r\n", first + i);
            ok = FALSE;  // the page may now be partly erased: its writer must hear of it
        }
    }
    return ok;
}

// Once acquired, the flash stack has to be released on each way out, and after FMD_DeInit where
// FMD_Init succeeded.
BOOL OALSetEbootFlag(DWORD value) {
    g_busy = false;
    if (!OALFlashAcquire(FLASH_USER_UPDATE_MODE)) {
        g_busy = true;
        return FALSE;
    }
    BOOL ok = TRUE;
    PVOID h = FMD_Init(u"OAL", nullptr, nullptr);
    if (!h) {
        NKDbgPrintfW(u"FMD_Init: Failure to init\r\n");
        OALFlashRelease(FLASH_USER_UPDATE_MODE);
        return TRUE;
    }
    alignas(4) BYTE record[CFG_PAGE_BYTES];
    SectorInfo info{};
    if (!FlashReadCfgPage(record, &info)) {
        NKDbgPrintfW(u"FlashReadCfgPage failed\r\n");
    } else {
        // 0x70 is the offset of updateMode in BSP_ARGS; the other bytes go back as they were read.
        LeWrite32(record + 0x70, value);
        ok = FlashWriteCfgPage(record, &info);
    }
    NKDbgPrintfW(u"Set EBOOT Flag to %d\r\n", value);
    FMD_DeInit(h);
    OALFlashRelease(FLASH_USER_UPDATE_MODE);
    return ok;
}

BOOL OALIoCtlHalUpdateMode(DWORD, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD) {
    if (!in || inSize != 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        if (zoneOn(ZONE_BIT_WARNING)) NKDbgPrintfW(u"ERROR: OALIoCtlHalUpdateMode: Invalid input buffer\r\n");
        return FALSE;
    }
    // An input in memory that faults is a bad user buffer, as for every other handler.
    DWORD value = 0;
    if (!CallerLoadWord(value, in)) return OALIoCtlBadUserBuffer();
    // Points into the live page, so the store below takes effect at once and stays even if the
    // flash rewrite fails.
    DWORD* mode = static_cast<DWORD*>(OALArgsQuery(OAL_ARGS_QUERY_UPDATEMODE));
    if (!mode) {
        SetLastError(ERROR_NOT_SUPPORTED);
        if (zoneOn(ZONE_BIT_WARNING))
            NKDbgPrintfW(u"ERROR: OALIoCtlHalUpdateMode: Device doesn't support Update Mode\r\n");
        return FALSE;
    }
    *mode = value;
    NKDbgPrintfW(u"OALIoCtlUpdateMode set to %d\r\n", value);
    // The request reached BSP_ARGS; a rewrite of the loader's page that failed is reported.
    if (!OALSetEbootFlag(value)) {
        // g_busy tells a flash stack held by another user apart from a failed erase or write.
        SetLastError(g_busy ? ERROR_BUSY : ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

BOOL OALIoCtlHalQueryFormatPartition(DWORD, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    NKDbgPrintfW(u"QueryFormatPartition called now\r\n");
    // Reported before the buffer check, so a caller with too small a buffer still learns that 4
    // bytes are needed.
    if (!OALIoCtlReturnSize(pOutSize, 4)) return OALIoCtlBadUserBuffer();
    if (!out || outSize < 4) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        if (zoneOn(ZONE_BIT_WARNING)) NKDbgPrintfW(u"WARN: OALIoCtlHalQueryFormatPartition: Buffer too small\r\n");
        return FALSE;
    }
    const DWORD* fp = static_cast<const DWORD*>(OALArgsQuery(BSP_ARGS_QUERY_FORMATPARTITION));
    DWORD answer = 0;
    // Only the value 1 counts as a request; 2, for example, is answered with 0.
    if (fp && *fp == 1) {
        NKDbgPrintfW(u"EBoot forced format partition format\r\n");
        answer = 1;
    }
    if (!CallerStoreWord(out, answer)) return OALIoCtlBadUserBuffer();
    NKDbgPrintfW(u"OALQueryFormatPartition return %d\r\n", answer);
    return TRUE;
}

}  // extern "C"
