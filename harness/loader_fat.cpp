// The loader stand-in's MBR, boot section and NandDisk (see loader_fat.h).
#include "harness/loader_fat.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "sim/chips/nand_chip.h"

namespace sim {
namespace {

constexpr uint32_t kLoaderBlocks = 7;  // blocks 0-6: the loader's image and configuration page

// Count of blocks held back at the top of the chip for replacements: 2048 blocks give 40, so
// driver block numbers end at 2007. It has to agree with poolSize in harness/loader_nand.cpp,
// which takes the relocation targets from that range.
uint32_t pool(const NandType& t) {
    if (t.blocks == 1024) return 20;
    if (t.blocks == 2048) return 40;
    return t.blocks / 50;
}

void put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, v & 0xFFFF), put16(p + 2, v >> 16); }

struct Record {
    uint32_t logical;
    uint8_t oem = 0xFD;         // read-only (bit 0x02 clear)
    uint16_t reserved2 = 0xFFFB;  // bit 0x04 clear with it
};

// Spare bytes of a 2 KB page in the driver's layout (unlisted bytes 0xFF, up to the ECC area).
std::vector<uint8_t> spare(const NandType& t, const Record& r) {
    std::vector<uint8_t> s(40, 0xFF);
    // The bad-block bytes stay 0xFF, which bootSectionRows reads as a good block; it looks at
    // bytes 1 and 5 on an 8-bit chip and byte 0 on a 16-bit one.
    if (t.busWidth == 8) s[1] = 0xFF, s[5] = 0xFF;
    else s[0] = 0xFF;
    // 0xFD keeps bit 0x01 set, so the block still counts as usable, unlike the loader's own
    // blocks, whose 0xFC marks them reserved.
    s[2] = r.oem;
    put16(&s[3], r.reserved2);
    put32(&s[6], r.logical);
    return s;
}

}  // namespace

// Runs after provisionNand, which leaves the relocation table read here. Pages are programmed
// without an erase, so the target blocks must be blank. A failed program returns false and leaves
// the pages already written in place.
bool provisionBootVolume(NandChip& chip) {
    const NandType& t = chip.type();
    if (t.pageSize != 2048 || t.pagesPerBlock != 64) return false;
    const uint32_t visible = t.blocks - pool(t);

    // The flash driver's numbering: a relocated block lives at its replacement.
    std::map<uint32_t, uint32_t> moved;
    const std::vector<uint8_t> table = chip.page(t.pagesPerBlock - 1);
    if (table.size() >= 4 && (table[0] | table[1] << 8) == 0x524E) {
        const uint32_t pairs = table[2] | table[3] << 8;
        // Pair i fills bytes 4 + 4i to 7 + 4i, so the bound keeps a wrong pair count from reading
        // past the page: with 2048 bytes the last i is 510.
        for (uint32_t i = 0; i < pairs && 8 + 4 * i <= t.pageSize; ++i) {
            const uint32_t from = table[4 + 4 * i] | table[5 + 4 * i] << 8, to = table[6 + 4 * i] | table[7 + 4 * i] << 8;
            // provisionNand writes 0xFFFF as the target of a bad replacement candidate, an entry
            // that maps nothing.
            if (to != 0xFFFF) moved[from] = to;
        }
    }
    auto physical = [&](uint32_t b) { return moved.count(b) ? moved[b] : b; };
    std::vector<uint32_t> blocks;  // driver block numbers of logical blocks 0, 1, ...
    // On a chip without bad blocks this yields 7 for the MBR and 8 to 135 for the boot section.
    // Badness is asked of the replacement, so a relocated block keeps its place in the numbering.
    for (uint32_t b = kLoaderBlocks; b < visible && blocks.size() < 1 + kBootSectionBlocks; ++b)
        if (!chip.isBad(physical(b))) blocks.push_back(b);
    if (blocks.size() < 1 + kBootSectionBlocks) return false;

    // Takes a driver block number and applies the relocation itself. Short or empty data is padded
    // with 0xFF, and the 40 spare bytes follow the 2048 data bytes in one transaction.
    auto program = [&](uint32_t block, uint32_t page, const std::vector<uint8_t>& data, const Record& r) {
        std::vector<uint8_t> bytes(data);
        bytes.resize(t.pageSize, 0xFF);
        const std::vector<uint8_t> s = spare(t, r);
        bytes.insert(bytes.end(), s.begin(), s.end());
        return chip.programPage(physical(block) * t.pagesPerBlock + page, bytes.data(), uint32_t(bytes.size()), true);
    };

    // The MBR.
    const uint32_t start = 64, count = kBootSectionBlocks * 64, perCylinder = visible * 64;
    std::vector<uint8_t> mbr(t.pageSize, 0xFF);
    std::memset(mbr.data(), 0, 512);
    mbr[0] = 0xE9, mbr[1] = 0xFD, mbr[2] = 0xFF;
    uint8_t* e = &mbr[446];
    // Packs head, sector and cylinder, with cylinder bits 8-9 in the top of the sector byte.
    // Sector 64 gives head 1, sector 1; the last one, 8255, gives head 128 and a sector of 64,
    // which the six-bit mask stores as 0.
    auto chs = [&](uint32_t l, uint8_t* hst) {
        const uint32_t cyl = l / perCylinder, r = l % perCylinder;
        hst[0] = uint8_t(r / 64);
        hst[1] = uint8_t((((r % 64) + 1) & 0x3F) | ((cyl & 0x300) >> 2));
        hst[2] = uint8_t(cyl);
    };
    e[0] = 0x03;  // active, read-only type
    chs(start, e + 1);
    e[4] = 0x20;
    chs(start + count - 1, e + 5);
    put32(e + 8, start);
    put32(e + 12, count);
    mbr[510] = 0x55, mbr[511] = 0xAA;
    if (!program(blocks[0], 0, mbr, Record{0})) return false;

    // The NandDisk's first flash block: boot sector, reserved sectors, the FAT, the root.
    std::vector<uint8_t> first(t.pageSize * t.pagesPerBlock, 0);
    uint8_t* bs = first.data();
    const uint8_t head[] = {0xEB, 0x3C, 0x90, 'Q', 'R', 'B', ' ', 'B', 'O', 'O', 'T'};
    std::memcpy(bs, head, sizeof head);
    put16(bs + 11, 512);
    bs[13] = 4;
    put16(bs + 14, 4);
    bs[16] = 1;
    put16(bs + 17, 64);
    bs[21] = 0xF8;
    put16(bs + 22, 248);
    // Hidden sectors count 512-byte units: the 64 pages before the partition are 256 of them.
    put32(bs + 28, 256);
    // 8192 pages x 4 = 32768 sectors. The 16-bit total at byte 19 stays zero, which sends a FAT
    // reader to this 32-bit field.
    put32(bs + 32, count * t.pageSize / 512);
    bs[36] = 0x80;
    put32(bs + 39, 0xFFFFFFFF);
    std::memset(bs + 43, ' ', 11);
    std::memcpy(bs + 54, "FAT16   ", 8);
    bs[510] = 0x55, bs[511] = 0xAA;
    const uint8_t fat0[] = {0xF8, 0xFF, 0xFF, 0xFF};
    // The FAT follows the 4 reserved sectors, at byte 4 x 512 = 2048.
    std::memcpy(first.data() + 2048, fat0, 4);
    for (uint32_t p = 0; p < t.pagesPerBlock; ++p) {
        std::vector<uint8_t> data(first.begin() + p * t.pageSize, first.begin() + (p + 1) * t.pageSize);
        if (!program(blocks[1], p, data, Record{start + p})) return false;
    }
    // The other blocks of the boot section: the read-only mark in each block's first page.
    for (uint32_t k = 2; k <= kBootSectionBlocks; ++k)
        if (!program(blocks[k], 0, {}, Record{start + (k - 1) * 64})) return false;
    return true;
}

namespace {

// The rows of the boot section's sectors as the partition table places them: the MBR on the
// first usable block, logical blocks over the usable ones.
bool bootSectionRows(const NandChip& chip, std::vector<uint32_t>& rows, uint32_t& first, std::string* why) {
    auto fail = [&](const std::string& w) {
        if (why) *why = w;
        return false;
    };
    const NandType& t = chip.type();
    const uint32_t visible = t.blocks - pool(t);
    std::map<uint32_t, uint32_t> moved;
    const std::vector<uint8_t> table = chip.page(t.pagesPerBlock - 1);
    if ((table[0] | table[1] << 8) == 0x524E) {
        const uint32_t pairs = table[2] | table[3] << 8;
        for (uint32_t i = 0; i < pairs && 8 + 4 * i <= t.pageSize; ++i) {
            const uint32_t from = table[4 + 4 * i] | table[5 + 4 * i] << 8, to = table[6 + 4 * i] | table[7 + 4 * i] << 8;
            if (to != 0xFFFF) moved[from] = to;
        }
    }
    // Turns a driver block and page into a chip row: block 10 relocated to 2047, page 3, is row
    // 2047 x 64 + 3 = 131011.
    auto row = [&](uint32_t b, uint32_t p) { return (moved.count(b) ? moved.at(b) : b) * t.pagesPerBlock + p; };
    // Usable: not bad (factory-bad, or the first page's bad-block byte cleared, as the flash
    // driver marks a block that failed) and not reserved (bit 0x01 of that page's flags byte).
    auto usable = [&](uint32_t b) {
        const uint32_t phys = moved.count(b) ? moved.at(b) : b;
        if (chip.isBad(phys)) return false;
        const std::vector<uint8_t> pg = chip.page(row(b, 0));
        // The page comes back as data followed by spare bytes, so the spare area starts at
        // pageSize.
        const uint8_t* sp = pg.data() + t.pageSize;
        const uint8_t bad = t.busWidth == 8 ? uint8_t(sp[1] & sp[5]) : sp[0];
        return bad == 0xFF && (sp[2] & 0x01) != 0;
    };
    std::vector<uint32_t> blocks;
    // The scan starts at block 0; the loader's blocks drop out through their reserved flag. An
    // index into this list is the logical block number.
    for (uint32_t b = 0; b < visible; ++b)
        if (usable(b)) blocks.push_back(b);
    if (blocks.empty()) return fail("no usable block");
    const std::vector<uint8_t> mbr = chip.page(row(blocks[0], 0));
    if (!(mbr[0] == 0xE9 && mbr[1] == 0xFD && mbr[2] == 0xFF && mbr[510] == 0x55 && mbr[511] == 0xAA))
        return fail("no MBR on the first usable block");
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = &mbr[446 + 16 * i];
        if (e[4] != 0x20 || !(e[0] & 1)) continue;
        // The top byte is widened before the shift because a value of 0x80 or more would not fit a
        // signed int.
        const uint32_t start = e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24;
        const uint32_t count = e[12] | e[13] << 8 | e[14] << 16 | uint32_t(e[15]) << 24;
        rows.clear();
        rows.reserve(count);
        first = start;
        // With 64 pages per block, logical sector 130 lands in blocks[2], page 2.
        for (uint32_t l = start; l < start + count; ++l) {
            const uint32_t k = l / t.pagesPerBlock;
            if (k >= blocks.size()) return fail("the boot section runs past the usable blocks");
            rows.push_back(row(blocks[k], l % t.pagesPerBlock));
        }
        return true;
    }
    return fail("no active boot-section entry in the MBR");
}

}  // namespace

bool readBootVolume(const NandChip& chip, std::vector<uint8_t>& out, std::string* why, size_t maxBytes) {
    std::vector<uint32_t> rows;
    uint32_t first = 0;
    if (!bootSectionRows(chip, rows, first, why)) return false;
    const uint32_t page = chip.type().pageSize;
    out.clear();
    out.reserve(std::min(size_t(rows.size()) * page, maxBytes));
    for (uint32_t r : rows) {
        if (out.size() >= maxBytes) break;
        const std::vector<uint8_t> pg = chip.page(r);
        // The last page is cut to what is left: a limit of 5000 takes 2048 + 2048 + 904 bytes.
        out.insert(out.end(), pg.begin(), pg.begin() + std::min<size_t>(page, maxBytes - out.size()));
    }
    return true;
}

bool writeBootVolume(NandChip& chip, const std::vector<uint8_t>& image, std::string* why) {
    std::vector<uint32_t> rows;
    uint32_t start = 0;  // the boot section's first logical sector, the records' numbering
    if (!bootSectionRows(chip, rows, start, why)) return false;
    const NandType& t = chip.type();
    // Checked before the first erase, so an image of the wrong size leaves the volume untouched.
    if (image.size() != size_t(rows.size()) * t.pageSize) {
        if (why) *why = "the image is not the boot section's size";
        return false;
    }
    // Each step treats 64 consecutive rows as one flash block, which holds because the section
    // starts on a block boundary. The rows are already relocated, so dividing gives the physical
    // block to erase. A failure midway leaves the earlier blocks rewritten.
    for (size_t k = 0; k < rows.size(); k += t.pagesPerBlock) {
        if (!chip.eraseBlock(rows[k] / t.pagesPerBlock)) {
            if (why) *why = "erase of block " + std::to_string(rows[k] / t.pagesPerBlock) + " failed";
            return false;
        }
        for (uint32_t p = 0; p < t.pagesPerBlock && k + p < rows.size(); ++p) {
            const uint8_t* d = image.data() + (k + p) * t.pageSize;
            // Blank pages can stay erased, except the first of a block: the erase removed its
            // record, which carries the block's read-only status.
            if (p != 0 && std::all_of(d, d + t.pageSize, [](uint8_t b) { return b == 0xFF; })) continue;
            std::vector<uint8_t> bytes(d, d + t.pageSize);
            // Records number pages from the start of the flash's logical space: k = 64, p = 3 with
            // start 64 gives 131.
            const std::vector<uint8_t> sp = spare(t, Record{start + uint32_t(k) + p});
            bytes.insert(bytes.end(), sp.begin(), sp.end());
            if (!chip.programPage(rows[k + p], bytes.data(), uint32_t(bytes.size()), true)) {
                if (why) *why = "program of row " + std::to_string(rows[k + p]) + " failed";
                return false;
            }
        }
    }
    return true;
}

}  // namespace sim
