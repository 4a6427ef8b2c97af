// A FAT volume in memory, written by the tests' own code (never by the image's): a boot
// sector with the given geometry, both FATs, a root directory, files with the cluster chains
// a test asks for, and a sector reader over it that counts its calls and can fail on a sector.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flash/fat.h"

namespace fattest {

struct Geometry {
    uint32_t totalSectors = 32768;
    uint8_t sectorsPerCluster = 4;
    uint16_t reserved = 4;
    uint8_t fats = 2;
    uint16_t rootEntries = 512;
    uint32_t sectorsPerFat = 32;
    bool fat32 = false;            // 16-bit sectors-per-FAT 0, root directory as cluster 2
    uint32_t firstSector = 0;      // where the boot sector lies on the medium
    uint16_t bytesPerSector = 512;
};

class Volume {
public:
    Geometry g;
    std::vector<uint8_t> disk;
    int type = 16;  // the FAT entry width this builder writes
    uint32_t fatStart, rootStart, dataStart;
    uint64_t reads = 0, sectorsRead = 0;
    int64_t failSector = -1;
    uint64_t readBudget = UINT64_MAX;  // reader calls after this many fail (a walk that would not end)

    Volume(const Geometry& geo, int fatType) : g(geo), type(fatType) {
        disk.assign(size_t(g.firstSector + g.totalSectors) * 512, 0);
        uint8_t* b = sector(g.firstSector);
        b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
        std::memcpy(b + 3, "TESTFAT ", 8);
        put16(b + 11, g.bytesPerSector);
        b[13] = g.sectorsPerCluster;
        put16(b + 14, g.reserved);
        b[16] = g.fats;
        put16(b + 17, g.fat32 ? 0 : g.rootEntries);
        if (g.totalSectors < 65536 && !g.fat32) put16(b + 19, uint16_t(g.totalSectors));
        else put32(b + 32, g.totalSectors);
        if (g.fat32) {
            put32(b + 36, g.sectorsPerFat);
            put32(b + 44, 2);
        } else {
            put16(b + 22, uint16_t(g.sectorsPerFat));
        }
        b[510] = 0x55, b[511] = 0xAA;
        fatStart = g.firstSector + g.reserved;
        rootStart = fatStart + g.fats * g.sectorsPerFat;
        dataStart = g.fat32 ? rootStart : rootStart + (g.rootEntries * 32 + 511) / 512;
        setFat(0, type == 12 ? 0xFF8 : type == 16 ? 0xFFF8 : 0x0FFFFFF8);
        setFat(1, end());
        if (g.fat32) setFat(2, end());
    }
    uint8_t* sector(uint32_t s) { return disk.data() + size_t(s) * 512; }
    uint32_t end() const { return type == 12 ? 0xFFF : type == 16 ? 0xFFFF : 0x0FFFFFFF; }
    uint32_t clusterSector(uint32_t c) const { return dataStart + (c - 2) * g.sectorsPerCluster; }
    uint32_t clusterBytes() const { return g.sectorsPerCluster * 512u; }

    void setFat(uint32_t c, uint32_t v) {
        for (uint32_t f = 0; f < g.fats; ++f) {
            uint8_t* fat = sector(fatStart + f * g.sectorsPerFat);
            if (type == 12) {
                uint32_t at = c + c / 2;
                uint16_t pair = uint16_t(fat[at] | fat[at + 1] << 8);
                pair = (c & 1) ? uint16_t((pair & 0x000F) | (v << 4)) : uint16_t((pair & 0xF000) | (v & 0xFFF));
                fat[at] = uint8_t(pair), fat[at + 1] = uint8_t(pair >> 8);
            } else if (type == 16) {
                put16(fat + 2 * c, uint16_t(v));
            } else {
                put32(fat + 4 * c, v);
            }
        }
    }
    // Links the clusters in the order given and writes the data across them.
    void chain(const std::vector<uint32_t>& clusters, const std::vector<uint8_t>& data) {
        for (size_t i = 0; i < clusters.size(); ++i) {
            setFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : end());
            size_t at = i * clusterBytes();
            if (at < data.size())
                std::memcpy(sector(clusterSector(clusters[i])), data.data() + at,
                            std::min<size_t>(clusterBytes(), data.size() - at));
        }
    }
    // A directory entry in the given directory sector range slot `index`.
    void entry(uint32_t dirSector, uint32_t index, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
        uint8_t* e = sector(dirSector + index / 16) + 32 * (index % 16);
        std::memcpy(e, name11, 11);
        e[11] = attr;
        put16(e + 20, uint16_t(cluster >> 16));
        put16(e + 26, uint16_t(cluster));
        put32(e + 28, size);
    }

    static BOOL read(HANDLE h, DWORD s, BYTE* buf, DWORD count) {
        auto* v = static_cast<Volume*>(h);
        if (++v->reads > v->readBudget) return FALSE;
        for (DWORD i = 0; i < count; ++i) {
            if (int64_t(s) + i == v->failSector || size_t(s + i + 1) * 512 > v->disk.size()) return FALSE;
            std::memcpy(buf + 512 * i, v->sector(s + i), 512);
        }
        v->sectorsRead += count;
        return TRUE;
    }

    static void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
    static void put32(uint8_t* p, uint32_t v) { put16(p, uint16_t(v)), put16(p + 2, uint16_t(v >> 16)); }
};

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> d(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : d) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return d;
}

inline const BYTE* n11(const char* s) { return reinterpret_cast<const BYTE*>(s); }

}  // namespace fattest
