// The batch stream: batch files read a character at a time through the FAT core, one level
// per nested boot of a batch file, all levels sharing one sector buffer. A level keeps its
// file's place (the sector to read next, the position in it, the bytes left), so that when
// an inner level closes the outer one reads its current sector again and goes on where it
// stopped.
#include "flash/fat.h"
#include "monitor/boot_images.h"
#include "monitor/forth_internal.h"
#include "monitor/loader_services.h"

namespace {

struct BatchLevel {
    DWORD position;    // in the shared buffer, 0-511 (0: the next character needs a new sector)
    LONG remaining;    // bytes of the file still to be read
    DWORD nextSector;  // index of the file's next sector to read
    FatVolume* volume;
    BYTE name[12];     // 8.3 name (FAT_PathToNames ends it with a NUL)
};

constinit LONG g_depth = -1;  // the innermost open level, -1 none
constinit BatchLevel g_levels[MONITOR_BATCH_LEVELS] = {};
alignas(4) constinit BYTE g_buffer[FAT_SECTOR_BYTES] = {};

void ended(ForthContext* ctx) {
    ForthPush(ctx, 0);
    ForthVarCell(FORTH_ROOT_RUNNING) = FORTH_LEAVING;  // ends the interpreter run over the file
}

void open(ForthContext* ctx) {
    auto* device = ForthPtr<ForthEntry>(ForthPop(ctx));
    const char* file = ForthPtr<const char>(ForthPop(ctx));
    const LONG size = static_cast<LONG>(ForthPop(ctx));
    if (g_depth >= LONG(MONITOR_BATCH_LEVELS) - 1) {
        // Five levels are all there are: a sixth would take the fifth's place and the closes
        // that follow would no longer pair with the opens. It is not opened.
        ForthPrint(ctx, "Too many batch-depth!\r\n");
        return;
    }
    BatchLevel& l = g_levels[++g_depth];
    l.position = 0;
    l.nextSector = 0;
    l.volume = GetMountedVolume(ctx, device);
    FAT_PathToNames(file ? file : "", l.name, 1);
    l.remaining = size;
}

void next(ForthContext* ctx) {
    if (g_depth < 0) return ended(ctx);
    BatchLevel& l = g_levels[g_depth];
    if (l.remaining <= 0 || !l.volume) return ended(ctx);
    if (l.position == 0) {
        // A sector that cannot be read ends the file: the buffer holds another sector's bytes.
        if (FAT_ReadFileSector(l.volume, l.name, g_buffer, l.nextSector) == 0) {
            l.remaining = 0;
            return ended(ctx);
        }
        ++l.nextSector;
    }
    ForthPush(ctx, static_cast<DWORD>(static_cast<LONG>(static_cast<int8_t>(g_buffer[l.position]))));
    --l.remaining;
    l.position = (l.position + 1) % FAT_SECTOR_BYTES;
}

void close() {
    if (g_depth < 0) return;
    --g_depth;
    if (g_depth < 0) return;
    const BatchLevel& l = g_levels[g_depth];
    if (l.volume && l.nextSector > 0) FAT_ReadFileSector(l.volume, l.name, g_buffer, l.nextSector - 1);
}

}  // namespace

extern "C" {

void ForthBatchStream(ForthContext* ctx, ForthEntry*) {
    switch (ForthPop(ctx)) {
        case FORTH_OP_INIT:
            open(ctx);
            break;
        case FORTH_OP_IN:
            next(ctx);
            break;
        case FORTH_OP_PEEK:
            ForthPush(ctx, g_depth < 0 ? 0 : static_cast<DWORD>(g_levels[g_depth].remaining));
            break;
        case FORTH_OP_FREE:
            close();
            break;
        case FORTH_OP_OUT:
        case FORTH_OP_OUTS:
            ForthPop(ctx);
            break;
        default:
            break;
    }
}

DWORD ForthBatchLevels() { return static_cast<DWORD>(g_depth + 1); }

}  // extern "C"
