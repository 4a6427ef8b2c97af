#include "harness/loader_nand.h"

#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/loader_fat.h"
#include "sim/board.h"
#include "sim/chips/nand_chip.h"
#include "sim/machine.h"
#include "sim/models/dfc.h"
#include "sim/models/pmua.h"
#include "sim/models/population.h"

namespace sim {

namespace {

enum : uint32_t { CMD_REQ = 0x001, DATA_REQ = 0x004, READ_REQ = 0x002, DONE = 0x100, FAILED = 0x040 };

// The loader's record for its own blocks.
struct Record {
    uint32_t reserved1 = 0xFFFFFFFF;
    uint8_t oem = 0xFC;  // reserved and read-only
    uint8_t bad = 0xFF;
    uint16_t reserved2 = 0xFFFF;
};

uint32_t poolSize(const NandType& t) {
    if (t.blocks == 1024) return 20;
    if (t.blocks == 2048) return 40;
    return t.blocks / 50;
}

// The loader's own driver of the controller: register accesses on the model's bus side.
class Controller {
public:
    Controller(Dfc& d, const NandType& t, Clock& clock) : d_(d), t_(t), clock_(clock) {}

    void program(uint32_t row, const std::vector<uint8_t>& data, const std::vector<uint8_t>& spare) {
        start();
        uint32_t w1, w2;
        address(row, w1, w2);
        // Program: 0x80 ... 0x10, type 1, automatic status read.
        send(0x1080 | 1u << 19 | t_.addrCycles << 16 | 1u << 21 | 1u << 25, w1, w2);
        wait(DATA_REQ);
        const uint32_t n = t_.pageSize + (t_.pageSize == 2048 ? 40 : 8);  // the controller keeps ECC on
        for (uint32_t i = 0; i < n; i += 4) {
            uint32_t v = 0;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t at = i + k;
                const uint8_t b = at < t_.pageSize ? data[at] : spare[at - t_.pageSize];
                v |= static_cast<uint32_t>(b) << (8 * k);
            }
            d_.busWrite(Dfc::NDDB, v, 4);
        }
        if (wait(DONE) & FAILED) throw std::runtime_error("loader: program of row " + std::to_string(row) + " failed");
    }

private:
    uint32_t status() { return d_.busRead(Dfc::NDSR, 4); }

    // Polls the status as the loader's code does, a microsecond a poll (the chip's busy time
    // runs on the board's clock meanwhile), for up to 100 ms.
    uint32_t wait(uint32_t mask) {
        for (int i = 0; i < 100000; ++i) {
            const uint32_t s = status();
            if (s & mask) {
                d_.busWrite(Dfc::NDSR, s & (mask | FAILED), 4);
                return s;
            }
            clock_.advance(1000);
        }
        throw std::runtime_error("loader: the NAND controller does not answer");
    }
    void start() {
        d_.busWrite(Dfc::NDSR, 0x1FFF, 4);
        d_.busWrite(Dfc::NDCR, d_.busRead(Dfc::NDCR, 4) | Dfc::RUN, 4);
        wait(CMD_REQ);
    }
    void send(uint32_t w0, uint32_t w1, uint32_t w2) {
        d_.busWrite(Dfc::NDCB0, w0, 4);
        d_.busWrite(Dfc::NDCB0, w1, 4);
        d_.busWrite(Dfc::NDCB0, w2, 4);
    }
    // Address cycles of a page: 2 KB pages two column bytes then the row, 512-byte pages one
    // column byte then the row.
    void address(uint32_t row, uint32_t& w1, uint32_t& w2) const {
        if (t_.pageSize == 2048) {
            w1 = row << 16;
            w2 = t_.addrCycles == 5 ? (row >> 16) & 0xFF : 0;
        } else {
            w1 = row << 8;
            w2 = t_.addrCycles == 5 ? (row >> 24) & 0xFF : 0;
        }
    }

    Dfc& d_;
    const NandType& t_;
    Clock& clock_;
};

// The loader's spare-byte layout of a record (unlisted bytes 0xFF).
std::vector<uint8_t> spareOf(const NandType& t, const Record* r) {
    std::vector<uint8_t> s(t.spareSize, 0xFF);
    if (!r) return s;
    s[2] = r->oem;
    s[3] = static_cast<uint8_t>(r->reserved2);
    s[4] = static_cast<uint8_t>(r->reserved2 >> 8);
    for (int i = 0; i < 4; ++i) s[6 + i] = static_cast<uint8_t>(r->reserved1 >> (8 * i));
    if (t.pageSize == 2048 && t.busWidth == 8) {
        s[1] = r->bad;
        s[5] = r->bad;
    } else if (t.pageSize == 2048) {
        s[0] = r->bad;
    } else if (t.busWidth == 16) {
        s[0] = r->bad;
        s[1] = 0xFE;
    } else {
        s[5] = r->bad;
    }
    return s;
}

}  // namespace

uint32_t loaderNdcr(const NandType& t) {
    uint32_t v = 0xFFF | 1u << 12 | 1u << 15 | 4u << 16 | 1u << 30 | 1u << 31;  // masks, arbiter, row start, 4 ID bytes, ECC, spare
    if (t.pagesPerBlock == 64) v |= 1u << 14;
    if (t.pageSize == 2048) v |= 1u << 24;
    if (t.busWidth == 16) v |= 1u << 26 | 1u << 27;
    return v;
}

uint32_t loaderConfigBlock(const NandType& t) { return t.pageSize == 2048 ? 6 : 28; }

void provisionNand(Board& b, Dfc& dfc, const uint8_t* bspArgs) {
    NandChip* chip = dfc.chip();
    if (!chip) return;
    const NandType& t = chip->type();
    Controller c(dfc, t, b.clock);
    const uint32_t cfg = loaderConfigBlock(t);
    const Record rec;
    const std::vector<uint8_t> blankSpare = spareOf(t, nullptr);
    const std::vector<uint8_t> recSpare = spareOf(t, &rec);

    for (uint32_t b = 0; b < cfg; ++b) {
        if (chip->isBad(b)) continue;
        std::vector<uint8_t> image(t.pageSize, 0xFF);
        const std::string tag = "QRB loader image, block " + std::to_string(b);
        std::memcpy(image.data(), tag.data(), tag.size());
        c.program(b * t.pagesPerBlock, image, recSpare);
    }
    if (!chip->isBad(cfg)) {
        for (uint32_t off = 0; off < 4096; off += t.pageSize) {
            std::vector<uint8_t> page(t.pageSize, 0xFF);
            if (bspArgs) std::memcpy(page.data(), bspArgs + off, t.pageSize);
            c.program(cfg * t.pagesPerBlock + off / t.pageSize, page, recSpare);
        }
    }

    // The relocation table, with replacements for the factory-bad blocks outside the loader's area.
    std::vector<uint8_t> table(t.pageSize, 0xFF);
    auto put16 = [&](uint32_t at, uint32_t v) {
        table[at] = static_cast<uint8_t>(v);
        table[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    const uint32_t pool = poolSize(t), poolStart = t.blocks - pool;
    const uint32_t maxPairs = pool < 127 ? pool : 127;
    uint32_t pairs = 0, candidate = t.blocks - 1;
    for (uint32_t b = cfg + 1; b < poolStart; ++b) {
        if (!chip->isBad(b)) continue;
        while (pairs < maxPairs && candidate >= poolStart && chip->isBad(candidate)) {
            put16(4 + 4 * pairs, candidate);
            put16(6 + 4 * pairs, 0xFFFF);
            ++pairs;
            --candidate;
        }
        if (pairs >= maxPairs || candidate < poolStart) break;
        put16(4 + 4 * pairs, b);
        put16(6 + 4 * pairs, candidate);
        ++pairs;
        --candidate;
    }
    put16(0, 0x524E);
    put16(2, pairs);
    c.program(t.pagesPerBlock - 1, table, blankSpare);
}

namespace {

// The chip's counters are all counts: what a provisioning added is their difference.
using Counts = NandChip::Counters;
static_assert(sizeof(Counts) == 13 * sizeof(uint64_t), "every counter of the chip is kept");
Counts countsApply(const Counts& a, const Counts& b, bool add) {
    Counts r;
    const auto* x = reinterpret_cast<const uint64_t*>(&a);
    const auto* y = reinterpret_cast<const uint64_t*>(&b);
    auto* z = reinterpret_cast<uint64_t*>(&r);
    for (size_t i = 0; i < sizeof(Counts) / sizeof(uint64_t); ++i) z[i] = add ? x[i] + y[i] : x[i] - y[i];
    return r;
}

bool sameBusy(const NandChip::Busy& a, const NandChip::Busy& b) {
    return a.read == b.read && a.program == b.program && a.erase == b.erase && a.reset == b.reset;
}

// One provisioning: what it started from and what it left.
struct Kept {
    std::shared_ptr<const NandChip::Contents> before;  // the blank chip (its factory-bad blocks)
    NandChip::Busy busy;
    uint64_t seed = 0;
    bool lastFailed = false;
    std::vector<uint8_t> args;
    bool bootVolume = false;
    Dfc::Snapshot dfcBefore;

    std::shared_ptr<const NandChip::Contents> after;
    Counts added;
    bool lineSet = false;        // the provisioning set the ready line's time
    uint64_t busyFromStart = 0;  // then: from the provisioning's start (UINT64_MAX: never ready)
    bool lastFailedAfter = false;
    uint64_t seedAfter = 0;
    uint64_t ns = 0, operations = 0;
    Dfc::Snapshot dfcAfter;
};

std::deque<Kept>& kept() {
    static std::deque<Kept> k;
    return k;
}
constexpr size_t kKeptMost = 4;

// Nothing else may happen during the provisioning (no pending event of the board, no power cut
// that could fall into it), and nothing but the loader's own work may decide its outcome.
bool keepable(Board& b, const Dfc& dfc, const NandChip& chip) {
    const Machine& m = b.machine();
    return b.clock.pendingEvents() == 0 && (m.powerCut.held() || !m.powerCut.armed()) && !chip.faultsSet() &&
           chip.ready() && dfc.snapshotPossible() && cutWiredToMachine(chip, m);
}

void provisionAll(Board& b, Dfc& dfc, NandChip& chip, const uint8_t* bspArgs, bool bootVolume) {
    provisionNand(b, dfc, bspArgs);
    if (bootVolume) provisionBootVolume(chip);
}

}  // namespace

KeptProvisionings& keptProvisionings() {
    static KeptProvisionings k;
    return k;
}

void forgetKeptProvisionings() { kept().clear(); }

void loaderNand(Board& b, const uint8_t* bspArgs, const LoaderNandSettings& s, bool bootVolume) {
    Dfc* dfc = b.find<Dfc>();
    if (!dfc) return;
    // The loader ran from NAND: the unit's reset is released and its clocks are on.
    if (Pmua* pmua = b.find<Pmua>()) pmua->poke(Dfc::kClockOffset, Dfc::kClockBits);
    NandChip* chip = dfc->chip();
    const NandType* t = chip ? &chip->type() : findNandType(0xAD, 0xDC);
    dfc->poke(Dfc::NDCR, loaderNdcr(*t));
    dfc->poke(Dfc::NDTR0, kLoaderNdtr0);
    dfc->poke(Dfc::NDTR1, kLoaderNdtr1);
    if (chip && s.provision && chip->blank()) {
        Machine& m = b.machine();
        const std::vector<uint8_t> args = bspArgs ? std::vector<uint8_t>(bspArgs, bspArgs + 4096) : std::vector<uint8_t>();
        const bool keep = s.reuseKept && keepable(b, *dfc, *chip);
        const Dfc::Snapshot dfcBefore = keep ? dfc->snapshot() : Dfc::Snapshot{};
        const Kept* found = nullptr;
        if (keep)
            for (const Kept& k : kept())
                if (k.bootVolume == bootVolume && k.args == args && sameBusy(k.busy, chip->busyTimes()) &&
                    k.seed == chip->seed() && k.lastFailed == chip->lastFailed() && k.dfcBefore == dfcBefore &&
                    chip->sameContents(*k.before) && b.clock.now() + k.ns <= b.clock.budget()) {
                    found = &k;
                    break;
                }
        if (found) {
            const uint64_t start = b.clock.now();
            chip->setContents(*found->after);
            chip->counters = countsApply(chip->counters, found->added, true);
            const uint64_t busyUntil = !found->lineSet ? chip->readyAt()
                                       : found->busyFromStart == UINT64_MAX ? UINT64_MAX
                                                                             : start + found->busyFromStart;
            chip->restoreLine(busyUntil, found->lastFailedAfter);
            chip->setSeed(found->seedAfter);
            m.powerCut.operations += found->operations;
            b.clock.runUntil(start + found->ns);
            dfc->restore(found->dfcAfter);
            ++keptProvisionings().reused;
        } else if (keep) {
            Kept k;
            k.before = chip->contents();
            k.busy = chip->busyTimes();
            k.seed = chip->seed();
            k.lastFailed = chip->lastFailed();
            k.args = args;
            k.bootVolume = bootVolume;
            k.dfcBefore = dfcBefore;
            const Counts counts0 = chip->counters;
            const uint64_t start = b.clock.now(), busy0 = chip->readyAt(), ops0 = m.powerCut.operations;
            const uint64_t errors0 = b.guestErrorCount;
            provisionAll(b, *dfc, *chip, bspArgs, bootVolume);
            // Only a provisioning that went as the loader expects, and left nothing pending, is kept.
            // The DMA request lines are put back without telling the DMA unit: only a
            // provisioning that leaves them as it found them is kept.
            const Dfc::Snapshot dfcAfter = dfc->snapshot();
            if (b.guestErrorCount == errors0 && b.clock.pendingEvents() == 0 && dfc->snapshotPossible() &&
                dfcAfter.dataRequest == dfcBefore.dataRequest && dfcAfter.commandRequest == dfcBefore.commandRequest) {
                k.after = chip->contents();
                k.added = countsApply(chip->counters, counts0, false);
                k.lineSet = chip->readyAt() != busy0;
                k.busyFromStart = chip->readyAt() == UINT64_MAX ? UINT64_MAX : chip->readyAt() - start;
                k.lastFailedAfter = chip->lastFailed();
                k.seedAfter = chip->seed();
                k.ns = b.clock.now() - start;
                k.operations = m.powerCut.operations - ops0;
                k.dfcAfter = dfcAfter;
                if (kept().size() >= kKeptMost) kept().pop_back();
                kept().push_front(std::move(k));
                ++keptProvisionings().kept;
            }
        } else {
            provisionAll(b, *dfc, *chip, bspArgs, bootVolume);
        }
    }
    if (s.ndcr) dfc->poke(Dfc::NDCR, *s.ndcr);
    if (s.ndtr0) dfc->poke(Dfc::NDTR0, *s.ndtr0);
    if (s.ndtr1) dfc->poke(Dfc::NDTR1, *s.ndtr1);
    dfc->clearCounters();
    dfc->clearModelCounters();
}

}  // namespace sim
