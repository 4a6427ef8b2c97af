/*
 * Turns the CPU's first-level translation table back into board mappings: the table base comes
 * from the CPU's register, the cached kernel window is scanned for sections, and the resulting
 * rows go to the board in one call.
 */
#include "sim/mmu.h"

#include <cstdio>
#include <cstring>

namespace sim {

namespace {
constexpr uint32_t kSection = 0x00100000;
constexpr uint32_t kCachedFirst = 0x800, kCachedEnd = 0xA00;  // sections of 0x80000000-0x9FFFFFFF
constexpr uint32_t kTableBytes = 0x4000;
}  // namespace

std::vector<MapRow> tableRows(const Board& b, uint32_t tablePa) {
    std::vector<MapRow> rows;
    const uint8_t* table = b.phys(tablePa, kTableBytes);
    if (!table) return rows;
    for (uint32_t s = kCachedFirst; s < kCachedEnd; ++s) {
        uint32_t e;
        std::memcpy(&e, table + 4 * s, 4);
        if ((e & 3) != 2) continue;
        const uint32_t va = s * kSection, pa = e & 0xFFF00000u;
        // Both the virtual and the physical end of the last row must meet this section: sections
        // 0x800 and 0x801 mapping 0x00000000 and 0x00100000 give one row of 0x200000 bytes.
        if (!rows.empty() && rows.back().va + rows.back().size == va && rows.back().pa + rows.back().size == pa)
            rows.back().size += kSection;
        else
            rows.push_back({va, pa, kSection});
    }
    return rows;
}

void walkTranslationTable(Board& b) {
    const uint32_t ttb = b.cpu.read(15, 0, 2, 0, 0) & 0xFFFFC000u;
    const std::vector<MapRow> rows = ttb ? tableRows(b, ttb) : std::vector<MapRow>{};
    if (rows.empty()) {
        char m[96];
        std::snprintf(m, sizeof m, "the MMU went on with no kernel sections in the translation table at 0x%08x", ttb);
        b.guestError(m);
        return;
    }
    b.mapRows(rows);
}

}  // namespace sim
