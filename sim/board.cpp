#include "sim/board.h"

#include "sim/image_segment.h"
#include "sim/machine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {
constexpr uint32_t kDramDecode = 0x10000000; // DRAM answers below 256 MB (aliased on 128 MB)
constexpr uint32_t kSection = 0x00100000;
constexpr uint32_t kUncachedOffset = 0x20000000;

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}
}  // namespace

Board::Board(Machine& m)
    : clock(m.clock), machine_(m), cfg_(m.config()), dram_(m.dram.host()), sram_(m.sram.host()) {
    resetWindow();
    cpu.reset(cfg_.mainId);
}

Board::~Board() {
    // The models' pending events go with them; the image's megabyte stays mapped, since the
    // process may still run image code.
    clock.cancelAll();
    devices_.clear();
    clock.cancelAll();
    const uint32_t keep = imageMegabytes() * kSection;
    void* w = mmap(reinterpret_cast<void*>(kWindowVa + keep), kWindowBytes - keep, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    (void)w;
}

void Board::addDevice(std::unique_ptr<Device> d) {
    for (auto& o : devices_)
        if (d->base() < o->base() + o->size() && o->base() < d->base() + d->size())
            throw std::logic_error("device " + d->name() + " overlaps " + o->name());
    d->attach(this);
    d->reset();
    devices_.push_back(std::move(d));
}

Device* Board::deviceAt(uint32_t pa) const {
    for (auto& d : devices_)
        if (d->contains(pa)) return d.get();
    return nullptr;
}

uint8_t* Board::phys(uint32_t pa, uint32_t len) const {
    if (pa < kDramDecode) {
        uint32_t off = pa % dramBytes();
        if (off + len > dramBytes()) return nullptr;
        return dram_ + off;
    }
    if (pa >= SRAM_PA && pa - SRAM_PA + len <= SRAM_BYTES) return sram_ + (pa - SRAM_PA);
    return nullptr;
}

uint32_t Board::physRead32(uint32_t pa) const {
    uint32_t v;
    uint8_t* p = phys(pa, 4);
    if (!p) throw std::out_of_range("physRead32 outside memory at " + hex(pa));
    std::memcpy(&v, p, 4);
    return v;
}

void Board::physWrite32(uint32_t pa, uint32_t v) {
    uint8_t* p = phys(pa, 4);
    if (!p) throw std::out_of_range("physWrite32 outside memory at " + hex(pa));
    std::memcpy(p, &v, 4);
}

void Board::pollGuard(uint32_t pa, unsigned size, uint32_t value) {
    if (pa == lastPollPa_ && size == lastPollSize_ && value == lastPollValue_) {
        if (++pollCount_ < cfg_.pollLimit) return;
        // The value may wait for something the board has scheduled (a timer match, a byte on
        // its way): time runs on to the next events before the poll counts as endless.
        if (pollJumps_ < kPollJumps && clock.hasEvents()) {
            ++pollJumps_;
            pollCount_ = 1;
            clock.runUntil(clock.nextEventTime());
            return;
        }
        throw Stop(Stop::Kind::Hang, "hang at " + hex(pa));
    }
    lastPollPa_ = pa;
    lastPollSize_ = size;
    lastPollValue_ = value;
    pollCount_ = 1;
    pollJumps_ = 0;
}

uint32_t Board::busRead(uint32_t pa, unsigned size) {
    if (uint8_t* p = phys(pa, size)) {
        if (pa < kDramDecode && dramSelfRefresh_) guestError("DRAM read at " + hex(pa) + " while DRAM is in self-refresh");
        uint32_t v = 0;
        std::memcpy(&v, p, size);
        return v;
    }
    Device* d = deviceAt(pa);
    if (!d) {
        clock.advance(cfg_.accessNs);
        guestError("unimplemented read" + std::to_string(size * 8) + " at " + hex(pa));
        pollGuard(pa, size, 0);
        return 0;
    }
    clock.advance(cfg_.accessNs);
    ++busReads;
    uint32_t v = d->busRead(pa - d->base(), size);
    pollGuard(pa, size, v);
    interruptPoint();
    return v;
}

void Board::busWrite(uint32_t pa, uint32_t value, unsigned size) {
    if (uint8_t* p = phys(pa, size)) {
        if (pa < kDramDecode && dramSelfRefresh_) guestError("DRAM write at " + hex(pa) + " while DRAM is in self-refresh");
        std::memcpy(p, &value, size);
        return;
    }
    Device* d = deviceAt(pa);
    if (!d) {
        clock.advance(cfg_.accessNs);
        guestError("unimplemented write" + std::to_string(size * 8) + " at " + hex(pa) + " value " + hex(value));
        return;
    }
    clock.advance(cfg_.accessNs);
    ++busWrites;
    pollCount_ = 0;
    pollJumps_ = 0;
    d->busWrite(pa - d->base(), value, size);
    interruptPoint();
}

void Board::mapRows(const std::vector<MapRow>& cachedRows) {
    resetWindow();
    for (const MapRow& r : cachedRows) {
        for (uint32_t view : {0u, kUncachedOffset}) {
            MapRow v{r.va + view, r.pa, r.size};
            if (v.va < kWindowVa || uint64_t(v.va) + v.size > uint64_t(kWindowVa) + kWindowBytes)
                throw std::runtime_error("address-table row outside the kernel window at " + hex(v.va));
            rows_.push_back(v);
            for (uint32_t s = 0; s < v.size; s += kSection) {
                uint32_t pa = v.pa + s;
                void* at = reinterpret_cast<void*>(v.va + s);
                void* m = MAP_FAILED;
                const uint32_t imageOff = v.va + s - kImageMegabyteVa;
                if (v.va + s >= kImageMegabyteVa && imageOff < imageMegabytes() * kSection) {
                    // The image runs from these megabytes: they stay as the loader mapped them.
                    if (imageMapped_ && pa != imagePa_ + imageOff)
                        throw Stop(Stop::Kind::Fault, "the address table maps the running image's megabyte at " +
                                                          hex(pa) + ", the image lies at " + hex(imagePa_ + imageOff));
                    continue;
                }
                // RAM rows are executable: the image runs from row 0.
                const int prot = PROT_READ | PROT_WRITE | PROT_EXEC;
                if (pa < kDramDecode)
                    m = mmap(at, kSection, prot, MAP_SHARED | MAP_FIXED, machine_.dram.fd(), pa % dramBytes());
                else if (pa >= SRAM_PA && pa - SRAM_PA < SRAM_BYTES)
                    m = mmap(at, kSection, prot, MAP_SHARED | MAP_FIXED, machine_.sram.fd(), pa - SRAM_PA);
                else
                    continue;  // register window: no access rights, the HAL decodes it
                if (m != at) throw std::runtime_error("mapping RAM row at " + hex(v.va));
            }
        }
    }
}

bool Board::translate(uint32_t va, uint32_t& pa) const {
    for (const MapRow& r : rows_)
        if (va >= r.va && va - r.va < r.size) {
            pa = r.pa + (va - r.va);
            return true;
        }
    return false;
}

namespace {
// Is this host memory there (a caller's buffer, a stack)? mincore fails on unmapped pages.
bool hostMapped(uint32_t addr, unsigned size) {
    const uint32_t first = addr & ~0xFFFu, last = (addr + size - 1) & ~0xFFFu;
    unsigned char v;
    for (uint32_t p = first;; p += 0x1000) {
        if (mincore(reinterpret_cast<void*>(static_cast<uintptr_t>(p)), 0x1000, &v) != 0) return false;
        if (p == last) return true;
    }
}
}  // namespace

void Board::dataAbort(const char* what, uint32_t addr, unsigned size) const {
    throw Stop(Stop::Kind::Fault,
               "data abort: " + std::string(what) + std::to_string(size * 8) + " at unmapped " + hex(addr));
}

uint32_t Board::cpuRead(uint32_t addr, unsigned size) {
    uint32_t pa = addr;
    if (!cpu.mmuOn() || translate(addr, pa)) return busRead(pa, size);
    if (addr < 0x10000) {
        guestError("read" + std::to_string(size * 8) + " through the HAL at unmapped " + hex(addr));
        pollGuard(addr, size, 0);
        return 0;
    }
    // The kernel's window has nothing but the rows: anything else there aborts on the board,
    // and so does host memory that is not there.
    if ((addr >= kWindowVa && addr - kWindowVa < kWindowBytes) || !hostMapped(addr, size)) dataAbort("read", addr, size);
    // Host memory of the image itself (its statics and stack).
    switch (size) {
        case 1: return *reinterpret_cast<volatile uint8_t*>(addr);
        case 2: return *reinterpret_cast<volatile uint16_t*>(addr);
        default: return *reinterpret_cast<volatile uint32_t*>(addr);
    }
}

void Board::cpuWrite(uint32_t addr, uint32_t value, unsigned size) {
    uint32_t pa = addr;
    if (!cpu.mmuOn() || translate(addr, pa)) return busWrite(pa, value, size);
    if (addr < 0x10000) {
        guestError("write" + std::to_string(size * 8) + " through the HAL at unmapped " + hex(addr));
        return;
    }
    if ((addr >= kWindowVa && addr - kWindowVa < kWindowBytes) || !hostMapped(addr, size)) dataAbort("write", addr, size);
    switch (size) {
        case 1: *reinterpret_cast<volatile uint8_t*>(addr) = static_cast<uint8_t>(value); break;
        case 2: *reinterpret_cast<volatile uint16_t*>(addr) = static_cast<uint16_t>(value); break;
        default: *reinterpret_cast<volatile uint32_t*>(addr) = value; break;
    }
}

void Board::setIrqLine(unsigned line, bool level) {
    if (line >= 64) throw std::out_of_range("interrupt line");
    const uint64_t bit = uint64_t(1) << line;
    irqLines_ = level ? (irqLines_ | bit) : (irqLines_ & ~bit);
}

bool Board::irqLine(unsigned line) const { return line < 64 && (irqLines_ >> line) & 1; }

void Board::interruptPoint() {
    if (!onInterruptPoint || inInterruptPoint_ || !cpu.irqEnabled()) return;
    inInterruptPoint_ = true;
    try {
        onInterruptPoint();
    } catch (...) {
        inInterruptPoint_ = false;
        throw;
    }
    inInterruptPoint_ = false;
}

void Board::waitForInterrupt() {
    ++cpu.waitForInterrupts;
    lastWaitNs = clock.now();
    if (!(irqPending && irqPending())) {
        if (!clock.hasEvents()) throw Stop(Stop::Kind::Hang, "hang in wait-for-interrupt: nothing can wake the CPU");
        clock.runUntil(clock.nextEventTime());
    }
    lastWakeNs = clock.now();
    if (onWakeCause) onWakeCause(irqLines_);
    if (onWake) onWake();
    interruptPoint();
}

void Board::guestError(const std::string& what) {
    ++guestErrorCount;
    if (guestErrors.size() < kGuestErrorsKept) guestErrors.push_back(what);
}

void Board::resetSoc() {
    clock.cancelAll();
    for (auto& d : devices_) d->reset();
    cpu.reset(cfg_.mainId);
    irqLines_ = 0;
    resetWindow();
}

void Board::mapImage(uint32_t loadPa) {
    if (loadPa % kSection != kImageLoadOffset || uint64_t(loadPa) + imageBytes() > dramBytes())
        throw std::invalid_argument("the image runs at virtual 0x80001000: its load address must be 0x1000 past a "
                                    "megabyte boundary inside DRAM, not " + hex(loadPa));
    imagePa_ = loadPa - kImageLoadOffset;
    mapImageMegabytes(machine_.dram.fd(), imagePa_);
    imageMapped_ = true;
}

// The kernel window without the kernel's mapping: every address in it faults until rows are
// mapped, except the image's own megabytes, whose code may be running.
void Board::resetWindow() {
    const uint32_t keep = imageMegabytes() * kSection;
    void* w = mmap(reinterpret_cast<void*>(kWindowVa + keep), kWindowBytes - keep, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    if (w == MAP_FAILED) throw std::runtime_error("resetting the kernel window");
    rows_.clear();
}

namespace {
bool overlaps(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t a, uint32_t n) {
    for (auto& [start, len] : ranges)
        if (a < start + len && start < a + n) return true;
    return false;
}
}  // namespace

bool isUserAddress(uint32_t a) { return haveBoard() && overlaps(board().userRanges, a, 1); }

bool accessible(const void* p, uint32_t n) {
    uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    if (n == 0) return true;
    if (a < 0x10000 || uint64_t(a) + n > 0x100000000ull) return false;
    if (!haveBoard()) return true;
    Board& b = board();
    if (overlaps(b.faultRanges, a, n)) return false;
    if (a >= kWindowVa && a - kWindowVa < kWindowBytes) {
        // Inside the kernel window only RAM is there to copy from.
        for (uint32_t x = a & ~0xFFFu; x < a + n; x += 0x1000) {
            uint32_t pa;
            if (!b.translate(x, pa) || !b.phys(pa)) return false;
        }
    }
    return true;
}

bool writable(const void* p, uint32_t n) {
    if (!accessible(p, n)) return false;
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    return n == 0 || !haveBoard() || !overlaps(board().readOnlyRanges, a, n);
}

Board& board() { return machine().board(); }
bool haveBoard() { return haveMachine() && machine().hasBoard(); }

}  // namespace sim
