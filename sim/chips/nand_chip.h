// NAND flash chip model: one chip behind the data-flash controller, driven through a small
// transaction interface (reset, READ ID, read page, program page, erase block, the ready line,
// the status byte). Not a device on the bus: the controller model turns its command words into
// these calls. It is one of the board's lasting parts: it outlives boots and is kept in a file.
//
// What it implements, and the rule each behaviour follows:
// - Geometry by chip type (nandTypes()): page size and spare bytes, pages per block, blocks,
//   bus width, address cycles, the second byte of the page-read command it takes (0x30, or 0x31
//   for the 0x20/0xBA chip) and its READ ID bytes (maker, device, three more).
// - Storage is sparse: only pages programmed since their block's erase are kept; every other
//   page reads all 0xFF (the largest chip is about 1.1 GB with its spare bytes).
// - A program only clears bits (NAND cells go 1 -> 0 by programming, 0 -> 1 only by erase): the
//   page becomes old AND new. A byte of 0xFF programs nothing. A programmed byte that needs a
//   bit that is 0 to be 1 (the page programmed again without an erase, with bytes that do not
//   allow it) is a model error, reported through onError.
// - ECC: the controller's code bytes (spare bytes 40-63 of a 2 KB page, 8-15 of a 512-byte
//   page) are represented by a per-page state, not stored: Blank (the code bytes are erased),
//   Valid (written by an ECC program over the data now in the page) or Broken. The code covers
//   the page data only. A blank code does not match any data (not even all 0xFF, so an erased
//   page fails the controller's check: the driver's erased-page rule relies on that). An ECC
//   program over a Valid page that changes its data is a model error and breaks the code; a
//   program without ECC that changes the data or the code bytes of a Valid page breaks it.
// - Busy: every read, program, erase and reset keeps the ready line low for the chip's time
//   for that operation, on the machine's virtual clock (attachClock); a driver that stops
//   waiting earlier finds the operation unfinished. Typical figures of these parts, the model's
//   defaults: page read tR 25 us, page program tPROG 250 us (datasheets: 200-300 us), block
//   erase tBERS 2.5 ms (2-3 ms), reset tRST 5 us. setBusy() changes them (kNever: the line stays
//   low). A chip without a clock is never busy. The line goes high at its time whether or not
//   anyone looks (the controller model schedules that moment); polls are only counted.
// - Faults (test side, each setter returns the old setting): factory bad blocks (pages 0 and 1
//   read 0x00 in every data and spare byte, every program and erase in the block fails and
//   changes nothing: the block's cells do not respond), program failures on a page, erase
//   failures on a block (for the next n operations, or always), uncorrectable reads of a page
//   (the next k reads with ECC).
// - A failed or cut operation is left partial, as a chip leaves it (an injected failure as well
//   as a power cut): a program clears only some of the bits it was to clear, an erase sets only
//   some of the bits of the block's programmed pages back to 1 (the whole block at once, so no
//   page is left as it was unless it held nothing to erase). Which bits is drawn from the
//   chip's seeded generator (setSeed), one share per operation between 1/8 and 7/8, so a run
//   repeats. ECC: a page whose data bytes the partial operation changed has a broken code; one
//   whose data bytes stayed keeps its state (a record-only program, an ECC program of all-0xFF
//   data); a page an erase left all 0xFF is erased. A later ECC program that completes the
//   interrupted one (its data now all there) leaves a valid code, as the code bytes complete
//   the same way.
// - Power cut: cutNow is asked before every program and erase; when it answers true the
//   operation is left partial (above) and the run ends with Stop(PowerCut).
// - Counters: operations, bytes moved, polls, failures.
// - A lasting part of the machine: kept in <board folder>/nand.img between runs; nothing is
//   lost when the power goes (flash keeps its contents; an operation under way stays partial).
// Left out: multi-plane and cache operations, column addressing inside a page (the controller
// model refuses it), wear, read disturb, the lock commands.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/machine.h"

namespace sim {

struct NandType {
    const char* name;       // "2CDC": maker and device byte
    uint8_t maker, device;
    uint32_t pageSize, spareSize, pagesPerBlock, blocks;
    unsigned busWidth;      // 8 or 16
    unsigned addrCycles;    // of a page read or program
    uint8_t readConfirm;    // second byte of the page-read command
    uint8_t moreId[3];      // READ ID bytes 3-5
};

// The chips the board may carry: every chip the driver knows and one it does not (AD/DC).
std::span<const NandType> nandTypes();
const NandType* findNandType(uint8_t maker, uint8_t device);
// By name: "2CDC", "2c:dc", "0x2C,0xDC" (maker first).
const NandType* findNandType(const std::string& name);

enum class PageEcc : uint8_t { Blank, Valid, Broken };

class NandChip : public LastingPart {
public:
    static constexpr uint32_t kAlways = UINT32_MAX;  // a fault for every operation from now on
    static constexpr uint32_t kNever = UINT32_MAX;   // a busy time that never ends

    explicit NandChip(const NandType& type);
    const NandType& type() const { return type_; }
    uint32_t pages() const { return type_.pagesPerBlock * type_.blocks; }
    uint32_t pageBytes() const { return type_.pageSize + type_.spareSize; }
    uint32_t eccAreaStart() const { return type_.pageSize == 2048 ? 40 : 8; }  // in the spare bytes

    // ---- Transaction interface (the controller side) -------------------------------------
    void reset();
    void readId(uint8_t* out, unsigned n);
    struct ReadResult {
        PageEcc ecc;
        bool injectedError;  // an injected uncorrectable read (only with eccRead)
    };
    // The whole page, data then spare bytes, into out (pageBytes()).
    ReadResult readPage(uint32_t row, uint8_t* out, bool eccRead);
    // Programs n bytes from the start of the page (data, then spare bytes); withEcc: the
    // controller writes its code bytes. False when the chip reports the program failed.
    bool programPage(uint32_t row, const uint8_t* bytes, uint32_t n, bool withEcc);
    bool eraseBlock(uint32_t block);
    bool pollReady();  // the ready line, sampled once per status poll (counted)
    bool ready() const;  // the line as it is now (no poll counted)
    // Virtual time at which the line goes high (UINT64_MAX: never; the past when ready).
    uint64_t readyAt() const { return busyUntil_; }
    uint8_t status() const;
    void attachClock(const Clock* c) { clock_ = c; }

    // ---- Faults ------------------------------------------------------------------------
    bool setBad(uint32_t block, bool bad = true);
    bool isBad(uint32_t block) const { return bad_.count(block) != 0; }
    uint32_t failProgram(uint32_t row, uint32_t times = kAlways);
    uint32_t failErase(uint32_t block, uint32_t times = kAlways);
    uint32_t uncorrectableReads(uint32_t row, uint32_t reads);
    struct Busy {
        uint32_t read = 25000, program = 250000, erase = 2500000, reset = 5000;  // ns (kNever: never ready)
    };
    Busy setBusy(Busy b);
    uint64_t setSeed(uint64_t seed);  // the generator of partial operations
    std::function<bool()> cutNow;                       // power cut before a program or erase
    std::function<void(const std::string&)> onError;    // model errors (the controller's guest errors)

    // ---- Test side ---------------------------------------------------------------------
    std::vector<uint8_t> page(uint32_t row) const;  // data and spare bytes as stored
    PageEcc ecc(uint32_t row) const;
    bool programmed(uint32_t row) const { return pages_.count(row) != 0; }
    size_t programmedPages() const { return pages_.size(); }
    bool blank() const;  // nothing programmed outside the factory-bad blocks
    // The array as it is (pages with their code states, factory-bad blocks), to put back into
    // a chip of the same type: a power-cut sweep starts every round from one prepared chip.
    struct Contents;
    std::shared_ptr<const Contents> contents() const;
    void setContents(const Contents& c);
    bool sameContents(const Contents& c) const;
    // Faults that change what an operation does (program, erase or read faults) were set.
    bool faultsSet() const { return !programFaults_.empty() || !eraseFaults_.empty() || !readFaults_.empty(); }
    Busy busyTimes() const { return busy_; }
    uint64_t seed() const { return seed_; }
    // The ready line and the last operation's outcome as an earlier run left them (the
    // loader stand-in's kept provisioning, harness/loader_nand.h).
    bool lastFailed() const { return lastFailed_; }
    void restoreLine(uint64_t busyUntil, bool lastFailed) {
        busyUntil_ = busyUntil;
        lastFailed_ = lastFailed;
    }
    // Stores a page as is (a fixture), bypassing the program rules.
    void pokePage(uint32_t row, const std::vector<uint8_t>& bytes, PageEcc ecc);
    void erasePageRaw(uint32_t row) { pages_.erase(row); }

    struct Counters {
        uint64_t reads = 0, programs = 0, erases = 0, readIds = 0, resets = 0;
        uint64_t bytesRead = 0, bytesProgrammed = 0, polls = 0;
        uint64_t programFailures = 0, eraseFailures = 0, injectedEccErrors = 0, bitViolations = 0;
        uint64_t powerCuts = 0;
    } counters;

    // The image file: geometry, factory bad blocks and every programmed page with its ECC state.
    bool saveImage(const std::string& path, std::string* error = nullptr) const;
    static std::unique_ptr<NandChip> loadImage(const std::string& path, std::string* error = nullptr);
    static constexpr const char* kImageFile = "nand.img";

    // As a lasting part: the image file in the board folder. load() takes the file when there
    // is one (its chip must be this chip's type) and throws std::runtime_error on a bad file.
    const char* partName() const override { return "nand"; }
    void save(const std::string& dir) const override;
    void load(const std::string& dir) override;
    // Without power the chip's operation stops (what it left stays) and the line is high again.
    void powerLost(uint64_t) override { busyUntil_ = 0; }

private:
    struct Page {
        std::vector<uint8_t> bytes;
        PageEcc ecc = PageEcc::Blank;
        std::vector<uint8_t> pending;  // the data of an interrupted program (empty: none)
        bool operator==(const Page&) const = default;
    };
    Page& materialise(uint32_t row);
    void report(const std::string& what);
    void beginBusy(uint32_t ns);
    [[noreturn]] void cut(const std::string& what);
    uint64_t random();
    uint8_t randomMask(uint32_t share);  // eight bits, each set with probability share / 256
    uint32_t randomShare();              // 32 .. 224 (of 256)
    void partialProgram(uint32_t row, const uint8_t* bytes, uint32_t n);
    void partialErase(uint32_t block);

    NandType type_;
    std::unordered_map<uint32_t, Page> pages_;
    std::set<uint32_t> bad_;
    std::map<uint32_t, uint32_t> programFaults_, eraseFaults_, readFaults_;
    Busy busy_;
    const Clock* clock_ = nullptr;
    uint64_t busyUntil_ = 0;
    uint64_t seed_ = 0x5EED0F1A5E1Dull;
    bool lastFailed_ = false;
};

struct NandChip::Contents {
    NandType type;
    std::unordered_map<uint32_t, Page> pages;
    std::set<uint32_t> bad;
};

}  // namespace sim
