// Device-model base: a window of physical addresses with 8/16/32-bit reads and writes.
//
// A model describes its registers in a table (RegSpec): offset, name, reset value, the
// access sizes the register takes, and masks for read-only, write-one-to-clear, clear-on-
// read, write-only and reserved bits. The generic path applies the table: an offset the
// table does not name, a size the register does not take, a write to a read-only register
// and a one written to reserved bits are guest errors; a sub-word access works on its lane
// of the 32-bit cell. Side effects live in two hooks that see the whole access (offset,
// size, written value, the register before and after): onWrite() after the generic rules
// stored the new value, onRead() to give the value a read returns (a computed status, a
// FIFO that pops).
// A model without a table is plain storage (a register the image only writes and reads
// back), or overrides read()/write() itself where its registers are not one cell each (a
// block with several views of one state).
// Models keep counters of accesses (total and per register), and may keep a bounded
// ordered log of their writes (enableWriteLog()). The table is indexed by offset when it is
// set, and the per-register counters are an array of the window's cells: an access searches
// nothing and allocates nothing.
// Clock gating: a unit whose clock/reset register lies in a clock controller (the APB clock
// unit, the application power unit, the main power unit) is one ClockDomain of it (see
// ClockController below): the controller tells it when its bus clock or its functional clock
// starts or stops and when its reset is asserted. Model decision: register access needs the
// bus clock (and the unit out of reset), not the functional clock, as on this SoC's APB
// units, whose registers stay reachable with only the bus clock on while the unit's function
// (counting, shifting bits out) needs the functional clock. An access while the bus clock is
// off or the unit is held in reset is a guest error (reads 0, writes are lost), counted in
// gatedAccesses: a driver that touches a unit before its clock is on fails its test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace sim {

class Board;

// What a unit's clock/reset register gives it, as its controller reports it.
class ClockDomain {
public:
    virtual ~ClockDomain() = default;
    // bus: the register interface is clocked and out of reset; function: the unit's
    // functional clock runs and it is out of reset.
    virtual void clocksChanged(bool bus, bool function) = 0;
    // The domain's reset was asserted: its state returns to its reset values.
    virtual void domainReset() = 0;
};

// One clock/reset register of a clock controller and what its bits mean for the domain
// behind it. The masks name bits of the register's active-high view (the register with the
// `invert` bits flipped, the active-low reset bit of the APB layout): all `bus` bits 1, the
// unit's registers answer; all `function` bits 1, its function runs; a `reset` bit going to
// 0 asserts its reset.
struct ClockLine {
    uint32_t off;  // the register within the controller
    uint32_t bus;
    uint32_t function;
    uint32_t reset;
    uint32_t invert = 0;

    uint32_t on(uint32_t v) const { return v ^ invert; }
    bool released(uint32_t v) const { return (on(v) & reset) == reset; }
    bool busOn(uint32_t v) const { return (on(v) & bus) == bus; }
    bool functionOn(uint32_t v) const { return (on(v) & function) == function; }
};

// The side of a model whose registers clock and reset other units (APBC, PMUA, PMUM): the
// one gate every clocked unit goes through. The controller calls clockWritten() after each
// write of one of its registers and regate() after its own reset; a domain sees its reset
// asserted at the write that puts it into reset (and at the controller's reset when its
// reset value holds it), and its clocks at every change.
class ClockController {
public:
    virtual ~ClockController() = default;
    // The domain behind `line` follows that register from now on.
    void gate(const ClockLine& line, ClockDomain& d);

protected:
    virtual uint32_t clockRegister(uint32_t off) const = 0;
    void clockWritten(uint32_t off, uint32_t old, uint32_t now);
    void regate();

private:
    struct Gated {
        ClockLine line;
        ClockDomain* domain;
    };
    std::vector<Gated> gated_;
};

struct RegSpec {
    uint32_t off;
    const char* name;
    uint32_t reset = 0;
    uint32_t readOnly = 0;     // bits a write leaves alone; all ones: writing is a guest error
    uint32_t w1c = 0;          // bits cleared by writing one
    uint32_t clearOnRead = 0;  // bits a read clears
    uint32_t writeOnly = 0;    // bits that read as 0 (a command or a set/clear register)
    uint32_t reserved = 0;     // bits that read 0 and take no value; writing a one is a guest error
    uint8_t sizes = 4;         // the access sizes the register takes: a mask of 1, 2 and 4
};

// One access as the hooks see it.
struct Access {
    const RegSpec* reg;  // the register in the table (null for a model without one)
    uint32_t off;        // the register's offset (its 32-bit cell)
    uint32_t at;         // the offset of the access itself
    unsigned size;       // 1, 2 or 4
    uint32_t lane;       // the bits of the cell the access covers
    uint32_t value;      // write: the value written, shifted into its lane
    uint32_t old;        // the register before the access
    uint32_t now;        // the register after the generic rules (reads: as stored)
};

// Zero-filled storage of a model's window: a register cell or a counter per 32-bit word.
// A large window (the board logic's megabyte, of which a few words are registers) takes its
// memory straight from the host kernel, whose pages are zero until first written: a new
// board costs nothing for the words nobody touches, and zeroing it again gives the pages back.
void* zeroedAlloc(size_t bytes, bool& large);
void zeroedFree(void* p, size_t bytes, bool large);
void zeroedClear(void* p, size_t bytes, bool large);
[[noreturn]] void zeroedOutOfRange();

template <class T>
class ZeroedArray {
public:
    explicit ZeroedArray(size_t n) : n_(n) { p_ = static_cast<T*>(zeroedAlloc(n * sizeof(T), large_)); }
    ~ZeroedArray() { zeroedFree(p_, n_ * sizeof(T), large_); }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    T& operator[](size_t i) { return p_[i]; }
    const T& operator[](size_t i) const { return p_[i]; }
    T& at(size_t i) {
        if (i >= n_) zeroedOutOfRange();
        return p_[i];
    }
    const T& at(size_t i) const {
        if (i >= n_) zeroedOutOfRange();
        return p_[i];
    }
    size_t size() const { return n_; }
    T* begin() { return p_; }
    T* end() { return p_ + n_; }
    const T* begin() const { return p_; }
    const T* end() const { return p_ + n_; }
    void zero() { zeroedClear(p_, n_ * sizeof(T), large_); }

private:
    T* p_ = nullptr;
    size_t n_ = 0;
    bool large_ = false;
};
// Accesses per register (by the offset of its 32-bit cell) of one model's window.
class AccessCounts {
public:
    struct Cell {
        uint64_t second = 0;  // the count (named as a map entry's, for find())
    };
    explicit AccessCounts(uint32_t windowBytes) : cells_((windowBytes + 3) / 4) {}
    void add(uint32_t off) { ++cells_[off / 4].second; }
    // The count at `off` (an offset beyond the window counts nothing).
    uint64_t& operator[](uint32_t off) {
        if (off / 4 < cells_.size()) return cells_[off / 4].second;
        outside_.second = 0;
        return outside_.second;
    }
    // 1 when the register was accessed, else 0.
    size_t count(uint32_t off) const { return off / 4 < cells_.size() && cells_[off / 4].second ? 1 : 0; }
    const Cell* find(uint32_t off) const { return count(off) ? &cells_[off / 4] : end(); }
    const Cell* end() const { return nullptr; }
    void clear() { cells_.zero(); }
    // The registers accessed and their counts, as a map from offset (for comparing in tests).
    std::map<uint32_t, uint64_t> nonzero() const {
        std::map<uint32_t, uint64_t> m;
        for (size_t i = 0; i < cells_.size(); ++i)
            if (cells_[i].second) m[uint32_t(i * 4)] = cells_[i].second;
        return m;
    }
    bool operator==(const std::map<uint32_t, uint64_t>& m) const { return nonzero() == m; }

private:
    ZeroedArray<Cell> cells_;
    Cell outside_;
};

struct RegWrite {
    uint32_t off;
    uint32_t value;  // the whole register after the write
    uint64_t ns;     // virtual time of the write
    bool operator==(const RegWrite& o) const { return off == o.off && value == o.value; }
};

class Device : public ClockDomain {
public:
    Device(std::string name, uint32_t base, uint32_t size);
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    bool contains(uint32_t pa) const { return pa >= base_ && pa - base_ < size_; }

    // Bus side: `off` is relative to base(), size is 1, 2 or 4.
    uint32_t busRead(uint32_t off, unsigned size) {
        ++reads;
        readsAt.add(off);
        if (!busClocked_) [[unlikely]] return gatedRead(off, size);
        return read(off, size);
    }
    void busWrite(uint32_t off, uint32_t value, unsigned size) {
        ++writes;
        writesAt.add(off);
        if (!busClocked_) [[unlikely]] return gatedWrite(off, value, size);
        write(off, value, size);
        if (logWrites_) logWrite(off);
    }

    // Power-on / power-cycle values. Separate from construction so a power cycle can call it.
    virtual void reset();
    // Clock gating (ClockDomain). A unit no controller gates is always clocked. The clock
    // state belongs to the controller: reset() leaves it alone. domainReset() is reset()
    // unless the unit's reset keeps some of its state.
    void clocksChanged(bool bus, bool function) override;
    void domainReset() override { reset(); }
    bool busClocked() const { return busClocked_; }
    bool clocked() const { return clocked_; }  // the functional clock runs, out of reset

    // Counters for tests and benchmarks.
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t gatedAccesses = 0;  // accesses while the unit's clock was off
    AccessCounts readsAt;
    AccessCounts writesAt;
    void clearCounters();

    // The ordered log of writes (offset, resulting register, time), when the model keeps one;
    // the oldest entries go beyond kWriteLogCap.
    static constexpr size_t kWriteLogCap = 1u << 16;
    const std::vector<RegWrite>& writeLog() const { return log_; }
    std::vector<uint32_t> writesTo(uint32_t off) const;
    void clearWriteLog() { log_.clear(); }

    // Raw register access for tests and for the model's own code (no side effects, except
    // that a clock controller's units follow a poked clock register: it is their wiring).
    uint32_t peek(uint32_t off) const;
    void poke(uint32_t off, uint32_t value);

    void attach(Board* b) { board_ = b; }

protected:
    // A register was poked (a clock controller passes it on to its units).
    virtual void poked(uint32_t /*off*/, uint32_t /*old*/, uint32_t /*now*/) {}
    // The functional clock stopped (false) or runs again (true); after clocked() changed.
    virtual void functionClockChanged(bool /*running*/) {}
    // Override for models whose registers are not one table cell each; the defaults apply
    // the register table or plain storage and call the hooks.
    virtual uint32_t read(uint32_t off, unsigned size);
    virtual void write(uint32_t off, uint32_t value, unsigned size);
    virtual void onWrite(const Access&) {}
    virtual uint32_t onRead(const Access& a) { return a.now; }

    void setRegisterTable(std::span<const RegSpec> table);
    const RegSpec* findReg(uint32_t off) const {
        const uint32_t cell = off / 4;
        if (off & 3 || cell >= regIndex_.size() || regIndex_[cell] < 0) return nullptr;
        return &table_[static_cast<size_t>(regIndex_[cell])];
    }
    void enableWriteLog() { logWrites_ = true; }
    // Guest errors, printf-style, prefixed with the model's name.
    void guestError(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void guestError(const std::string& what) const { guestError("%s", what.c_str()); }
    Board* board() const { return board_; }
    uint64_t now() const;  // the board's virtual time (0 without a board)

    static uint32_t laneMask(uint32_t off, unsigned size) {
        return (size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1)) << ((off & 3u) * 8);
    }

    ZeroedArray<uint32_t> regs_;

private:
    uint32_t gatedRead(uint32_t off, unsigned size);
    void gatedWrite(uint32_t off, uint32_t value, unsigned size);
    void logWrite(uint32_t off);

    std::string name_;
    uint32_t base_, size_;
    std::span<const RegSpec> table_;
    std::vector<int16_t> regIndex_;  // per cell of the window: its entry in table_, or -1
    Board* board_ = nullptr;
    bool busClocked_ = true;
    bool clocked_ = true;
    bool logWrites_ = false;
    std::vector<RegWrite> log_;
};

}  // namespace sim
