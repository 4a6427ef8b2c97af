// The NAND vocabulary's block devices. nand is the raw flash by blocks, through the boot
// loader's sector reader and block writer, with the geometry last stored in the monitor's
// flash record; nanddisk is the BootSection partition by 512-byte sectors, the device the
// NandDisk is mounted on.
#include "flash/bootpart.h"
#include "monitor/forth_internal.h"
#include "monitor/loader_services.h"
#include "monitor/nanddisk.h"
#include "monitor/volumes.h"

extern "C" {

constinit DWORD g_NandDiskHandle = 0xFFFFFFFF;

namespace {
HANDLE handle() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(g_NandDiskHandle)); }
}  // namespace

void ForthNandWord(ForthContext* ctx, ForthEntry*) {
    const DWORD op = ForthPop(ctx);
    if (op == FORTH_OP_INIT) {
        FMD_GetInfo(&g_MonitorFlashInfo);
    } else if (op == FORTH_OP_INB) {
        BYTE* buffer = ForthPtr<BYTE>(ForthPop(ctx));
        const DWORD first = ForthPop(ctx);
        const DWORD count = ForthPop(ctx);
        const DWORD perBlock = g_MonitorFlashInfo.wSectorsPerBlock;
        SectorInfo info;
        for (DWORD s = first * perBlock, n = count * perBlock; n != 0; --n, ++s) {
            FlashReadSector(s, buffer, &info);
            buffer += g_MonitorFlashInfo.wDataBytesPerSector;
        }
    } else if (op == FORTH_OP_OUTB) {
        BYTE* buffer = ForthPtr<BYTE>(ForthPop(ctx));
        const DWORD first = ForthPop(ctx);
        const DWORD count = ForthPop(ctx);
        FlashWriteBlocks(first, buffer, count * g_MonitorFlashInfo.dwBytesPerBlock);
    }
}

void ForthNandDiskWord(ForthContext* ctx, ForthEntry*) {
    const DWORD op = ForthPop(ctx);
    if (op == FORTH_OP_INIT) {
        HANDLE h = INVALID_HANDLE_VALUE;
        // The library's open needs an earlier BP_Init (an OEMFS open).
        if (!BP_IsInitialised()) {
            ForthPrint(ctx, "Flash partitions not initialised!\r\n");
        } else {
            h = OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING);
        }
        g_NandDiskHandle = ForthToCell(h);
        if (h == INVALID_HANDLE_VALUE) ForthPrint(ctx, "No User-Part found\r\n");
    } else if (op == FORTH_OP_INB) {
        BYTE* buffer = ForthPtr<BYTE>(ForthPop(ctx));
        const DWORD first = ForthPop(ctx);
        const DWORD count = ForthPop(ctx);
        if (handle() == INVALID_HANDLE_VALUE) {
            ForthPrint(ctx, "No User-Part found\r\n");
            MonitorBlockReadFailed();
            return;
        }
        // Byte offsets past 4 GB would wrap onto sectors near the partition's start.
        const bool inRange = first <= 0xFFFFFFFFu / FAT_SECTOR_BYTES && count <= 0xFFFFFFFFu / FAT_SECTOR_BYTES;
        bool ok = true;
        if (!inRange || !BP_SetDataPointer(handle(), first * FAT_SECTOR_BYTES)) {
            ForthPrint(ctx, "Could not set DataPointer\r\n");
            ok = false;
        }
        if (inRange && !ReadData(handle(), buffer, count * FAT_SECTOR_BYTES)) {
            ForthPrint(ctx, "Could not ReadData\r\n");
            ok = false;
        }
        // The caller learns of a failed read rather than taking the buffer's old bytes.
        if (!ok) MonitorBlockReadFailed();
    }
}

}  // extern "C"
