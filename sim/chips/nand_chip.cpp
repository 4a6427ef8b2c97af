/*
 * Simulates a NAND flash chip as a sparse map of pages, where a row missing from the map is blank
 * (all 0xFF). Programs can only clear bits and erases drop pages; each page also carries an ECC
 * state that follows whether its data still matches its code. Before changing cells, programs and
 * erases ask the power-cut hook, then the bad-block list, then the injected faults. Cuts and
 * injected faults leave seeded random damage behind. The contents can be copied as a snapshot or
 * saved to and loaded from an image file.
 */
#include "sim/chips/nand_chip.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <stdexcept>

#include "sim/board.h"

namespace sim {

namespace {

// {name, maker, device, page, spare, pages per block, blocks, bus, cycles, read confirm, ID 3-5}
constexpr NandType kTypes[] = {
    {"20DA", 0x20, 0xDA, 2048, 64, 64, 2048, 8, 5, 0x30, {0x10, 0x95, 0x44}},
    {"2CA1", 0x2C, 0xA1, 2048, 64, 64, 1024, 8, 4, 0x30, {0x80, 0x15, 0x00}},
    {"2CDC", 0x2C, 0xDC, 2048, 64, 64, 4096, 8, 5, 0x30, {0x90, 0x95, 0x54}},
    {"2CD3", 0x2C, 0xD3, 2048, 64, 64, 8192, 8, 5, 0x30, {0xD1, 0x95, 0x58}},
    {"EC46", 0xEC, 0x46, 512, 16, 32, 4096, 16, 4, 0x00, {0x00, 0x00, 0x00}},
    {"2CB1", 0x2C, 0xB1, 2048, 64, 64, 1024, 16, 4, 0x30, {0x80, 0x55, 0x00}},
    {"20B1", 0x20, 0xB1, 2048, 64, 64, 1024, 16, 4, 0x30, {0x00, 0x55, 0x00}},
    {"20BA", 0x20, 0xBA, 2048, 64, 64, 2048, 16, 5, 0x31, {0x10, 0x55, 0x44}},
    {"98BA", 0x98, 0xBA, 2048, 64, 64, 2048, 16, 5, 0x30, {0x90, 0x55, 0x76}},
    // Not in the driver's table: the driver runs it on the loader's settings.
    {"ADDC", 0xAD, 0xDC, 2048, 64, 64, 4096, 8, 5, 0x30, {0x10, 0x95, 0x54}},
};

// Leads every saved image; loadImage() refuses a file that does not begin with these eight bytes.
constexpr char kMagic[8] = {'Q', 'R', 'B', 'N', 'A', 'N', 'D', '1'};

// Low byte first whatever the host's byte order: 0x1234 is written as 34 12 00 00.
void put32(std::ostream& o, uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    o.write(b, 4);
}
bool get32(std::istream& in, uint32_t& v) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    // The top byte is widened to unsigned before the shift, because as an int a value of 0x80 or
    // more would reach the sign bit.
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::span<const NandType> nandTypes() { return kTypes; }

const NandType* findNandType(uint8_t maker, uint8_t device) {
    for (const NandType& t : kTypes)
        if (t.maker == maker && t.device == device) return &t;
    return nullptr;
}

const NandType* findNandType(const std::string& name) {
    // Four hex digits, maker first, with optional "0x" prefixes and ':' ',' separators.
    std::string digits;
    // "0x2C:0xA1" is reduced to "2CA1" here, which gives maker 0x2C and device 0xA1 below. Any
    // other character ends the search with null.
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '0' && i + 1 < name.size() && (name[i + 1] == 'x' || name[i + 1] == 'X')) {
            ++i;
            continue;
        }
        if (name[i] == ':' || name[i] == ',') continue;
        if (hexDigit(name[i]) < 0) return nullptr;
        digits += name[i];
    }
    if (digits.size() != 4) return nullptr;
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(hexDigit(digits[at]) << 4 | hexDigit(digits[at + 1])); };
    return findNandType(byte(0), byte(2));
}

NandChip::NandChip(const NandType& type) : type_(type) {}

// Only tells the handler, if one is set; the operation that found the problem carries on.
void NandChip::report(const std::string& what) {
    if (onError)
        onError("nand " + std::string(type_.name) + ": " + what);
}

// Gives a page that can be changed, adding it as all 0xFF when the row was blank. Code that only
// reads uses find() instead, so that reading does not fill the map.
NandChip::Page& NandChip::materialise(uint32_t row) {
    auto it = pages_.find(row);
    if (it != pages_.end()) return it->second;
    Page& p = pages_[row];
    p.bytes.assign(pageBytes(), 0xFF);
    return p;
}

// Never returns: the exception unwinds out of the program or erase. Callers must therefore apply
// the partial damage first.
void NandChip::cut(const std::string& what) {
    ++counters.powerCuts;
    throw Stop(Stop::Kind::PowerCut, "power cut during " + what);
}

// Without a clock every operation is over at once. kNever sets the end to UINT64_MAX, which
// ready() treats as never reached however far the clock runs.
void NandChip::beginBusy(uint32_t ns) {
    if (!clock_) {
        busyUntil_ = 0;
        return;
    }
    busyUntil_ = ns == kNever ? UINT64_MAX : clock_->now() + ns;
}

bool NandChip::ready() const { return busyUntil_ != UINT64_MAX && (!clock_ || clock_->now() >= busyUntil_); }

// splitmix64: small, seeded, and the same sequence on every host.
uint64_t NandChip::random() {
    // The seed is itself the running state and advances on each call, so setting the same seed
    // again repeats the same sequence of damage.
    uint64_t z = (seed_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Gives 32 to 224 out of 256, so each bit concerned changes with a chance between one eighth and
// seven eighths. An interrupted operation thus tends to land between untouched and complete.
uint32_t NandChip::randomShare() { return 32 + static_cast<uint32_t>(random() % 193); }

// One 64-bit number serves all eight bits, a byte of it for each. With a share of 64, a bit is set
// when its byte is below 64, one time in four.
uint8_t NandChip::randomMask(uint32_t share) {
    const uint64_t r = random();
    uint8_t m = 0;
    for (unsigned b = 0; b < 8; ++b)
        if (((r >> (8 * b)) & 0xFF) < share) m = static_cast<uint8_t>(m | 1u << b);
    return m;
}

uint64_t NandChip::setSeed(uint64_t seed) {
    const uint64_t old = seed_;
    seed_ = seed;
    return old;
}

// Leaves a page as an interrupted program would: some of the bits to be cleared are cleared, the
// others keep their old value. One share is drawn for the whole page, but the mask is drawn anew
// for each byte.
void NandChip::partialProgram(uint32_t row, const uint8_t* bytes, uint32_t n) {
    Page& p = materialise(row);
    const uint32_t share = randomShare();
    bool dataChanged = false;
    for (uint32_t i = 0; i < n; ++i) {
        // Of the bits this byte was to clear, a share is cleared.
        const uint8_t clear = static_cast<uint8_t>(p.bytes[i] & ~bytes[i] & randomMask(share));
        if (clear && i < type_.pageSize) dataChanged = true;
        p.bytes[i] = static_cast<uint8_t>(p.bytes[i] & ~clear);
    }
    // Damage to the spare bytes alone leaves the ECC state as it was. When data bytes changed, the
    // intended data is remembered so that programPage() can tell when a repeat of the same program
    // completes it.
    if (dataChanged) {
        p.ecc = PageEcc::Broken;
        p.pending.assign(bytes, bytes + std::min(n, type_.pageSize));
    }
}

// Sets a random share of the 0 bits back to 1 in each stored page of the block. Rows missing from
// the map are already blank and are skipped.
void NandChip::partialErase(uint32_t block) {
    const uint32_t share = randomShare();
    const uint32_t first = block * type_.pagesPerBlock;
    for (uint32_t row = first; row < first + type_.pagesPerBlock; ++row) {
        auto it = pages_.find(row);
        if (it == pages_.end()) continue;
        Page& p = it->second;
        bool dataChanged = false, blank = true;
        for (uint32_t i = 0; i < p.bytes.size(); ++i) {
            const uint8_t set = static_cast<uint8_t>(~p.bytes[i] & randomMask(share));
            if (set && i < type_.pageSize) dataChanged = true;
            p.bytes[i] = static_cast<uint8_t>(p.bytes[i] | set);
            blank = blank && p.bytes[i] == 0xFF;
        }
        // A page that has become all 0xFF is removed, which also returns its ECC state to blank.
        if (blank) {
            pages_.erase(it);
            continue;
        }
        if (dataChanged) p.ecc = PageEcc::Broken;
        // With bits set again, the data of an earlier interrupted program no longer describes what
        // these cells are waiting for.
        p.pending.clear();
    }
}

void NandChip::reset() {
    ++counters.resets;
    beginBusy(busy_.reset);
}

void NandChip::readId(uint8_t* out, unsigned n) {
    ++counters.readIds;
    const uint8_t id[5] = {type_.maker, type_.device, type_.moreId[0], type_.moreId[1], type_.moreId[2]};
    for (unsigned i = 0; i < n; ++i) out[i] = i < 5 ? id[i] : 0x00;
}

// The caller's buffer must hold pageBytes(), data and spare together. An injected error is
// reported only through the result flag; the bytes copied out and the stored ECC state stay as
// they are.
NandChip::ReadResult NandChip::readPage(uint32_t row, uint8_t* out, bool eccRead) {
    ++counters.reads;
    counters.bytesRead += pageBytes();
    beginBusy(busy_.read);
    ReadResult r{PageEcc::Blank, false};
    auto it = pages_.find(row);
    if (it == pages_.end()) {
        std::memset(out, 0xFF, pageBytes());
    } else {
        std::memcpy(out, it->second.bytes.data(), pageBytes());
        r.ecc = it->second.ecc;
    }
    if (eccRead) {
        // Only ECC reads use up the fault count, so a count of 2 survives plain reads and marks
        // the next two ECC reads. kAlways is not counted down.
        auto f = readFaults_.find(row);
        if (f != readFaults_.end() && f->second > 0) {
            if (f->second != kAlways) --f->second;
            r.injectedError = true;
            ++counters.injectedEccErrors;
        }
    }
    return r;
}

namespace {
// Programs bytes [lo, hi) of a page as the cells take it (old AND new), eight at a time:
// whether any cell changed, and the bits a byte other than 0xFF needs that are 0 (counted
// into violations: a program cannot set them).
bool programRange(uint8_t* cells, const uint8_t* bytes, uint32_t lo, uint32_t hi, uint64_t& violations) {
    uint64_t cleared = 0;
    uint32_t i = lo;
    for (; i + 8 <= hi; i += 8) {
        uint64_t o, b;
        std::memcpy(&o, cells + i, 8);
        std::memcpy(&b, bytes + i, 8);
        // Finds bits asked to be 1 whose cells are 0. A cell byte 0x0F programmed with 0xF1 counts
        // four violations and ends as 0x01.
        if (const uint64_t x = b & ~o) {
            // The eight bytes are looked at one by one because a byte of 0xFF asks for nothing,
            // even over cells that are 0.
            for (unsigned k = 0; k < 8; ++k)
                if (static_cast<uint8_t>(b >> (8 * k)) != 0xFF)
                    violations += static_cast<uint64_t>(__builtin_popcount(static_cast<uint8_t>(x >> (8 * k))));
        }
        cleared |= o & ~b;
        o &= b;
        std::memcpy(cells + i, &o, 8);
    }
    for (; i < hi; ++i) {
        // A byte of 0xFF programs nothing; any other byte must be reachable by clearing bits.
        if (bytes[i] != 0xFF) violations += static_cast<uint64_t>(__builtin_popcount(bytes[i] & ~cells[i] & 0xFF));
        cleared |= static_cast<uint8_t>(cells[i] & ~bytes[i]);
        cells[i] = static_cast<uint8_t>(cells[i] & bytes[i]);
    }
    return cleared != 0;
}
}  // namespace

// Returns false only for a bad block or an injected fault. Asking for bits that cannot be set is
// reported and counted, yet the program goes through with the AND of old and new. Bytes of the
// page beyond n are not touched.
bool NandChip::programPage(uint32_t row, const uint8_t* bytes, uint32_t n, bool withEcc) {
    n = std::min(n, pageBytes());
    const uint32_t block = row / type_.pagesPerBlock;
    auto fail = [&] {
        ++counters.programFailures;
        lastFailed_ = true;
        beginBusy(busy_.program);
        return false;
    };
    // Every program counts on the power-cut countdown, also one that is going to fail.
    if (cutNow && cutNow()) {
        partialProgram(row, bytes, n);
        cut("the program of row " + std::to_string(row));
    }
    // A program in a bad block fails without changing any cells, unlike an injected fault, which
    // leaves partial damage.
    if (bad_.count(block)) return fail();
    auto f = programFaults_.find(row);
    if (f != programFaults_.end() && f->second > 0) {
        if (f->second != kAlways) --f->second;
        partialProgram(row, bytes, n);
        return fail();
    }
    Page& p = materialise(row);
    uint64_t violations = 0;
    // Offset of the first ECC code byte from the start of the page: eccAreaStart() counts within
    // the spare area.
    const uint32_t code = type_.pageSize + eccAreaStart();
    // Splits the bytes into data, spare before the code, and the rest from the code on. A short
    // program leaves the later ranges empty: with 2048 data bytes and n = 2048, both bounds are
    // 2048. The middle range has no say in the ECC state, so its change result is dropped.
    const uint32_t dataEnd = std::min(n, type_.pageSize), codeStart = std::max(dataEnd, std::min(n, code));
    const bool dataChanged = programRange(p.bytes.data(), bytes, 0, dataEnd, violations);
    programRange(p.bytes.data(), bytes, dataEnd, codeStart, violations);
    const bool codeChanged = programRange(p.bytes.data(), bytes, codeStart, n, violations);
    if (violations) {
        counters.bitViolations += violations;
        report("program of row " + std::to_string(row) + " sets " + std::to_string(violations) +
               " bits that are 0 (programmed again without an erase)");
    }
    // An ECC program that brings an interrupted one to its end: data and code bytes are now
    // both complete.
    const bool completes = withEcc && !p.pending.empty() && p.pending.size() <= n &&
                           std::equal(p.pending.begin(), p.pending.end(), bytes) &&
                           std::equal(p.pending.begin(), p.pending.end(), p.bytes.begin());
    // Cleared only after the comparison above has used it. A program that does not complete the
    // interrupted one gives up the chance to do so later.
    p.pending.clear();
    // This is the only way a program takes a page from Broken back to Valid; otherwise the block
    // has to be erased.
    if (completes) {
        p.ecc = PageEcc::Valid;
    } else if (withEcc) {
        // Programming the same data again changes no cells and stays Valid. Clearing further data
        // bits under an existing code breaks it.
        if (p.ecc == PageEcc::Valid && dataChanged) {
            report("ECC program of row " + std::to_string(row) + " over data already covered by its code");
            p.ecc = PageEcc::Broken;
        } else if (p.ecc != PageEcc::Broken) {
            p.ecc = PageEcc::Valid;
        }
    } else if (p.ecc == PageEcc::Valid && (dataChanged || codeChanged)) {
        // A plain program that alters data or code bytes breaks their match, while one that
        // changes only the spare bytes before the code leaves the page Valid.
        p.ecc = PageEcc::Broken;
    }
    ++counters.programs;
    counters.bytesProgrammed += n;
    lastFailed_ = false;
    beginBusy(busy_.program);
    return true;
}

// Fails on a bad block with its pages unchanged, and on an injected fault with partial damage. On
// success the pages leave the map, which makes them read as 0xFF with a blank ECC state.
bool NandChip::eraseBlock(uint32_t block) {
    auto fail = [&] {
        ++counters.eraseFailures;
        lastFailed_ = true;
        beginBusy(busy_.erase);
        return false;
    };
    const uint32_t first = block * type_.pagesPerBlock;
    if (cutNow && cutNow()) {
        partialErase(block);
        cut("the erase of block " + std::to_string(block));
    }
    if (bad_.count(block)) return fail();
    auto f = eraseFaults_.find(block);
    if (f != eraseFaults_.end() && f->second > 0) {
        if (f->second != kAlways) --f->second;
        partialErase(block);
        return fail();
    }
    for (uint32_t p = 0; p < type_.pagesPerBlock; ++p) pages_.erase(first + p);
    ++counters.erases;
    lastFailed_ = false;
    beginBusy(busy_.erase);
    return true;
}

// Counts the poll, which status() does not do although it reports the same readiness.
bool NandChip::pollReady() {
    ++counters.polls;
    return ready();
}

uint8_t NandChip::status() const {
    // Bit 7 not write-protected, bit 6 ready, bit 0 the last program or erase failed.
    return static_cast<uint8_t>(0x80 | (ready() ? 0x40 : 0) | (lastFailed_ ? 0x01 : 0));
}

// Returns the earlier state. Taking a block off the list does not bring back its old bytes: the
// zeros written as marks stay until an erase.
bool NandChip::setBad(uint32_t block, bool bad) {
    const bool old = isBad(block);
    if (!bad) {
        bad_.erase(block);
        return old;
    }
    bad_.insert(block);
    // The first two pages are zeroed whole, data and spare, so a scan that looks for a byte other
    // than 0xFF finds the mark at whatever offset it reads.
    for (uint32_t p = 0; p < 2 && p < type_.pagesPerBlock; ++p) {
        Page& pg = materialise(block * type_.pagesPerBlock + p);
        std::fill(pg.bytes.begin(), pg.bytes.end(), 0x00);
        pg.ecc = PageEcc::Blank;
    }
    return old;
}

// With times = 2 the next two programs of the row that get as far as the fault check fail, and the
// third goes through. Returns the count that was left; a row without a fault gives 0, and storing
// 0 turns the fault off.
uint32_t NandChip::failProgram(uint32_t row, uint32_t times) {
    const uint32_t old = programFaults_[row];
    programFaults_[row] = times;
    return old;
}

uint32_t NandChip::failErase(uint32_t block, uint32_t times) {
    const uint32_t old = eraseFaults_[block];
    eraseFaults_[block] = times;
    return old;
}

// Acts only on reads made with eccRead set, and returns the count left from before.
uint32_t NandChip::uncorrectableReads(uint32_t row, uint32_t reads) {
    const uint32_t old = readFaults_[row];
    readFaults_[row] = reads;
    return old;
}

NandChip::Busy NandChip::setBusy(Busy b) {
    const Busy old = busy_;
    busy_ = b;
    return old;
}

// The snapshot is a copy of its own, so later programs and erases do not show in it. Faults, busy
// times, seed and counters are not part of it.
std::shared_ptr<const NandChip::Contents> NandChip::contents() const {
    return std::make_shared<const Contents>(Contents{type_, pages_, bad_});
}

void NandChip::setContents(const Contents& c) {
    // Checked before anything is replaced, so a refused snapshot leaves the chip as it was.
    if (c.type.maker != type_.maker || c.type.device != type_.device)
        throw std::invalid_argument(std::string("contents of chip ") + c.type.name + " for a chip " + type_.name);
    pages_ = c.pages;
    bad_ = c.bad;
}

bool NandChip::sameContents(const Contents& c) const {
    return c.type.maker == type_.maker && c.type.device == type_.device && pages_ == c.pages && bad_ == c.bad;
}

std::vector<uint8_t> NandChip::page(uint32_t row) const {
    auto it = pages_.find(row);
    if (it == pages_.end()) return std::vector<uint8_t>(pageBytes(), 0xFF);
    return it->second.bytes;
}

bool NandChip::blank() const {
    // Pages in bad blocks are passed over, since setBad() itself stores marks there.
    for (auto& [row, p] : pages_)
        if (!bad_.count(row / type_.pagesPerBlock)) return false;
    return true;
}

PageEcc NandChip::ecc(uint32_t row) const {
    auto it = pages_.find(row);
    return it == pages_.end() ? PageEcc::Blank : it->second.ecc;
}

// Sets a page directly, without the rule that bits can only be cleared and without counters,
// faults or busy time. Short input is filled up with 0xFF and long input is cut at the page size.
void NandChip::pokePage(uint32_t row, const std::vector<uint8_t>& bytes, PageEcc e) {
    Page& p = materialise(row);
    std::fill(p.bytes.begin(), p.bytes.end(), 0xFF);
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), p.bytes.size()), p.bytes.begin());
    p.ecc = e;
    p.pending.clear();
}

bool NandChip::saveImage(const std::string& path, std::string* error) const {
    // Written beside the file and renamed over it, so a reader never sees half an image.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    std::ofstream o(temp, std::ios::binary | std::ios::trunc);
    if (!o) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    o.write(kMagic, sizeof kMagic);
    put32(o, static_cast<uint32_t>(type_.maker) | static_cast<uint32_t>(type_.device) << 8);
    put32(o, type_.pageSize);
    put32(o, type_.spareSize);
    put32(o, type_.pagesPerBlock);
    put32(o, type_.blocks);
    put32(o, static_cast<uint32_t>(bad_.size()));
    for (uint32_t b : bad_) put32(o, b);
    // Page records are written in row order, so their order does not depend on how the map walks
    // its entries.
    std::vector<uint32_t> rows;
    rows.reserve(pages_.size());
    for (auto& [row, p] : pages_) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    put32(o, static_cast<uint32_t>(rows.size()));
    for (uint32_t row : rows) {
        const Page& p = pages_.at(row);
        put32(o, row);
        const char e = static_cast<char>(p.ecc);
        o.write(&e, 1);
        o.write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
    }
    // Closing first flushes the last bytes, so a write error that shows only then is still caught.
    // On failure the temporary file goes and an earlier image at the path stays in place.
    o.close();
    if (!o || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

// Fills a new chip and hands it over only when the whole file has been read. Each failure gives
// null, with the reason in error if the caller passed one.
std::unique_ptr<NandChip> NandChip::loadImage(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<NandChip> {
        if (error) *error = path + ": " + why;
        return nullptr;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read the file");
    char magic[sizeof kMagic];
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
        return fail("not a NAND image");
    uint32_t id, pageSize, spare, ppb, blocks, nBad, nPages;
    if (!get32(in, id) || !get32(in, pageSize) || !get32(in, spare) || !get32(in, ppb) || !get32(in, blocks))
        return fail("truncated header");
    // The maker is in the low byte and the device in the next: an id of 0xA12C is maker 0x2C,
    // device 0xA1.
    const NandType* t = findNandType(static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8));
    if (!t) return fail("unknown chip");
    // The page records below are sized from the chip table, so a file with another geometry would
    // be read out of step.
    if (t->pageSize != pageSize || t->spareSize != spare || t->pagesPerBlock != ppb || t->blocks != blocks)
        return fail("geometry differs from the chip's");
    auto chip = std::make_unique<NandChip>(*t);
    if (!get32(in, nBad)) return fail("truncated bad-block list");
    for (uint32_t i = 0; i < nBad; ++i) {
        uint32_t b;
        if (!get32(in, b) || b >= blocks) return fail("bad bad-block list");
        chip->bad_.insert(b);
    }
    if (!get32(in, nPages)) return fail("truncated page list");
    for (uint32_t i = 0; i < nPages; ++i) {
        uint32_t row;
        char e;
        if (!get32(in, row) || !in.read(&e, 1)) return fail("truncated page");
        // The row has to lie on the chip, and the state byte has to be in range before it is cast
        // to PageEcc.
        if (row >= chip->pages() || static_cast<uint8_t>(e) > static_cast<uint8_t>(PageEcc::Broken))
            return fail("bad page record");
        Page& p = chip->pages_[row];
        p.bytes.resize(chip->pageBytes());
        p.ecc = static_cast<PageEcc>(e);
        if (!in.read(reinterpret_cast<char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size())))
            return fail("truncated page");
    }
    return chip;
}

void NandChip::save(const std::string& dir) const {
    std::string err;
    if (!saveImage(dir + "/" + kImageFile, &err)) throw std::runtime_error(err);
}

// A folder without an image leaves the chip as it is. An image that cannot be read, or that holds
// another chip, throws.
void NandChip::load(const std::string& dir) {
    const std::string path = dir + "/" + kImageFile;
    if (!std::ifstream(path)) return;
    std::string err;
    std::unique_ptr<NandChip> from = loadImage(path, &err);
    if (!from) throw std::runtime_error(err);
    if (from->type_.maker != type_.maker || from->type_.device != type_.device)
        throw std::runtime_error(path + ": holds chip " + from->type_.name + ", the board carries " + type_.name);
    // Contents move in only after all checks have passed, so a failed load changes nothing.
    // Faults, seed and busy times of this chip stay.
    pages_ = std::move(from->pages_);
    bad_ = std::move(from->bad_);
}

}  // namespace sim
