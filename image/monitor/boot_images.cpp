// boot and LoadAndRun (see boot_images.h).
#include "monitor/boot_images.h"

#include "flash/bootpart.h"
#include "flash/fat.h"
#include "lib/bytes.h"
#include "lib/le.h"
#include "monitor/board_words.h"
#include "monitor/display.h"
#include "monitor/forth_internal.h"
#include "monitor/loader_services.h"
#include "monitor/nanddisk.h"
#include "monitor/sdmmc.h"
#include "monitor/volumes.h"
#include "nkservices.h"
#include "oal/bsp_args.h"

namespace {

constexpr DWORD kHeaderBytes = 512;
alignas(4) constinit BYTE g_header[kHeaderBytes] = {};

constexpr DWORD kBinRecordsAt = 15;
constexpr DWORD kBinRecordHead = 12;
constexpr DWORD kTimMarkAt = 0x1F800;  // in the loaded TIM image
constexpr DWORD kTimMark = 0x524E;
constexpr DWORD kBootSectionSectors = 0x2000;
constexpr DWORD kBinFsMinSectors = 0x8000;
constexpr DWORD kCeWordAt = 0x40;         // from the launch address - 0x1000
constexpr DWORD kRomHeaderBytes = 16;

constexpr DWORD kTimKept[] = {TIM_ID_MAC, TIM_ID_PNO, TIM_ID_SNO, TIM_ID_CNO, TIM_ID_TIME, TIM_ID_PCB, TIM_ID_MFRQ};
constexpr DWORD keptBytes(DWORD id) { return id == TIM_ID_MAC || id == TIM_ID_PCB || id == TIM_ID_MFRQ ? 16 : 40; }

DWORD winceAdr() { return g_ForthFileTable[MONITOR_FILE_WINCEADR].value.u; }

// A whole file into RAM at `address`: it must fit below the boot loader's region.
bool loadWhole(ForthContext* ctx, FatVolume* v, const BYTE* name, DWORD address, DWORD size) {
    if (!MonitorInRamWindow(address, size)) {
        ForthPrint(ctx, "Error: %d bytes at 0x%x do not fit the RAM below 0x%x\r\n", size, address, MONITOR_RAM_WINDOW_END);
        return false;
    }
    if (!FAT_LoadFile(v, name, ForthPtr<BYTE>(address), 0, size)) {
        ForthPrint(ctx, "Could not read file!\r\n");
        return false;
    }
    return true;
}

DWORD loadTim(ForthContext* ctx, FatVolume* v, const BYTE* name, DWORD size) {
    const DWORD load = g_MonitorLoadAddress;
    if (!loadWhole(ctx, v, name, load, size)) return LOAD_FAILED;
    TimHandle tim{};
    if (LoadTim(&tim) != 0) {
        if (MonitorInRamWindow(load + kTimMarkAt, 4)) LeWrite32(ForthPtr<BYTE>(load + kTimMarkAt), kTimMark);
        FlashWriteBlocks(0, ForthPtr<const void>(load), size);
        return LOAD_DONE;
    }
    // The block size is the flash's own, read now (the record holds zeros until a flash word
    // has run, which would write the whole file from block 1 on).
    if (!MonitorReadFlashInfo(ctx)) return LOAD_FAILED;
    alignas(4) BYTE kept[sizeof kTimKept / sizeof kTimKept[0]][40];
    bool found[sizeof kTimKept / sizeof kTimKept[0]] = {};
    for (DWORD i = 0; i < sizeof kTimKept / sizeof kTimKept[0]; ++i) {
        DWORD notFound = 1;
        const TimPackage* p = FindTimPackage(&notFound, &tim, kTimKept[i]);
        if (notFound || !p) continue;
        const DWORD bytes = keptBytes(kTimKept[i]);
        CopyBytes(kept[i], p, bytes);
        // The copy is all that is kept: its size says no more, or adding it back would read
        // past it.
        if (p->size > bytes) reinterpret_cast<TimPackage*>(kept[i])->size = bytes;
        found[i] = true;
    }
    ParseTim(&tim, load);
    for (DWORD i = 0; i < sizeof kTimKept / sizeof kTimKept[0]; ++i)
        if (found[i]) AddTimPackage(&tim, reinterpret_cast<const TimPackage*>(kept[i]));
    ForthPrint(ctx, "\r\nUpdate Bootloader!\r\n");
    SaveTim();
    // Block 0 is the TIM SaveTim wrote; the rest of the file follows from block 1. A file of
    // one block or less has no rest (its length less a block would wrap).
    const DWORD block = g_MonitorFlashInfo.dwBytesPerBlock;
    if (size > block) FlashWriteBlocks(1, ForthPtr<const void>(load + block), size - block);
    return LOAD_DONE;
}

DWORD checksum(const BYTE* p, DWORD n) {
    DWORD sum = 0;
    for (DWORD i = 0; i < n; ++i) sum += p[i];
    return sum;
}

// Whether [a, a + n) lies inside [start, start + length).
bool inside(DWORD a, DWORD n, DWORD start, DWORD length) { return a >= start && a - start <= length && n <= length - (a - start); }

HANDLE createPartition(ForthContext* ctx, DWORD sectors, DWORD type, DWORD flags, const char* failure) {
    const HANDLE h = OpenPartition(NEXT_FREE_LOC, sectors, type, TRUE, flags);
    if (h == INVALID_HANDLE_VALUE) ForthPrint(ctx, failure);
    return h;
}

// The flash laid out anew: the boot section, the image's partition and the user partition
// over the rest. The image's handle, or INVALID_HANDLE_VALUE.
HANDLE formatFlash(ForthContext* ctx, DWORD length) {
    ForthPrint(ctx, "\r\n\r\nFormating and creating MBR.\r\n");
    if (!BP_LowLevelFormat(7, g_MonitorFlashInfo.dwNumBlocks - 7, 3)) {
        ForthPrint(ctx, "Error: BP_LowLevelFormat failed!\r\n");
        return INVALID_HANDLE_VALUE;
    }
    if (createPartition(ctx, kBootSectionSectors, PART_BOOTSECTION, PART_CREATE_NEW,
                        "Error: failed to Create Boot-Partition!\r\n") == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    const DWORD bps = g_MonitorFlashInfo.wDataBytesPerSector;
    DWORD sectors = bps ? (length + bps) / bps : kBinFsMinSectors;
    if (sectors < kBinFsMinSectors) sectors = kBinFsMinSectors;
    const HANDLE image =
        createPartition(ctx, sectors, PART_BINFS, PART_CREATE_NEW, "Error: failed to Create BinFS-Partition!\r\n");
    if (image == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    if (createPartition(ctx, USE_REMAINING_SPACE, PART_USER, PART_OPEN_ALWAYS, "Error: failed to Create User-Partition!\r\n") ==
        INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    return image;
}

DWORD loadBin(ForthContext* ctx, FatVolume* v, DWORD firstCluster) {
    if (!MonitorReadFlashInfo(ctx)) return LOAD_FAILED;
    SetLoaderBlocks(0, MonitorFirstBlockPastLoader());
    const DWORD start = LeRead32(g_header + 7), length = LeRead32(g_header + 11);
    ForthPrint(ctx, "Image: 0x%x, len: 0x%x\r\n", start, length);
    // The image and every record go where the image says it lies, and that must be RAM the
    // loader may fill: a header or record naming other addresses is refused before any byte
    // is written there.
    if (!MonitorInRamWindow(start, length)) {
        ForthPrint(ctx, "Error: image 0x%x, len 0x%x lies outside the RAM below 0x%x\r\n", start, length,
                   MONITOR_RAM_WINDOW_END);
        return LOAD_FAILED;
    }
    FillBytes(ForthPtr<void>(start), 0xFF, length);

    DWORD launch = 0;
    BYTE head[kBinRecordHead];
    for (DWORD offset = kBinRecordsAt;;) {
        if (!FAT_ReadFileRange(v, firstCluster, head, offset, kBinRecordHead)) break;
        const DWORD address = LeRead32(head), bytes = LeRead32(head + 4), sum = LeRead32(head + 8);
        ForthPrint(ctx, "Record: 0x%x, len: 0x%x\r\n", address, bytes);
        if (address == 0) {
            launch = bytes;
            break;
        }
        if (!inside(address, bytes, start, length)) {
            ForthPrint(ctx, "Error: record 0x%x, len 0x%x lies outside the image\r\n", address, bytes);
            return LOAD_FAILED;
        }
        if (bytes) FAT_ReadFileRange(v, firstCluster, ForthPtr<BYTE>(address), offset + kBinRecordHead, bytes);
        // The record's checksum is the sum of its data bytes: a record read short or damaged
        // on the medium does not go to flash.
        const DWORD computed = checksum(ForthPtr<const BYTE>(address), bytes);
        if (computed != sum) {
            ForthPrint(ctx, "Error: record 0x%x checksum 0x%x, its data sum to 0x%x\r\n", address, sum, computed);
            return LOAD_FAILED;
        }
        const uint64_t following = uint64_t(offset) + kBinRecordHead + bytes;
        if (following > 0xFFFFFFFFu) break;
        offset = DWORD(following);
    }

    HANDLE image = OpenPartition(NEXT_FREE_LOC, 0, PART_BINFS, TRUE, PART_OPEN_EXISTING);
    if (image == INVALID_HANDLE_VALUE) {
        ForthPrint(ctx, "Failed to open existing PART_BINFS partition.\r\n");
        image = formatFlash(ctx, length);
        if (image == INVALID_HANDLE_VALUE) return LOAD_FAILED;
    } else {
        const PartEntry* part = BP_GetPartInfo(image);
        if (!part) {
            ForthPrint(ctx, "Error: failed to BP_GetPartInfo()\r\n");
            return LOAD_FAILED;
        }
        if (uint64_t(LeRead32(part->totalSectors)) * g_MonitorFlashInfo.wDataBytesPerSector < length) {
            ForthPrint(ctx, "Fatal Error: Partition size is smaller than Image size, formatting the whole flash:\r\n");
            image = formatFlash(ctx, length);
            if (image == INVALID_HANDLE_VALUE) return LOAD_FAILED;
        }
    }
    if (!BP_SetDataPointer(image, 0)) {
        ForthPrint(ctx, "Error: failed to BP_SetDataPointer()\r\n");
        return LOAD_FAILED;
    }
    ForthPrint(ctx, "To Write data: burnStart:0x%x, burnSize:0x%x\r\n", start, length);
    if (!BP_WriteData(image, ForthPtr<BYTE>(start), length)) {
        ForthPrint(ctx, "Error: BP_WriteData()\r\n");
        return LOAD_FAILED;
    }

    // The kernel's ROM header, found through the 'CECE' word a page below the launch address;
    // both are read only where the image was loaded.
    const DWORD ceWord = launch - 0x1000 + kCeWordAt;
    if (inside(ceWord, 8, start, length) && LeRead32(ForthPtr<const BYTE>(ceWord)) == CE_MAGIC) {
        const DWORD rom = LeRead32(ForthPtr<const BYTE>(ceWord + 4));
        if (!inside(rom, kRomHeaderBytes, start, length)) {
            ForthPrint(ctx, "Error: ROM header at 0x%x lies outside the image\r\n", rom);
            return LOAD_FAILED;
        }
        const DWORD first = LeRead32(ForthPtr<const BYTE>(rom + 8)), last = LeRead32(ForthPtr<const BYTE>(rom + 12));
        g_pBSPArgs->bootImageLaunch = launch;
        g_pBSPArgs->bootImageStart = first;
        g_pBSPArgs->bootImageLength = last - first;
        g_pBSPArgs->w0B0 = 0;
        ForthPrint(ctx, "ImageStart: 0x%x, ImageLength: 0x%x\r\n", g_pBSPArgs->bootImageStart, g_pBSPArgs->bootImageLength);
        SaveBspArgs(g_pBSPArgs, 0);
    }
    return LOAD_DONE;
}

DWORD loadNb0(ForthContext* ctx, FatVolume* v, const BYTE* name, DWORD size) {
    const DWORD at = winceAdr();
    ForthPrint(ctx, "Boot WinCE-Image: 0x%x, len: %d\r\n", at, size);
    if (!loadWhole(ctx, v, name, at, size)) return LOAD_FAILED;
    const DWORD entry = OALVAtoPA(ForthPtr<const void>(at));
    ForthExportSettings(ctx, reinterpret_cast<char*>(g_pBSPArgs->settingsScript), sizeof g_pBSPArgs->settingsScript);
    ForthPrint(ctx, "Directly jumping to image at physical 0x%x...\r\n", entry);
    g_HandOffAddress = OALVAtoPA(ForthLineBuffer());
    JumpToImage(entry, g_HandOffAddress);
    return LOAD_DONE;
}

// The file's commands through a level of the batch stream, as the prompt runs them. The
// batch file runs as a unit of its own, as a colon body does: what it leaves open of IF
// levels and loops is closed when it ends, the line that ran boot goes on where boot left
// it, and a colon body that ran boot goes on with its next cell. Only a word that stops the
// interpreter (menu, eboot, fb) reaches past it.
DWORD runBatch(ForthContext* ctx, ForthEntry* device, const char* file, DWORD size) {
    const DWORD levels = ForthBatchLevels();
    ForthPush(ctx, size);
    ForthPush(ctx, ForthToCell(file));
    ForthPush(ctx, ForthToCell(device));
    ForthPush(ctx, FORTH_OP_INIT);
    ForthBatchStream(ctx, nullptr);
    if (ForthBatchLevels() == levels) return LOAD_FAILED;  // no level left to open

    DWORD& running = ForthVarCell(FORTH_ROOT_RUNNING);
    const DWORD savedRunning = running;
    const DWORD savedStdin = ForthVarCell(FORTH_ROOT_STDIN);
    char* line = ForthLineBuffer();
    char savedLine[64];
    CopyBytes(savedLine, line, sizeof savedLine);
    const char* savedPtr = ForthLinePtr();
    const ForthControlMark mark = ForthControlEnter();

    ForthVarCell(FORTH_ROOT_STDIN) = ForthToCell(&ForthBatchStream);
    ForthInterpret(ctx);

    ForthControlLeave(mark);
    ForthVarCell(FORTH_ROOT_STDIN) = savedStdin;
    CopyBytes(line, savedLine, sizeof savedLine);
    ForthSetLinePtr(savedPtr);
    ForthPush(ctx, FORTH_OP_FREE);
    ForthBatchStream(ctx, nullptr);
    if (running == FORTH_STOPPED) return LOAD_STOPPED;
    running = savedRunning;
    return LOAD_DONE;
}

}  // namespace

extern "C" {

BOOL IsTimImage(ForthContext*, const BYTE* header) { return LeRead32(header + 4) == TIM_MAGIC ? TRUE : FALSE; }

BOOL IsBinImage(ForthContext*, const BYTE* header) {
    static constexpr BYTE kSignature[8] = {'B', '0', '0', '0', 'F', 'F', 0x0A, 0x00};
    for (DWORD i = 0; i < sizeof kSignature; ++i)
        if (header[i] != kSignature[i]) return FALSE;
    return TRUE;
}

BOOL IsNb0Image(ForthContext*, const BYTE* header) {
    return LeRead32(header) == NB0_BRANCH && LeRead32(header + 0x40) == CE_MAGIC ? TRUE : FALSE;
}

DWORD LoadAndRun(ForthContext* ctx, ForthEntry* device, const char* file) {
    FatVolume* v = MonitorVolumeOrMount(ctx, device, "Store not mounted!\r\n");
    if (!v) return LOAD_FAILED;
    BYTE name[12];
    FAT_PathToNames(file, name, 1);
    ForthPrint(ctx, "Load file %s.\r\n", name);
    const DWORD firstCluster = FAT_FindFile(v, name);
    if (firstCluster == FAT_NOT_FOUND) {
        ForthPrint(ctx, "File: %s not found!\r\n", name);
        return LOAD_FAILED;
    }
    const DWORD size = FAT_LastFileSize();
    ForthPrint(ctx, "[");
    // A file shorter than the buffer leaves the rest 0, not the bytes of the file before.
    FillBytes(g_header, 0, kHeaderBytes);
    if (!FAT_LoadFile(v, name, g_header, 0, kHeaderBytes)) {
        ForthPrint(ctx, "Could not read file!\r\n");
        return LOAD_FAILED;
    }
    ForthPrint(ctx, "]\r\n");

    if (IsBmpImage(ctx, g_header)) {
        ForthPrint(ctx, "Bitmap\r\n");
        const DWORD load = g_MonitorLoadAddress;
        if (!loadWhole(ctx, v, name, load, size)) return LOAD_FAILED;
        // The file's own length bounds the picture, whatever its header claims.
        ShowBitmap(ctx, ForthPtr<const BYTE>(load), size);
        return LOAD_DONE;
    }
    if (IsTimImage(ctx, g_header)) return loadTim(ctx, v, name, size);
    if (IsBinImage(ctx, g_header)) return loadBin(ctx, v, firstCluster);
    if (IsNb0Image(ctx, g_header)) return loadNb0(ctx, v, name, size);
    return runBatch(ctx, device, file, size);
}

void ForthBootWord(ForthContext* ctx, ForthEntry*) {
    static constexpr char kAutoboot[] = "autoboot.bat";
    ForthArgsOr(ctx, {ForthToCell(MonitorMmcEntry()), ForthToCell(kAutoboot)});
    auto* device = ForthPtr<ForthEntry>(ForthPop(ctx));
    const char* file = ForthPtr<const char>(ForthPop(ctx));
    // Only a code word of the dictionary is a device: anything else would be run as one.
    if (!MonitorIsDevice(device)) {
        ForthPrint(ctx, "Not a device!\r\n");
        return;
    }
    char text[128];
    MonitorTokenText(file, text, sizeof text);
    LoadAndRun(ctx, device, text);
}

}  // extern "C"
