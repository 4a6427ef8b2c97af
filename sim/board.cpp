#include "sim/board.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {
constexpr uint32_t kWindowVa = 0x80000000;   // the kernel's static mappings live here
constexpr uint32_t kWindowBytes = 0x40000000;
constexpr uint32_t kDramDecode = 0x10000000; // DRAM answers below 256 MB (aliased on 128 MB)
constexpr uint32_t kSection = 0x00100000;
constexpr uint32_t kUncachedOffset = 0x20000000;

std::unique_ptr<Board> g_board;

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

int makeMemfd(const char* name, uint32_t bytes) {
    int fd = memfd_create(name, 0);
    if (fd < 0 || ftruncate(fd, bytes) != 0) throw std::runtime_error("memfd for simulated memory");
    return fd;
}
}  // namespace

Board::Board(const BoardConfig& cfg) : cfg_(cfg) {
    if (cfg_.dramMb != 128 && cfg_.dramMb != 256) throw std::invalid_argument("DRAM must be 128 or 256 MB");
    dramFd_ = makeMemfd("dram", dramBytes());
    sramFd_ = makeMemfd("sram", SRAM_BYTES);
    dram_ = static_cast<uint8_t*>(mmap(nullptr, dramBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, dramFd_, 0));
    sram_ = static_cast<uint8_t*>(mmap(nullptr, SRAM_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, sramFd_, 0));
    if (dram_ == MAP_FAILED || sram_ == MAP_FAILED) throw std::runtime_error("mapping simulated memory");
    void* w = mmap(reinterpret_cast<void*>(kWindowVa), kWindowBytes, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (w != reinterpret_cast<void*>(kWindowVa))
        throw std::runtime_error("the kernel's address window 0x80000000-0xBFFFFFFF is not free in this process");
    reserved_ = true;
    cpu.reset(cfg_.mainId);
}

Board::~Board() {
    if (reserved_) munmap(reinterpret_cast<void*>(kWindowVa), kWindowBytes);
    if (dram_) munmap(dram_, dramBytes());
    if (sram_) munmap(sram_, SRAM_BYTES);
    if (dramFd_ >= 0) close(dramFd_);
    if (sramFd_ >= 0) close(sramFd_);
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
        if (++pollCount_ >= cfg_.pollLimit) throw Stop(Stop::Kind::Hang, "hang at " + hex(pa));
        return;
    }
    lastPollPa_ = pa;
    lastPollSize_ = size;
    lastPollValue_ = value;
    pollCount_ = 1;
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
        guestError("unimplemented read" + std::to_string(size * 8) + " at " + hex(pa));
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
        guestError("unimplemented write" + std::to_string(size * 8) + " at " + hex(pa) + " value " + hex(value));
        return;
    }
    clock.advance(cfg_.accessNs);
    ++busWrites;
    pollCount_ = 0;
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
                if (pa < kDramDecode)
                    m = mmap(at, kSection, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, dramFd_, pa % dramBytes());
                else if (pa >= SRAM_PA && pa - SRAM_PA < SRAM_BYTES)
                    m = mmap(at, kSection, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, sramFd_, pa - SRAM_PA);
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

uint32_t Board::cpuRead(uint32_t addr, unsigned size) {
    uint32_t pa = addr;
    if (!cpu.mmuOn() || translate(addr, pa)) return busRead(pa, size);
    if (addr < 0x10000) {
        guestError("read" + std::to_string(size * 8) + " through the HAL at unmapped " + hex(addr));
        return 0;
    }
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
    switch (size) {
        case 1: *reinterpret_cast<volatile uint8_t*>(addr) = static_cast<uint8_t>(value); break;
        case 2: *reinterpret_cast<volatile uint16_t*>(addr) = static_cast<uint16_t>(value); break;
        default: *reinterpret_cast<volatile uint32_t*>(addr) = value; break;
    }
}

void Board::setIrqLine(unsigned line, bool level) {
    if (line >= 64) throw std::out_of_range("interrupt line");
    uint64_t bit = uint64_t(1) << line;
    bool old = (irqLines_ & bit) != 0;
    irqLines_ = level ? (irqLines_ | bit) : (irqLines_ & ~bit);
    if (old != level && onIrqLine) onIrqLine(line, level);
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
    guestErrors.push_back(what);
    if (echoGuestErrors) std::fprintf(stderr, "guest error: %s\n", what.c_str());
}

void Board::powerCycle() {
    for (auto& d : devices_) d->reset();
    cpu.reset(cfg_.mainId);
    resetWindow();
}

// The kernel window without any mapping: every address in it faults until rows are mapped.
void Board::resetWindow() {
    void* w = mmap(reinterpret_cast<void*>(kWindowVa), kWindowBytes, PROT_NONE,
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

Board& board() {
    if (!g_board) throw std::logic_error("no simulated board");
    return *g_board;
}
bool haveBoard() { return g_board != nullptr; }
Board& createBoard(const BoardConfig& cfg) {
    g_board.reset();
    g_board = std::make_unique<Board>(cfg);
    return *g_board;
}
void destroyBoard() { g_board.reset(); }

}  // namespace sim
