#include "sim/board.h"

#include "sim/image_segment.h"
#include "sim/machine.h"

#include <sys/mman.h>
#include <sys/uio.h>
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

// Memory answers at once, but the access still takes the core's time, may be interrupted
// like any other, and a read of one word again and again is a poll (a resume record, a DMA
// descriptor, a word another processor sets) that the guard watches. `at` is the aligned
// address of the access (host memory for `addr`).
uint32_t Board::memoryRead(volatile uint8_t* at, uint32_t addr, unsigned size) {
    clock.advance(cfg_.accessNs);
    ++memReads;
    uint32_t v;
    switch (size) {
        case 1: v = *at; break;
        case 2: v = *reinterpret_cast<volatile uint16_t*>(at); break;
        default: v = *reinterpret_cast<volatile uint32_t*>(at); break;
    }
    if (const uint32_t mis = addr & (size - 1)) {
        guestError("unaligned read" + std::to_string(size * 8) + " at " + hex(addr));
        if (size == 4) v = v >> (8 * mis) | v << (32 - 8 * mis);
    }
    pollGuard(addr, size, v);
    interruptPoint();
    return v;
}

void Board::memoryWrite(volatile uint8_t* at, uint32_t addr, uint32_t value, unsigned size) {
    clock.advance(cfg_.accessNs);
    ++memWrites;
    if (addr & (size - 1))
        guestError("unaligned write" + std::to_string(size * 8) + " at " + hex(addr) + " value " + hex(value));
    switch (size) {
        case 1: *at = static_cast<uint8_t>(value); break;
        case 2: *reinterpret_cast<volatile uint16_t*>(at) = static_cast<uint16_t>(value); break;
        default: *reinterpret_cast<volatile uint32_t*>(at) = value; break;
    }
    pollCount_ = 0;
    pollJumps_ = 0;
    interruptPoint();
}

uint32_t Board::busRead(uint32_t pa, unsigned size) {
    if (uint8_t* p = phys(pa & ~(size - 1), size)) {
        if (pa < kDramDecode && dramSelfRefresh_) guestError("DRAM read at " + hex(pa) + " while DRAM is in self-refresh");
        return memoryRead(p, pa, size);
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
    if (uint8_t* p = phys(pa & ~(size - 1), size)) {
        if (pa < kDramDecode && dramSelfRefresh_) guestError("DRAM write at " + hex(pa) + " while DRAM is in self-refresh");
        memoryWrite(p, pa, value, size);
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
// Host memory as the host kernel sees it: process_vm_readv on this process fails where a
// page is missing or its protection forbids reading, process_vm_writev where it forbids
// writing (the bytes written are the ones just read, so nothing changes). Nothing faults.
bool hostMemory(uint32_t addr, uint32_t n, bool write) {
    static const pid_t self = getpid();
    uint8_t scratch[4096];
    for (uint32_t done = 0; done < n;) {
        const uint32_t len = std::min<uint32_t>(n - done, sizeof scratch);
        iovec local{scratch, len};
        iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(addr + done)), len};
        if (process_vm_readv(self, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(len)) return false;
        if (write && process_vm_writev(self, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(len)) return false;
        done += len;
    }
    return true;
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
    // and so does host memory that is not there to read.
    const uint32_t at = addr & ~(size - 1);
    if ((addr >= kWindowVa && addr - kWindowVa < kWindowBytes) || !hostMemory(at, size, false))
        dataAbort("read", addr, size);
    // Host memory of the image itself (its statics and stack).
    return memoryRead(reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(at)), addr, size);
}

void Board::cpuWrite(uint32_t addr, uint32_t value, unsigned size) {
    uint32_t pa = addr;
    if (!cpu.mmuOn() || translate(addr, pa)) return busWrite(pa, value, size);
    if (addr < 0x10000) {
        guestError("write" + std::to_string(size * 8) + " through the HAL at unmapped " + hex(addr));
        return;
    }
    const uint32_t at = addr & ~(size - 1);
    if ((addr >= kWindowVa && addr - kWindowVa < kWindowBytes) || !hostMemory(at, size, true))
        dataAbort("write", addr, size);
    memoryWrite(reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(at)), addr, value, size);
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
    guestErrorRecord().add(what);
}

GuestErrorRecord& guestErrorRecord() {
    static GuestErrorRecord record;
    return record;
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

namespace {
bool guarded(const void* p, uint32_t n, bool write) {
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    if (n == 0) return true;
    const uint64_t end = uint64_t(a) + n;
    if (a < 0x10000 || end > 0x100000000ull) return false;
    if (haveBoard()) {
        Board& b = board();
        if (overlaps(b.faultRanges, a, n)) return false;
        if (a >= kWindowVa && a - kWindowVa < kWindowBytes) {
            // Inside the kernel window only RAM is there to copy from.
            for (uint64_t x = a & ~0xFFFu; x < end; x += 0x1000) {
                uint32_t pa;
                if (!b.translate(static_cast<uint32_t>(x), pa) || !b.phys(pa)) return false;
            }
        }
    }
    return hostMemory(a, n, write);
}
}  // namespace

bool readable(const void* p, uint32_t n) { return guarded(p, n, false); }
bool writable(void* p, uint32_t n) { return guarded(p, n, true); }

bool guardedCopy(void* dst, const void* src, uint32_t n) {
    if (!readable(src, n) || !writable(dst, n)) return false;
    std::memmove(dst, src, n);
    return true;
}

Board& board() { return machine().board(); }
bool haveBoard() { return haveMachine() && machine().hasBoard(); }

}  // namespace sim
