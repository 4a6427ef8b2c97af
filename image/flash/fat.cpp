// The FAT reader core. Boot-sector and directory fields are read bytewise (the records sit
// unaligned in the sector buffer); FAT entries are read from the one module sector buffer,
// re-read for each lookup (no FAT cache across calls).
#include "flash/fat.h"

#include "lib/bytes.h"
#include "lib/le.h"
#include "nkservices.h"

namespace {

BYTE g_sector[FAT_SECTOR_BYTES];
DWORD g_lastSize = 0;
BYTE g_lastAttribute = 0;
bool g_scanFailed = false;

DWORD endMarker(DWORD fatType) { return fatType == 32 ? 0x0FFFFFF8u : fatType == 16 ? 0xFFF8u : 0xFF8u; }

// A chain holds no more clusters than the volume has; a longer walk follows a damaged FAT whose
// chain loops back on itself, and ends there instead of after up to 2^28 links.
DWORD chainLimit(const FatVolume* v) { return v->clusterCount; }

// The volume's data clusters: what its total sectors leave behind the data start, and no more
// than its FAT has entries for.
DWORD countClusters(const FatVolume* v, DWORD total, DWORD first) {
    const DWORD used = v->dataStartSector - first;
    const DWORD n = total > used ? (total - used) / v->sectorsPerCluster : 0;
    const uint64_t fatBytes = uint64_t(v->sectorsPerFat) * FAT_SECTOR_BYTES;
    uint64_t entries = v->fatType == 12 ? fatBytes * 2 / 3 : v->fatType == 16 ? fatBytes / 2 : fatBytes / 4;
    entries = entries > 2 ? entries - 2 : 0;
    return n < entries ? n : DWORD(entries);
}

DWORD clusterSector(const FatVolume* v, DWORD c) { return v->dataStartSector + (c - 2) * v->sectorsPerCluster; }

// Reads FAT entry c; `loaded` is the FAT sector the buffer holds in this call (~0 for none).
bool fatEntry(FatVolume* v, DWORD c, DWORD* loaded, DWORD* entry) {
    auto load = [&](DWORD s) {
        if (*loaded == s) return true;
        *loaded = ~0u;
        if (!FAT_ReadSectors(v, s, g_sector, 1)) return false;
        *loaded = s;
        return true;
    };
    if (v->fatType == 12) {
        const DWORD byte = c + c / 2;
        const DWORD s = v->fatStartSector + (byte >> 9);
        if (!load(s)) return false;
        const DWORD lo = g_sector[byte & 511];
        DWORD hi;
        if ((byte & 511) == 511) {  // the entry straddles two FAT sectors
            if (!load(s + 1)) return false;
            hi = g_sector[0];
        } else {
            hi = g_sector[(byte & 511) + 1];
        }
        const DWORD pair = lo | hi << 8;
        *entry = (c & 1) ? pair >> 4 : pair & 0xFFF;
        return true;
    }
    if (v->fatType == 16) {
        if (!load(v->fatStartSector + (c >> 8))) return false;
        *entry = LeRead16(g_sector + 2 * (c & 255));
        return true;
    }
    if (!load(v->fatStartSector + (c >> 7))) return false;
    *entry = LeRead32(g_sector + 4 * (c & 127)) & 0x0FFFFFFF;
    return true;
}

DWORD nextCluster(FatVolume* v, DWORD c, DWORD* pRun) {
    const DWORD marker = endMarker(v->fatType);
    DWORD loaded = ~0u, next = 0;
    // An unreadable FAT sector ends the chain like its end marker.
    if (!fatEntry(v, c, &loaded, &next) || next >= marker) {
        *pRun = 0;
        return 0;
    }
    if (*pRun == 0) {
        DWORD run = 1, at = next, e = 0;
        while (run < chainLimit(v) && fatEntry(v, at, &loaded, &e) && e == at + 1 && e < marker) {
            ++run;
            at = e;
        }
        *pRun = run;
    }
    return next;
}

// Next run of a chain after the cluster `last`: its first cluster (0 at the end) and length.
DWORD nextRun(FatVolume* v, DWORD last, DWORD* runLength) {
    *runLength = 0;
    return v->pfnNextCluster(v, last, runLength);
}

}  // namespace

extern "C" {

DWORD FAT_LastFileSize() { return g_lastSize; }
BYTE FAT_LastAttribute() { return g_lastAttribute; }
BOOL FAT_LastScanFailed() { return g_scanFailed; }

BOOL FAT_IsBootSector(const BYTE* s) { return s[0] == 0xEB && s[2] == 0x90 && s[510] == 0x55 && s[511] == 0xAA; }

BOOL FAT_ReadSectors(FatVolume* v, DWORD sector, BYTE* buffer, DWORD count) {
    return v->pfnReadSectors(v->hSource, sector, buffer, count);
}

BOOL Init_FAT(PFN_FAT_READ_SECTORS reader, HANDLE source, FatVolume* v, DWORD first) {
    if (!v) {
        NKDbgPrintfW(u"Init_FAT() ERROR1\r\n");
        return FALSE;
    }
    v->hSource = source;
    v->pfnReadSectors = reader;
    if (!FAT_ReadSectors(v, first, g_sector, 1)) return FALSE;
    v->fatType = FAT_IsBootSector(g_sector);
    if (!v->fatType) return FALSE;
    const BYTE* b = g_sector;
    v->fatStartSector = LeRead16(b + 14) + first;
    v->sectorsPerFat = LeRead16(b + 22);
    v->sectorsPerCluster = b[13];
    v->bytesPerSector = LeRead16(b + 11);
    if (v->bytesPerSector != FAT_SECTOR_BYTES) return FALSE;
    // Cluster arithmetic divides by the cluster size and walks clusters by it: a boot sector
    // with 0 or a size that is not a power of two describes no volume.
    const DWORD spc = v->sectorsPerCluster;
    if (spc == 0 || (spc & (spc - 1)) != 0) return FALSE;
    const DWORD fats = b[16];
    if (v->sectorsPerFat == 0) {
        v->fatType = 32;
        v->sectorsPerFat = LeRead32(b + 36);
        v->dirDepth = 1;
        v->dirCluster = LeRead32(b + 44);
        v->dataStartSector = v->fatStartSector + v->sectorsPerFat * fats;
        v->dirSector = v->rootDirSector = clusterSector(v, v->dirCluster);
        v->clusterCount = countClusters(v, LeRead16(b + 19) ? LeRead16(b + 19) : LeRead32(b + 32), first);
        v->pfnNextCluster = FAT_NextCluster32;
        NKDbgPrintfW(u"Type: FAT32\r\n");
    } else {
        v->dirDepth = 0;
        v->dirSector = v->rootDirSector = v->fatStartSector + v->sectorsPerFat * fats;
        v->rootEntries = LeRead16(b + 17);
        v->rootDirSectors = (v->rootEntries * 32 + FAT_SECTOR_BYTES - 1) / FAT_SECTOR_BYTES;
        v->dataStartSector = v->dirSector + v->rootDirSectors;
        v->totalSectors = LeRead16(b + 19) ? LeRead16(b + 19) : LeRead32(b + 32);
        const DWORD clusters = (v->totalSectors - (v->dataStartSector - first)) / spc;
        if (clusters < 0xFF5) {
            v->fatType = 12;
            v->pfnNextCluster = FAT_NextCluster12;
            NKDbgPrintfW(u"Type: FAT12\r\n");
        } else {
            v->fatType = 16;
            v->pfnNextCluster = FAT_NextCluster16;
            NKDbgPrintfW(u"Type: FAT16\r\n");
        }
        v->clusterCount = countClusters(v, v->totalSectors, first);
    }
    NKDbgPrintfW(u"FAT  Sector:  0x%08x, length:%d sectors\r\n", v->fatStartSector, v->sectorsPerFat);
    NKDbgPrintfW(u"Root Sector:  0x%08x, length:%d sectors\r\n", v->dirSector, v->rootDirSectors);
    NKDbgPrintfW(u"Data Sector:  0x%08x\r\n", v->dataStartSector);
    NKDbgPrintfW(u"Root Entries: %d\r\n", v->rootEntries);
    NKDbgPrintfW(u"Cluster Size: %d sectors\r\n", DWORD(v->sectorsPerCluster));
    NKDbgPrintfW(u"Sector  Size: %d bytes\r\n", v->bytesPerSector);
    return TRUE;
}

DWORD FAT_NextCluster12(FatVolume* v, DWORD c, DWORD* pRun) { return nextCluster(v, c, pRun); }
DWORD FAT_NextCluster16(FatVolume* v, DWORD c, DWORD* pRun) { return nextCluster(v, c, pRun); }
DWORD FAT_NextCluster32(FatVolume* v, DWORD c, DWORD* pRun) { return nextCluster(v, c, pRun); }

DWORD FAT_FindInSectors(FatVolume* v, const BYTE* name, DWORD s0, DWORD n) {
    g_scanFailed = false;
    for (DWORD s = s0; s - s0 < n; ++s) {
        // An unreadable directory sector answers "not found" and says so, rather than a
        // first cluster of 0 that would look like a file found at the root.
        if (!FAT_ReadSectors(v, s, g_sector, 1)) {
            g_scanFailed = true;
            return FAT_NOT_FOUND;
        }
        for (DWORD i = 0; i < 16; ++i) {
            const BYTE* e = g_sector + 32 * i;
            if (e[0] == 0 && v->dirDepth != 0) return FAT_NOT_FOUND;
            DWORD k = 0;
            while (k < 11 && e[k] == name[k]) ++k;
            if (k < 11) continue;
            DWORD c = LeRead16(e + 26);
            if (v->fatType == 32) c |= DWORD(LeRead16(e + 20)) << 16;
            g_lastSize = LeRead32(e + 28);
            g_lastAttribute = e[11];
            return c;
        }
    }
    return FAT_NOT_FOUND;
}

DWORD FAT_FindFile(FatVolume* v, const BYTE* name) {
    if (v->dirDepth == 0) return FAT_FindInSectors(v, name, v->dirSector, v->rootDirSectors);
    DWORD c = v->dirCluster;
    for (DWORD links = 0; c != 0 && links < chainLimit(v); ++links) {
        const DWORD hit = FAT_FindInSectors(v, name, clusterSector(v, c), v->sectorsPerCluster);
        if (hit != FAT_NOT_FOUND || g_scanFailed) return hit;
        DWORD run = 1;  // preset: no run is counted
        c = v->pfnNextCluster(v, c, &run);
    }
    return FAT_NOT_FOUND;
}

BOOL FAT_ReadFileRange(FatVolume* v, DWORD c0, BYTE* dest, DWORD offset, DWORD length) {
    if (offset > g_lastSize || length == 0 || length > g_lastSize) return FALSE;
    const DWORD spc = v->sectorsPerCluster;
    DWORD skip = (offset / FAT_SECTOR_BYTES) / spc;
    DWORD n = 0;
    const DWORD first = v->pfnNextCluster(v, c0, &n);
    DWORD runStart = c0, runLen = first == c0 + 1 ? n + 1 : 1;
    for (DWORD links = 0; skip >= runLen; ++links) {
        if (links >= chainLimit(v)) return FALSE;
        skip -= runLen;
        const DWORD next = nextRun(v, runStart + runLen - 1, &runLen);
        if (next == 0) return FALSE;
        runStart = next;
    }
    const DWORD cluster = runStart + skip;
    const DWORD inCluster = (offset / FAT_SECTOR_BYTES) % spc;
    DWORD s = clusterSector(v, cluster) + inCluster;
    if (!FAT_ReadSectors(v, s, g_sector, 1)) return FALSE;
    const DWORD o = offset % FAT_SECTOR_BYTES;
    if (length <= FAT_SECTOR_BYTES - o) {
        CopyBytes(dest, g_sector + o, length);
        return TRUE;
    }
    CopyBytes(dest, g_sector + o, FAT_SECTOR_BYTES - o);
    dest += FAT_SECTOR_BYTES - o;
    DWORD remaining = length - (FAT_SECTOR_BYTES - o);
    DWORD sectorsInRun = (runLen - skip) * spc - (inCluster + 1);
    ++s;
    for (DWORD links = 0;; ++links) {
        if (remaining == 0) return TRUE;
        if (sectorsInRun == 0) {
            if (links >= chainLimit(v)) return TRUE;
            const DWORD next = nextRun(v, runStart + runLen - 1, &runLen);
            if (next == 0) return TRUE;  // the chain ends before the range: what was read stays
            runStart = next;
            s = clusterSector(v, next);
            sectorsInRun = runLen * spc;
        }
        // 64-bit: a run of 2^16 clusters of 64 KB is 4 GB, which would wrap to a small count.
        if (remaining < uint64_t(sectorsInRun) * FAT_SECTOR_BYTES) break;
        if (!FAT_ReadSectors(v, s, dest, sectorsInRun)) return FALSE;
        dest += sectorsInRun * FAT_SECTOR_BYTES;
        remaining -= sectorsInRun * FAT_SECTOR_BYTES;
        sectorsInRun = 0;
    }
    const DWORD whole = remaining / FAT_SECTOR_BYTES;
    if (whole) {
        if (!FAT_ReadSectors(v, s, dest, whole)) return FALSE;
        dest += whole * FAT_SECTOR_BYTES;
        s += whole;
    }
    const DWORD tail = remaining % FAT_SECTOR_BYTES;
    if (tail) {
        if (!FAT_ReadSectors(v, s, g_sector, 1)) return FALSE;
        CopyBytes(dest, g_sector, tail);
    }
    return TRUE;
}

DWORD FAT_ReadFileSector(FatVolume* v, const BYTE* name, BYTE* buf, DWORD i) {
    DWORD c = FAT_FindFile(v, name);
    if (c == FAT_NOT_FOUND) return 0;
    const DWORD size = g_lastSize;
    if (i > size / FAT_SECTOR_BYTES) return 0;
    for (DWORD k = i / v->sectorsPerCluster; k > 0; --k) {
        DWORD run = 1;
        c = v->pfnNextCluster(v, c, &run);
        if (c == 0) return 0;  // the chain is shorter than the file says
    }
    if (!FAT_ReadSectors(v, clusterSector(v, c) + i % v->sectorsPerCluster, buf, 1)) return 0;
    const DWORD left = size - FAT_SECTOR_BYTES * i;
    return left < FAT_SECTOR_BYTES ? left : FAT_SECTOR_BYTES;
}

BOOL FAT_LoadFile(FatVolume* v, const BYTE* name, BYTE* dest, DWORD skip, DWORD maxLength) {
    DWORD c = FAT_FindFile(v, name);
    if (maxLength > g_lastSize) maxLength = g_lastSize;
    if (c == FAT_NOT_FOUND) {
        char text[12];
        CopyBytes(text, name, 11);
        text[11] = 0;
        NKDbgPrintfW(u"No such Filename: [%hs]\r\n", text);
        return FALSE;
    }
    const DWORD spc = v->sectorsPerCluster;
    for (DWORD k = skip / spc; k > 0; --k) {
        DWORD run = 1;
        c = v->pfnNextCluster(v, c, &run);
        if (c == 0) return TRUE;
    }
    // The first run is the cluster the skip ends in, from the sector it ends at.
    DWORD runStart = c, runLen = 1;
    DWORD s = clusterSector(v, c) + skip % spc;
    DWORD runSectors = spc - skip % spc;
    DWORD before = 0;
    for (DWORD links = 0; links < chainLimit(v); ++links) {
        // 64-bit: the bytes of a long run (or of a chain that loops over one) pass 4 GB.
        const uint64_t covered = before + uint64_t(runSectors) * FAT_SECTOR_BYTES;
        if (covered > maxLength) {
            const DWORD want = maxLength - before;
            const DWORD whole = want / FAT_SECTOR_BYTES;
            if (whole && !FAT_ReadSectors(v, s, dest, whole)) return FALSE;
            if (want % FAT_SECTOR_BYTES) {
                if (!FAT_ReadSectors(v, s + whole, g_sector, 1)) return FALSE;
                CopyBytes(dest + whole * FAT_SECTOR_BYTES, g_sector, want % FAT_SECTOR_BYTES);
            }
            return TRUE;
        }
        if (!FAT_ReadSectors(v, s, dest, runSectors)) return FALSE;
        dest += runSectors * FAT_SECTOR_BYTES;
        before = DWORD(covered);
        const DWORD next = nextRun(v, runStart + runLen - 1, &runLen);
        if (next == 0) return TRUE;
        runStart = next;
        s = clusterSector(v, next);
        runSectors = runLen * spc;
    }
    return TRUE;
}

void FAT_PathToNames(const char* path, BYTE* out, DWORD max) {
    FillBytes(out, ' ', 11 * max);
    if (path[0] == '.') {
        out[0] = '.';
        if (path[1] == '.') out[1] = '.';
        out[11] = 0;
        return;
    }
    const char* p = path;
    if (*p == '/') ++p;
    DWORD count = 0;
    while (*p && count < max) {
        BYTE* name = out + 11 * count;
        DWORD k = 0;
        while (*p && *p != '.' && *p != '/') {
            if (k < 11) name[k++] = static_cast<BYTE>(*p);
            ++p;
        }
        if (*p == '.') {
            ++p;
            for (DWORD e = 0; *p && *p != '/'; ++p)
                if (e < 3) name[8 + e++] = static_cast<BYTE>(*p);
        }
        for (DWORD i = 0; i < 11; ++i)
            if (name[i] >= 'a' && name[i] <= 'z') name[i] = static_cast<BYTE>(name[i] - 32);
        ++count;
        if (*p == '/') ++p;
    }
    out[11 * count] = 0;
}

BOOL FAT_ChangeDirNames(FatVolume* v, const BYTE* names) {
    for (const BYTE* n = names;; n += 11) {
        if (n != names && n[0] == 0) return TRUE;
        const DWORD c = FAT_FindFile(v, n);
        if (c == FAT_NOT_FOUND || !(g_lastAttribute & FAT_ATTR_DIRECTORY)) return FALSE;
        if (n[0] == '.') {
            if (n[1] == '.') --v->dirDepth;
        } else {
            ++v->dirDepth;
        }
        if (c == 0) {
            v->dirSector = v->rootDirSector;
            v->dirCluster = (v->dirSector - v->dataStartSector) / v->sectorsPerCluster + 2;
        } else {
            v->dirSector = clusterSector(v, c);
            v->dirCluster = c;
        }
    }
}

void FAT_ChangeDir(FatVolume* v, const char* path) {
    BYTE names[11 * 10 + 1];
    FAT_PathToNames(path, names, 10);
    FAT_ChangeDirNames(v, names);
}

void FAT_ListDir(FatVolume*) {}

}  // extern "C"
