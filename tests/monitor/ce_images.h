// A small writer of Windows CE boot images as the boot loader's monitor reads them:
// - BIN: the signature "B000FF" and a line feed, the image start (4 bytes, little-endian),
//   the image length, then records {address, length, checksum} each followed by its data,
//   and the end record {0, launch address, 0}. A record's checksum is the sum of its data
//   bytes.
// - NB0: a flat RAM image whose first word is the branch 0xEA0003FE and whose word at 0x40
//   is 'CECE' (0x43454345), the ROM-header pointer at 0x44.
// The kernel's ROM header (found through the 'CECE' word a page below the launch address)
// holds the image's first and last physical addresses at +8 and +12.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace ce {

inline void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
inline void set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    if (v.size() < at + 4) v.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

inline uint32_t checksum(const std::vector<uint8_t>& data) {
    uint32_t s = 0;
    for (uint8_t b : data) s += b;
    return s;
}

struct Record {
    uint32_t address;
    std::vector<uint8_t> data;
    int32_t checksumError = 0;  // added to the right checksum
};

inline std::vector<uint8_t> bin(uint32_t start, uint32_t length, const std::vector<Record>& records, uint32_t launch) {
    std::vector<uint8_t> f = {'B', '0', '0', '0', 'F', 'F', 0x0A};
    put32(f, start);
    put32(f, length);
    for (const Record& r : records) {
        put32(f, r.address);
        put32(f, uint32_t(r.data.size()));
        put32(f, checksum(r.data) + uint32_t(r.checksumError));
        f.insert(f.end(), r.data.begin(), r.data.end());
    }
    put32(f, 0);
    put32(f, launch);
    put32(f, 0);
    return f;
}

inline constexpr uint32_t kCece = 0x43454345;

// Bytes of a kernel image region that holds the 'CECE' word and the ROM-header pointer at
// launch - 0x1000 + 0x40, and the ROM header at `romHeader` with the physical range.
struct RomLayout {
    uint32_t launch, romHeader, physFirst, physLast;
};
inline void placeRomHeader(std::vector<uint8_t>& data, uint32_t dataAddress, const RomLayout& l) {
    set32(data, l.launch - 0x1000 + 0x40 - dataAddress, kCece);
    set32(data, l.launch - 0x1000 + 0x44 - dataAddress, l.romHeader);
    set32(data, l.romHeader + 8 - dataAddress, l.physFirst);
    set32(data, l.romHeader + 12 - dataAddress, l.physLast);
}

inline std::vector<uint8_t> nb0(std::vector<uint8_t> body, uint32_t romHeader = 0) {
    if (body.size() < 0x48) body.resize(0x48, 0);
    set32(body, 0, 0xEA0003FE);
    set32(body, 0x40, kCece);
    set32(body, 0x44, romHeader);
    return body;
}

}  // namespace ce
