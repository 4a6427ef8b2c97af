// Volumes on the monitor's block devices and the FILE words mount, cd, dir, dumpfile, jump.
//
// A partition table as read here: the 55 AA signature at 510/511, four 16-byte entries from
// 446 (boot indicator 0 or 0x80, type nonzero, start sector at +8 relative to the sector of
// the table). A type-5 entry is an extended partition whose first sector holds a table of
// its own, read the same way.
#include "monitor/volumes.h"

#include "lib/bytes.h"
#include "lib/le.h"
#include "monitor/forth_internal.h"
#include "monitor/loader_services.h"
#include "monitor/sdmmc.h"

namespace {

constexpr DWORD kTableOffset = 446;
constexpr DWORD kExtended = 5;
// Tables one scan reads: the MBR and, at each of the nested levels, the extended entries
// whose sectors hold no table plus the one that does.
constexpr DWORD kMaxTablesRead = 1 + 4 * (MONITOR_MAX_TABLE_DEPTH + 1);

struct DeviceVolumes {
    ForthEntry* device;
    FatVolume probe;    // what the scan's probes and the mount fill
    FatVolume mounted;  // the last successful mount
    bool valid;
};

constinit DeviceVolumes g_devices[MONITOR_MAX_DEVICES] = {};
constinit ForthContext* g_monitorCtx = nullptr;  // the context the sector reader runs devices with
constinit bool g_readFailed = false;
alignas(4) constinit BYTE g_scanBuffer[FAT_SECTOR_BYTES] = {};
constinit DWORD g_tablesRead[kMaxTablesRead] = {};
constinit DWORD g_tablesReadCount = 0;

DeviceVolumes* recordOf(ForthEntry* device, bool make) {
    for (DeviceVolumes& d : g_devices)
        if (d.device == device) return &d;
    if (!make) return nullptr;
    for (DeviceVolumes& d : g_devices)
        if (!d.device) {
            d.device = device;
            d.valid = false;
            return &d;
        }
    return nullptr;
}

// A table met again on the way down ends the walk there: a chain that links back to a
// sector it came through would otherwise be read for ever.
bool alreadyRead(DWORD sector) {
    for (DWORD i = 0; i < g_tablesReadCount; ++i)
        if (g_tablesRead[i] == sector) return true;
    return false;
}

DWORD scan(ForthContext* ctx, ForthEntry* device, BYTE* buffer, DWORD base, DWORD limit, DWORD depth) {
    // The walk down extended tables is bounded: by depth, and by the sectors already read.
    if (depth > MONITOR_MAX_TABLE_DEPTH || alreadyRead(base) || g_tablesReadCount == kMaxTablesRead) return 2;
    g_tablesRead[g_tablesReadCount++] = base;
    // An unreadable sector holds no table: the buffer still holds what it held before.
    if (!MonitorReadSectors(device, base, buffer, 1)) return 0;
    DWORD start[4], type[4], valid = 0;
    for (DWORD i = 0; i < 4; ++i) {
        type[i] = 0;
        const DWORD s = MbrGetPartition(i + 1, buffer, &type[i]);
        if (s) ++valid;
        start[i] = s + base;
    }
    if (valid == 0) return 0;
    for (DWORD i = 0; i < 4; ++i) {
        if (start[i] == base) continue;
        // The buffer holds the nested table from here on; this level's entries are in start/type.
        if (type[i] == kExtended && scan(ctx, device, buffer, start[i], limit, depth + 1) != 0) return 2;
        g_MonitorVolumeStart[g_MonitorVolumeCount++] = start[i];
        DeviceVolumes* rec = recordOf(device, true);
        if (rec) Init_FAT(MonitorReadSectors, device, &rec->probe, start[i]);
        if (g_MonitorVolumeCount >= limit) return 2;
    }
    return 1;
}

}  // namespace

extern "C" {

constinit DWORD g_MonitorVolumeStart[MONITOR_MAX_VOLUMES] = {};
constinit DWORD g_MonitorVolumeCount = 0;
constinit FatVolume* g_MonitorCurrentVolume = nullptr;
constinit DWORD g_MonitorLoadAddress = MONITOR_LOAD_ADDRESS;

DWORD MbrGetPartition(DWORD index, const BYTE* sector, DWORD* type) {
    if (sector[510] != 0x55 || sector[511] != 0xAA) return 0;
    if (index < 1 || index > 4) return 0;
    const BYTE* e = sector + kTableOffset + 16 * (index - 1);
    if ((e[0] != 0 && e[0] != 0x80) || e[4] == 0) return 0;
    *type = e[4];
    return LeRead32(e + 8);
}

DWORD ScanVolumes(ForthContext* ctx, ForthEntry* device, BYTE* buffer, DWORD base, DWORD limit) {
    g_monitorCtx = ctx;
    g_tablesReadCount = 0;
    if (limit > MONITOR_MAX_VOLUMES) limit = MONITOR_MAX_VOLUMES;
    if (g_MonitorVolumeCount >= limit) return 2;
    return scan(ctx, device, buffer, base, limit, 0);
}

DWORD MountVolume(ForthContext* ctx, ForthEntry* device, DWORD volume) {
    g_monitorCtx = ctx;
    if (volume >= MONITOR_MAX_VOLUMES) {
        // The table holds ten starts: a larger number names no entry of it.
        ForthPrint(ctx, "\r\nNo volume %d: volumes are numbered 0 to 9\r\n", volume);
        return 0;
    }
    DeviceVolumes* rec = recordOf(device, true);
    if (!rec) {
        ForthPrint(ctx, "Too many devices!\r\n");
        return 0;
    }
    ForthPush(ctx, FORTH_OP_INIT);
    MonitorRunDevice(ctx, device);
    for (DWORD& s : g_MonitorVolumeStart) s = 0;
    g_MonitorVolumeCount = 0;
    ForthPrint(ctx, "Checking for volumes...\r\n");
    ScanVolumes(ctx, device, g_scanBuffer, 0, MONITOR_MAX_VOLUMES);
    ForthPrint(ctx, "---- done ----\r\n");
    const DWORD start = volume < g_MonitorVolumeCount ? g_MonitorVolumeStart[volume] : 0;
    ForthPrint(ctx, "\r\nTry to mount volume %d [0x%x]:\r\n", volume, start);
    if (Init_FAT(MonitorReadSectors, device, &rec->probe, start)) {
        CopyBytes(&rec->mounted, &rec->probe, sizeof(FatVolume));
        rec->valid = true;
        ForthPrint(ctx, "\r\nFAT-Filesystem mounted\r\n");
        return 1;
    }
    ForthPrint(ctx, "\r\nNo FAT found on Partition\r\n");
    return 0;
}

BOOL MonitorReadSectors(HANDLE device, DWORD sector, BYTE* buffer, DWORD count) {
    if (count == 0) return TRUE;  // FAT_LoadFile can ask for nothing
    auto* d = static_cast<ForthEntry*>(device);
    if (!g_monitorCtx || !d) return FALSE;
    g_readFailed = false;
    ForthPush(g_monitorCtx, count);
    ForthPush(g_monitorCtx, sector);
    ForthPush(g_monitorCtx, ForthToCell(buffer));
    ForthPush(g_monitorCtx, FORTH_OP_INB);
    MonitorRunDevice(g_monitorCtx, d);
    // What the device did: a failed read is no sector for the FAT core to parse.
    return g_readFailed ? FALSE : TRUE;
}

void MonitorBlockReadFailed() { g_readFailed = true; }

FatVolume* MonitorMountedVolume(ForthEntry* device) {
    DeviceVolumes* rec = recordOf(device, false);
    return rec && rec->valid ? &rec->mounted : nullptr;
}

BOOL MonitorIsDevice(ForthEntry* entry) {
    if (!entry) return FALSE;
    for (ForthEntry* e = g_ForthRootTable; e->tag != FORTH_END_TAG;) {
        if (e->tag == FORTH_LINK_TAG) {
            e = e->value.entry;
            continue;
        }
        if (e == entry) return ForthCells(e) != 0 && ForthKind(e) == FORTH_CODE ? TRUE : FALSE;
        ++e;
    }
    return FALSE;
}

BOOL MonitorDeviceArgument(ForthContext* ctx, ForthEntry* device) {
    if (MonitorIsDevice(device)) return TRUE;
    // A device argument that is no code word is refused instead of being run as one.
    ForthPrint(ctx, "Not a device!\r\n");
    return FALSE;
}

FatVolume* MonitorVolumeOrMount(ForthContext* ctx, ForthEntry* device, const char* notMounted) {
    FatVolume* volume = GetMountedVolume(ctx, device);
    if (!volume) {
        MountVolume(ctx, device, 0);
        volume = GetMountedVolume(ctx, device);
    }
    if (!volume) ForthPrint(ctx, notMounted);
    return volume;
}

void MonitorRunDevice(ForthContext* ctx, ForthEntry* device) {
    if (device && ForthKind(device) == FORTH_CODE && device->value.code) device->value.code(ctx, device);
}

void MonitorTokenText(const char* arg, char* out, DWORD room) {
    DWORD i = 0;
    if (arg)
        for (; i + 1 < room && arg[i] && arg[i] != ' ' && arg[i] != '\n' && arg[i] != '\r'; ++i) out[i] = arg[i];
    out[i] = 0;
}

void MonitorFileName(const char* arg, BYTE (&name)[12]) {
    char text[128];
    MonitorTokenText(arg, text, sizeof text);
    FAT_PathToNames(text, name, 1);
}

void ForthMountWord(ForthContext* ctx, ForthEntry*) {
    ForthArgsOr(ctx, {ForthToCell(MonitorMmcEntry()), 0});
    auto* device = ForthPtr<ForthEntry>(ForthPop(ctx));
    const DWORD volume = ForthPop(ctx);
    if (!MonitorDeviceArgument(ctx, device)) return;
    if (MountVolume(ctx, device, volume) == 1) g_MonitorCurrentVolume = GetMountedVolume(ctx, device);
}

void ForthCdWord(ForthContext* ctx, ForthEntry*) {
    static constexpr char kEmpty[] = "";
    ForthArgsOr(ctx, {ForthToCell(kEmpty)});
    const char* path = ForthPtr<const char>(ForthPop(ctx));
    if (!g_MonitorCurrentVolume) return;
    char text[128];
    MonitorTokenText(path, text, sizeof text);
    FAT_ChangeDir(g_MonitorCurrentVolume, text);
}

void ForthDirWord(ForthContext*, ForthEntry*) {
    if (g_MonitorCurrentVolume) FAT_ListDir(g_MonitorCurrentVolume);
}

void ForthDumpFileWord(ForthContext* ctx, ForthEntry*) {
    static constexpr char kAutoboot[] = "autoboot.bat";
    ForthArgsOr(ctx, {ForthToCell(MonitorMmcEntry()), ForthToCell(kAutoboot), MONITOR_LOAD_ADDRESS});
    auto* device = ForthPtr<ForthEntry>(ForthPop(ctx));
    const char* file = ForthPtr<const char>(ForthPop(ctx));
    const DWORD address = ForthPop(ctx);
    if (!MonitorDeviceArgument(ctx, device)) return;
    g_monitorCtx = ctx;
    FatVolume* volume = MonitorVolumeOrMount(ctx, device, "Store not mounted!\r\n");
    if (!volume) return;
    BYTE name[12];
    MonitorFileName(file, name);
    ForthPrint(ctx, "Load file %s.\r\n", name);
    if (FAT_FindFile(volume, name) == FAT_NOT_FOUND) {
        ForthPrint(ctx, "File: %s not found!\r\n", name);
        return;
    }
    ForthPrint(ctx, "[");
    if (FAT_LoadFile(volume, name, ForthPtr<BYTE>(address), 0, FAT_LastFileSize())) {
        ForthPrint(ctx, "]\r\n");
    } else {
        ForthPrint(ctx, "]\r\nCould not read file!\r\n");
    }
}

void ForthJumpWord(ForthContext* ctx, ForthEntry*) {
    ForthArgsOr(ctx, {MONITOR_LOAD_ADDRESS});
    JumpToImage(ForthPop(ctx), 0);
}

}  // extern "C"
