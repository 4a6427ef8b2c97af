#include "sim/board.h"

#include "sim/image_segment.h"
#include "sim/machine.h"

#include <pthread.h>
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
    buildPhysical();
    resetWindow();
    cpu.reset(cfg_.mainId);
}

Board::~Board() {
    // The models' pending events go with them; the image's megabyte stays mapped, since the
    // process may still run image code. The interrupt controller's hooks go before the models.
    clock.cancelAll();
    onIrqLinesChanged = nullptr;
    irqPending = nullptr;
    onWake = nullptr;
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
    // A model without a bus window (the core's trace unit, reached through its coprocessor) is
    // owned, found and reset with the board like the others, and on no piece of the map.
    if (d->size() != 0 && (uint64_t(d->base()) + d->size() > 0x100000000ull || phys_[d->base() >> 20].host))
        throw std::logic_error("device " + d->name() + " has no room of its own in the address space");
    d->attach(this);
    d->reset();
    devices_.push_back(std::move(d));
    if (devices_.back()->size() == 0) return;
    // Its pieces: each 256-byte piece it covers names it, or is searched when another model
    // covers part of it too.
    Device& dev = *devices_.back();
    for (uint64_t a = dev.base() & ~((1u << kPieceBits) - 1); a < uint64_t(dev.base()) + dev.size();
         a += 1u << kPieceBits) {
        PhysSection& s = phys_[a >> 20];
        if (!s.pieces) {
            pieces_.push_back(std::make_unique<Piece[]>(kPiecesPerSection));
            s.pieces = pieces_.back().get();
        }
        Piece& p = s.pieces[(a >> kPieceBits) & (kPiecesPerSection - 1)];
        if (p.device || p.shared)
            p = Piece{0, 0, nullptr, true};
        else
            p = Piece{dev.base(), dev.size(), &dev, false};
    }
}

Device* Board::deviceScan(uint32_t pa) const {
    for (auto& d : devices_)
        if (d->contains(pa)) return d.get();
    return nullptr;
}

// DRAM answers in every section below 256 MB (a 128 MB board twice), SRAM in its one
// megabyte; the rest is for models.
void Board::buildPhysical() {
    for (uint32_t sec = 0; sec < 4096; ++sec) {
        const uint32_t pa = sec << 20;
        PhysSection& s = phys_[sec];
        if (pa < kDramDecode) {
            s.host = dram_ + pa % dramBytes();
            s.dram = true;
        } else if (pa >= SRAM_PA && pa - SRAM_PA < SRAM_BYTES) {
            s.host = sram_ + (pa - SRAM_PA);
        }
    }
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

void Board::pollLimitReached(uint32_t pa) {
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

void Board::unaligned(bool write, uint32_t addr, unsigned size, uint32_t value) {
    if (write)
        guestError("unaligned write" + std::to_string(size * 8) + " at " + hex(addr) + " value " + hex(value));
    else
        guestError("unaligned read" + std::to_string(size * 8) + " at " + hex(addr));
}

void Board::selfRefreshAccess(const char* what, uint32_t pa) {
    guestError("DRAM " + std::string(what) + " at " + hex(pa) + " while DRAM is in self-refresh");
}

uint32_t Board::unimplementedRead(uint32_t pa, unsigned size) {
    guestError("unimplemented read" + std::to_string(size * 8) + " at " + hex(pa));
    pollGuard(pa, size, 0);
    return 0;
}

void Board::unimplementedWrite(uint32_t pa, uint32_t value, unsigned size) {
    guestError("unimplemented write" + std::to_string(size * 8) + " at " + hex(pa) + " value " + hex(value));
}

// One mapping per view of each row: the row's sections that are RAM in one run (DRAM wraps
// at its size on a 128 MB board, so a row may take two), around the image's megabytes, which
// stay as the loader mapped them.
void Board::mapRows(const std::vector<MapRow>& cachedRows) {
    resetWindow();
    // RAM rows are executable: the image runs from row 0.
    const int prot = PROT_READ | PROT_WRITE | PROT_EXEC;
    for (const MapRow& r : cachedRows) {
        for (uint32_t view : {0u, kUncachedOffset}) {
            MapRow v{r.va + view, r.pa, r.size};
            if (v.va < kWindowVa || uint64_t(v.va) + v.size > uint64_t(kWindowVa) + kWindowBytes)
                throw std::runtime_error("address-table row outside the kernel window at " + hex(v.va));
            rows_.push_back(v);
            uint32_t runVa = 0, runOff = 0, runBytes = 0;
            int runFd = -1;
            auto flush = [&] {
                if (runBytes == 0) return;
                void* at = reinterpret_cast<void*>(static_cast<uintptr_t>(runVa));
                if (mmap(at, runBytes, prot, MAP_SHARED | MAP_FIXED, runFd, runOff) != at)
                    throw std::runtime_error("mapping RAM row at " + hex(runVa));
                runBytes = 0;
            };
            for (uint32_t s = 0; s < v.size; s += kSection) {
                const uint32_t va = v.va + s, pa = v.pa + s;
                const bool sectionAligned = (va % kSection) == 0 && (pa % kSection) == 0;
                if (sectionAligned) virt_[va >> 20] = {pa, true};
                const uint32_t imageOff = va - kImageMegabyteVa;
                if (va >= kImageMegabyteVa && imageOff < imageMegabytes() * kSection) {
                    // The image runs from these megabytes: they stay as the loader mapped them.
                    if (imageMapped_ && pa != imagePa_ + imageOff)
                        throw Stop(Stop::Kind::Fault, "the address table maps the running image's megabyte at " +
                                                          hex(pa) + ", the image lies at " + hex(imagePa_ + imageOff));
                    flush();
                    continue;
                }
                int fd = -1;
                uint32_t off = 0;
                if (pa < kDramDecode) {
                    fd = machine_.dram.fd();
                    off = pa % dramBytes();
                } else if (pa >= SRAM_PA && pa - SRAM_PA < SRAM_BYTES) {
                    fd = machine_.sram.fd();
                    off = pa - SRAM_PA;
                }
                if (fd < 0) {
                    flush();  // register window: no access rights, the HAL decodes it
                    continue;
                }
                if (runBytes && (fd != runFd || off != runOff + runBytes || va != runVa + runBytes)) flush();
                if (!runBytes) runVa = va, runOff = off, runFd = fd;
                runBytes += kSection;
            }
            flush();
        }
    }
}

bool Board::translate(uint32_t va, uint32_t& pa) const {
    const VirtSection& v = virt_[va >> 20];
    if (v.mapped) {
        pa = v.pa | (va & (kSectionBytes - 1));
        return true;
    }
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
// The calling thread's stack from the current frame to its top is there and writable: an
// access there (the image's locals on the host) needs no question to the host kernel.
bool onOwnStack(uint32_t addr, uint32_t n) {
    thread_local uintptr_t top = [] {
        pthread_attr_t a;
        void* base = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &a) != 0) return uintptr_t(0);
        const bool ok = pthread_attr_getstack(&a, &base, &size) == 0;
        pthread_attr_destroy(&a);
        return ok ? reinterpret_cast<uintptr_t>(base) + size : uintptr_t(0);
    }();
    const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return addr >= frame && uint64_t(addr) + n <= top;
}

bool hostMemory(uint32_t addr, uint32_t n, bool write) {
    if (onOwnStack(addr, n)) return true;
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

// An address no section of the kernel's mapping holds: a row that is not section-aligned,
// low memory, or host memory of the image itself (its statics and stack on the host).
uint32_t Board::unmappedRead(uint32_t addr, unsigned size) {
    uint32_t pa;
    if (translate(addr, pa)) return busRead(pa, size);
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
    return memoryRead(reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(at)), addr, size);
}

void Board::unmappedWrite(uint32_t addr, uint32_t value, unsigned size) {
    uint32_t pa;
    if (translate(addr, pa)) return busWrite(pa, value, size);
    if (addr < 0x10000) {
        guestError("write" + std::to_string(size * 8) + " through the HAL at unmapped " + hex(addr));
        return;
    }
    const uint32_t at = addr & ~(size - 1);
    if ((addr >= kWindowVa && addr - kWindowVa < kWindowBytes) || !hostMemory(at, size, true))
        dataAbort("write", addr, size);
    memoryWrite(reinterpret_cast<volatile uint8_t*>(static_cast<uintptr_t>(at)), addr, value, size);
}

void Board::irqLineOutOfRange() { throw std::out_of_range("interrupt line"); }

bool Board::irqLine(unsigned line) const { return line < 64 && (irqLines_ >> line) & 1; }

void Board::takeInterruptPoint() {
    inInterruptPoint_ = true;
    try {
        if (onInterruptPoint) onInterruptPoint();
        if (irqOutput_ && onIrq && cpu.irqEnabled()) onIrq();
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
    if (onIrqLinesChanged) onIrqLinesChanged();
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
    virt_.fill(VirtSection{});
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

namespace detail {
Board* g_board = nullptr;
void noBoard() {
    if (!haveMachine()) throw std::logic_error("no simulated machine");
    throw std::logic_error("the machine has no board: boot it first");
}
}  // namespace detail

}  // namespace sim
