// The simulated SoC of one boot: physical address space (the machine's DRAM and on-chip
// SRAM, the device models), the CPU model, interrupt lines, the MMU view the kernel builds
// from OEMAddressTable, guest errors and the poll guard. The machine (sim/machine.h) owns
// the clock, the memories and the lasting parts, and makes a new Board at every cold boot.
//
// Addresses: DRAM sits at physical 0 (128 or 256 MB). A 128 MB board answers at physical
// 0x08000000 too (the address lines above 128 MB are not decoded), which is what the
// extension-DRAM probe detects. The kernel's mapping puts every row of the address table at
// its cached base and again at base + 0x20000000 (uncached); RAM rows are real host
// mappings of one memfd (so both views and aliases show the same bytes), register windows
// are mapped with no access rights so that only the HAL reaches them.
//
// The access path is flat: a table of the 4096 megabyte sections of the physical space
// gives each its RAM (the host address of its first byte) or the models in it (an index of
// 256-byte pieces), and a table of the virtual sections, built with the kernel's mapping,
// gives each mapped section its physical section. An access looks up one table entry, and
// for a register one piece index; nothing is searched and nothing allocated. The MMU's
// enable bit is read where the CPU model keeps it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "sim/clock.h"
#include "sim/cpu.h"
#include "sim/device.h"
#include "sim/stop.h"

namespace sim {

class Machine;

struct BoardConfig {
    uint32_t dramMb = 128;          // 128 or 256
    uint32_t chipId = 0x00A0A168;   // first word of the CPU-interface block
    uint32_t mainId = 0x56159265;   // CP15 main ID
    // Identical reads in a row before "hang at ADDR" (after the board's next scheduled events,
    // up to Board::kPollJumps of them, had their chance to change the value).
    uint64_t pollLimit = 2000000;
    uint32_t accessNs = 100;        // virtual cost of one access through the HAL (register or memory)
    // Virtual time a machine may run beyond what its runs ask for (an idle run of N ms asks
    // for N ms, time switched off is not run): seconds, so that a poll nothing ends (two
    // addresses read in turn) fails a test in seconds of host time. A test that moves the
    // clock further itself asks for more here.
    uint64_t budgetNs = 10ull * 1000000000;
    // The NAND chip a machine without one gets at its first boot (sim/chips/nand_chip.h, by
    // maker and device byte); empty: no chip behind the flash controller.
    std::string nandChip = "2CDC";
};

struct MapRow {
    uint32_t va, pa, size;  // bytes
};

class Board {
public:
    explicit Board(Machine& m);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardConfig& config() const { return cfg_; }
    Machine& machine() const { return machine_; }
    Clock& clock;  // the machine's
    Cpu cpu;

    // Device models. The board owns them; add() returns the model for the caller's use.
    template <class T, class... A>
    T& add(A&&... args) {
        auto p = std::make_unique<T>(std::forward<A>(args)...);
        T& ref = *p;
        addDevice(std::move(p));
        return ref;
    }
    Device* deviceAt(uint32_t pa) const { return modelAt(phys_[pa >> 20], pa); }
    // The first model of type T (models stay for the board's life, so what was found once
    // is remembered).
    template <class T>
    T* find() const {
        for (const Found& f : found_)
            if (f.type == &typeid(T)) return static_cast<T*>(f.device);
        for (auto& d : devices_)
            if (auto* p = dynamic_cast<T*>(d.get())) {
                found_[foundNext_++ % found_.size()] = {&typeid(T), p};
                return p;
            }
        return nullptr;
    }

    // Physical memory for the loader and for tests (MMU-independent).
    uint8_t* phys(uint32_t pa, uint32_t len = 1) const;  // nullptr outside DRAM and SRAM
    uint32_t physRead32(uint32_t pa) const;
    void physWrite32(uint32_t pa, uint32_t v);
    uint32_t dramBytes() const { return cfg_.dramMb << 20; }

    // The loader placed the image at physical `loadPa`: its megabyte of DRAM becomes the
    // memory the image's code and statics live in (virtual 0x80000000-0x800FFFFF).
    void mapImage(uint32_t loadPa);
    bool imageLoaded() const { return imageMapped_; }

    // Bus accesses by physical address (RAM or a model), with time cost and the poll guard.
    // The core's rule for memory applies too: an unaligned word or halfword is a guest error,
    // served as the core serves it with alignment faults off (a load takes the aligned word
    // rotated by the misalignment, or the aligned halfword; a store goes to the aligned
    // address).
    [[gnu::always_inline]] uint32_t busRead(uint32_t pa, unsigned size) {
        const PhysSection& s = phys_[pa >> 20];
        if (s.host) return ramRead(s, pa, size);
        return ioRead(s, pa, size);
    }
    [[gnu::always_inline]] void busWrite(uint32_t pa, uint32_t value, unsigned size) {
        const PhysSection& s = phys_[pa >> 20];
        if (s.host) return ramWrite(s, pa, value, size);
        ioWrite(s, pa, value, size);
    }

    // The kernel's static mapping, built from the address table's rows (sizes in bytes).
    void mapRows(const std::vector<MapRow>& cachedRows);
    bool translate(uint32_t va, uint32_t& pa) const;  // false outside every row
    bool mapped() const { return !rows_.empty(); }

    // CPU-side access through the MMU (the HAL's host backend).
    [[gnu::always_inline]] uint32_t cpuRead(uint32_t addr, unsigned size) {
        if (!cpu.mmuOn()) return busRead(addr, size);
        const VirtSection& v = virt_[addr >> 20];
        if (v.mapped) return busRead(v.pa | (addr & (kSectionBytes - 1)), size);
        return unmappedRead(addr, size);
    }
    [[gnu::always_inline]] void cpuWrite(uint32_t addr, uint32_t value, unsigned size) {
        if (!cpu.mmuOn()) return busWrite(addr, value, size);
        const VirtSection& v = virt_[addr >> 20];
        if (v.mapped) return busWrite(v.pa | (addr & (kSectionBytes - 1)), value, size);
        unmappedWrite(addr, value, size);
    }

    // Interrupt lines into the interrupt controller, numbered by its sources.
    void setIrqLine(unsigned line, bool level) {
        if (line >= 64) irqLineOutOfRange();
        const uint64_t bit = uint64_t(1) << line;
        setIrqLines(bit, level ? bit : 0);
    }
    // Several lines of one model at once: each line in `mask` takes its level from `levels`.
    void setIrqLines(uint64_t mask, uint64_t levels) {
        const uint64_t lines = (irqLines_ & ~mask) | (levels & mask);
        if (lines == irqLines_) return;
        irqLines_ = lines;
        if (onIrqLinesChanged) onIrqLinesChanged();
    }
    bool irqLine(unsigned line) const;
    uint64_t irqLines() const { return irqLines_; }
    // The interrupt controller recomputes its outputs when a line changes; its model
    // installs this.
    std::function<void()> onIrqLinesChanged;

    // The deterministic points an interrupt can be taken (after an access, at the restore of
    // the interrupt flag), while the I bit is clear: onInterruptPoint runs at every one of
    // them (a test's own interrupt logic), onIrq at those where the interrupt controller
    // asserts its IRQ output (the kernel stand-in takes the interrupt there).
    std::function<void()> onInterruptPoint;
    std::function<void()> onIrq;
    void interruptPoint() {
        if (!cpu.irqEnabled() || inInterruptPoint_) return;
        if (onInterruptPoint || irqOutput_) takeInterruptPoint();
    }
    // Asked by a wait-for-interrupt: is an interrupt pending for the CPU?
    std::function<bool()> irqPending;
    void waitForInterrupt();
    // The interrupt controller's IRQ output to the core (taken while the I bit is clear):
    // its model sets it whenever a line, a routing or a mask changes. What the controller
    // does when a wait-for-interrupt ends: its model installs it.
    void setIrqOutput(bool level) { irqOutput_ = level; }
    bool irqOutput() const { return irqOutput_; }
    std::function<void()> onWake;
    // What the power unit latches as the cause of a wake (the pending lines); its model
    // installs it.
    std::function<void(uint64_t lines)> onWakeCause;

    // DRAM in self-refresh: one bit per model that can put it there (the power unit's
    // handshake, the DRAM controller's command). Meanwhile a DRAM access is a guest error.
    static constexpr uint32_t kSelfRefreshPmu = 1, kSelfRefreshDmcu = 2;
    void setDramSelfRefresh(uint32_t source, bool on) {
        dramSelfRefresh_ = on ? (dramSelfRefresh_ | source) : (dramSelfRefresh_ & ~source);
    }
    bool dramSelfRefresh() const { return dramSelfRefresh_ != 0; }

    // Guest errors: counted, the first kGuestErrorsKept kept; tests fail on them unless they
    // declare them expected. The process keeps them too (guestErrorRecord()), past the board.
    static constexpr size_t kGuestErrorsKept = 64;
    void guestError(const std::string& what);
    std::vector<std::string> guestErrors;
    uint64_t guestErrorCount = 0;

    // Caller buffers for guarded copies: ranges a test declares as user memory or as
    // faulting (a bad pointer handed to an IOCTL).
    std::vector<std::pair<uint32_t, uint32_t>> userRanges, faultRanges;

    // A run of identical reads longer than the poll limit lets time run on to the next
    // scheduled event this many times before it ends as "hang at ADDR".
    static constexpr unsigned kPollJumps = 8;

    // Counters: register accesses (busReads, busWrites) and memory accesses through the HAL.
    uint64_t busReads = 0, busWrites = 0;
    uint64_t memReads = 0, memWrites = 0;
    uint64_t lastWaitNs = 0, lastWakeNs = 0;  // virtual time of the last wait for interrupt and its end

    // The SoC without power (the machine's power off): every model returns to its reset
    // values, the CPU to its reset state, the kernel's mapping goes; memory stays.
    void resetSoc();

private:
    static constexpr uint32_t kSectionBytes = 0x00100000;
    static constexpr unsigned kPieceBits = 8;  // models are found by 256-byte pieces
    static constexpr uint32_t kPiecesPerSection = kSectionBytes >> kPieceBits;
    // A 256-byte piece of a section with models: the model whose window covers it (its base
    // and size, for the check that the address is inside), or, where two models share the
    // piece, a search.
    struct Piece {
        uint32_t base = 0, size = 0;
        Device* device = nullptr;
        bool shared = false;
    };
    // A megabyte of the physical space: RAM (host != nullptr) or the models in it (pieces);
    // neither: nothing answers.
    struct PhysSection {
        uint8_t* host = nullptr;
        Piece* pieces = nullptr;
        bool dram = false;
    };
    // A megabyte of the virtual space as the kernel's mapping has it.
    struct VirtSection {
        uint32_t pa = 0;  // the physical address of its first byte
        bool mapped = false;
    };

    void addDevice(std::unique_ptr<Device> d);
    Device* deviceScan(uint32_t pa) const;
    void buildPhysical();
    void pollGuard(uint32_t pa, unsigned size, uint32_t value) {
        if (pa == lastPollPa_ && size == lastPollSize_ && value == lastPollValue_) {
            if (++pollCount_ < cfg_.pollLimit) return;
            pollLimitReached(pa);
            return;
        }
        lastPollPa_ = pa;
        lastPollSize_ = size;
        lastPollValue_ = value;
        pollCount_ = 1;
        pollJumps_ = 0;
    }
    void pollLimitReached(uint32_t pa);
    [[noreturn]] static void irqLineOutOfRange();
    [[gnu::always_inline]] uint32_t ramRead(const PhysSection& s, uint32_t pa, unsigned size) {
        if (s.dram && dramSelfRefresh_) [[unlikely]] selfRefreshAccess("read", pa);
        return memoryRead(s.host + (pa & (kSectionBytes - 1) & ~(size - 1)), pa, size);
    }
    [[gnu::always_inline]] void ramWrite(const PhysSection& s, uint32_t pa, uint32_t value, unsigned size) {
        if (s.dram && dramSelfRefresh_) [[unlikely]] selfRefreshAccess("write", pa);
        memoryWrite(s.host + (pa & (kSectionBytes - 1) & ~(size - 1)), pa, value, size);
    }
    void selfRefreshAccess(const char* what, uint32_t pa);
    // The model of a register access: its piece of the section, or (a piece two models
    // share) the one whose window holds it.
    [[gnu::always_inline]] Device* modelAt(const PhysSection& s, uint32_t pa) const {
        if (!s.pieces) [[unlikely]] return nullptr;
        const Piece& p = s.pieces[(pa >> kPieceBits) & (kPiecesPerSection - 1)];
        if (pa - p.base < p.size) [[likely]] return p.device;
        return p.shared ? deviceScan(pa) : nullptr;
    }
    [[gnu::always_inline]] uint32_t ioRead(const PhysSection& s, uint32_t pa, unsigned size) {
        Device* d = modelAt(s, pa);
        clock.advance(cfg_.accessNs);
        if (!d) [[unlikely]] return unimplementedRead(pa, size);
        ++busReads;
        const uint32_t v = d->busRead(pa - d->base(), size);
        pollGuard(pa, size, v);
        interruptPoint();
        return v;
    }
    [[gnu::always_inline]] void ioWrite(const PhysSection& s, uint32_t pa, uint32_t value, unsigned size) {
        Device* d = modelAt(s, pa);
        clock.advance(cfg_.accessNs);
        if (!d) [[unlikely]] return unimplementedWrite(pa, value, size);
        ++busWrites;
        pollCount_ = 0;
        pollJumps_ = 0;
        d->busWrite(pa - d->base(), value, size);
        interruptPoint();
    }
    uint32_t unimplementedRead(uint32_t pa, unsigned size);
    void unimplementedWrite(uint32_t pa, uint32_t value, unsigned size);
    uint32_t unmappedRead(uint32_t addr, unsigned size);
    void unmappedWrite(uint32_t addr, uint32_t value, unsigned size);
    // Memory answers at once, but the access still takes the core's time, may be interrupted
    // like any other, and a read of one word again and again is a poll (a resume record, a
    // DMA descriptor, a word another processor sets) that the guard watches. `at` is the
    // aligned address of the access (host memory for `addr`).
    [[gnu::always_inline]] uint32_t memoryRead(volatile uint8_t* at, uint32_t addr, unsigned size) {
        clock.advance(cfg_.accessNs);
        ++memReads;
        uint32_t v;
        switch (size) {
            case 1: v = *at; break;
            case 2: v = *reinterpret_cast<volatile uint16_t*>(at); break;
            default: v = *reinterpret_cast<volatile uint32_t*>(at); break;
        }
        if (addr & (size - 1)) [[unlikely]] {
            unaligned(false, addr, size, 0);
            if (size == 4) {
                const uint32_t mis = addr & 3;
                v = v >> (8 * mis) | v << (32 - 8 * mis);
            }
        }
        pollGuard(addr, size, v);
        interruptPoint();
        return v;
    }
    [[gnu::always_inline]] void memoryWrite(volatile uint8_t* at, uint32_t addr, uint32_t value, unsigned size) {
        clock.advance(cfg_.accessNs);
        ++memWrites;
        if (addr & (size - 1)) [[unlikely]] unaligned(true, addr, size, value);
        switch (size) {
            case 1: *at = static_cast<uint8_t>(value); break;
            case 2: *reinterpret_cast<volatile uint16_t*>(at) = static_cast<uint16_t>(value); break;
            default: *reinterpret_cast<volatile uint32_t*>(at) = value; break;
        }
        pollCount_ = 0;
        pollJumps_ = 0;
        interruptPoint();
    }
    void unaligned(bool write, uint32_t addr, unsigned size, uint32_t value);
    void takeInterruptPoint();
    void resetWindow();
    [[noreturn]] void dataAbort(const char* what, uint32_t addr, unsigned size) const;

    Machine& machine_;
    BoardConfig cfg_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::array<PhysSection, 4096> phys_{};
    std::array<VirtSection, 4096> virt_{};
    std::vector<std::unique_ptr<Piece[]>> pieces_;  // the pieces of the sections with models
    struct Found {
        const std::type_info* type = nullptr;
        Device* device = nullptr;
    };
    mutable std::array<Found, 4> found_{};
    mutable unsigned foundNext_ = 0;
    bool irqOutput_ = false;
    uint8_t* dram_ = nullptr;
    uint8_t* sram_ = nullptr;
    std::vector<MapRow> rows_;  // cached and uncached views
    bool imageMapped_ = false;
    uint32_t imagePa_ = 0;  // DRAM behind the image's megabyte
    uint64_t irqLines_ = 0;
    bool inInterruptPoint_ = false;
    uint32_t lastPollPa_ = 0, lastPollValue_ = 0;
    unsigned lastPollSize_ = 0;
    uint64_t pollCount_ = 0;
    unsigned pollJumps_ = 0;  // jumps to the next event in this run of identical reads
    uint32_t dramSelfRefresh_ = 0;
};

// The board of the process's machine (see sim/machine.h): the machine keeps it here.
namespace detail {
extern Board* g_board;
[[noreturn]] void noBoard();
}  // namespace detail
inline Board& board() {
    if (Board* b = detail::g_board) return *b;
    detail::noBoard();
}
inline bool haveBoard() { return detail::g_board != nullptr; }

// Every guest error of this process's boards: a cold boot or a new machine replaces the
// board, and what the models saw in an earlier boot must still reach the test's verdict.
// The first kKept are kept, all are counted.
struct GuestErrorRecord {
    static constexpr size_t kKept = 64;
    std::vector<std::string> kept;
    uint64_t count = 0;
    void add(const std::string& what) {
        ++count;
        if (kept.size() < kKept) kept.push_back(what);
    }
    void clear() {
        kept.clear();
        count = 0;
    }
};
GuestErrorRecord& guestErrorRecord();

// Host side of the HAL's address predicates and guarded copies: may n bytes at p be read
// (written) by a copy the board's kernel guards? Declared fault ranges, the kernel window
// outside RAM rows and host memory that is missing or protected all answer false.
bool isUserAddress(uint32_t a);
bool readable(const void* p, uint32_t n);
bool writable(void* p, uint32_t n);
// The guarded copy itself: false, nothing copied, when either side may not be touched.
bool guardedCopy(void* dst, const void* src, uint32_t n);

inline constexpr uint32_t SRAM_PA = 0xD1000000;
inline constexpr uint32_t SRAM_BYTES = 0x00100000;

}  // namespace sim
