// CPU model: the state that the image's one-instruction operations reach. CP15 (control,
// main ID, coprocessor access, domain access, the Divezor extra-features register) and
// CP14 are register cells; every coprocessor write is also recorded in order, so cache,
// TLB and L2 maintenance can be checked against the operation log. CPSR, the iWMMXt file
// (16 64-bit data registers, control registers, wCon update flags), the registers the
// reset code sets (stack pointer) and the address the loader entered the image at.
//
// Banked registers (what the suspend path saves and restores around its mode switches): sp,
// lr and the SPSR of each exception mode, r8-r12 of FIQ mode; CPSR bits 4-0 select the bank
// (user and system mode share theirs, and have no SPSR). SVC mode's sp is `sp`, the one the
// reset code sets.
// MMU hook: onMmuEnable runs after a write of the CP15 control register that turns the MMU
// on (the board then walks the translation table, sim/mmu.h).
//
// iWMMXt: a write to a data register sets wCon bit 1, a write to wCSSF, wCASF or wCGR0-3
// sets wCon bit 0; writing ones to wCon bits 1..0 clears them (the update flags a context
// switch tests and clears).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace sim {

struct CpOp {
    unsigned cp, op1, crn, crm, op2;
    uint32_t value;
    bool operator==(const CpOp&) const = default;
};

// A coprocessor whose registers have behaviour of their own (the debug and trace unit on
// CP14, sim/models/trace_unit.h): the CPU hands it every transfer first; a register it does
// not claim (false) stays a plain cell.
struct CoprocessorModel {
    virtual ~CoprocessorModel() = default;
    virtual bool cpRead(unsigned op1, unsigned crn, unsigned crm, unsigned op2, uint32_t& v) = 0;
    virtual bool cpWrite(unsigned op1, unsigned crn, unsigned crm, unsigned op2, uint32_t v) = 0;
};

// The coprocessor register cells by key (Cpu::key). The control register (CP15 c1) has a
// cell of its own, read at every access (the MMU's enable bit); the others written so far
// sit in a small table searched in order (a core has a few dozen), the rest in a map. A cell's
// reference stays valid while the registers exist.
class CpRegisters {
public:
    static constexpr unsigned kControl = (15u << 16) | (1u << 8);
    uint32_t& operator[](unsigned key) {
        if (key == kControl) return control_;
        for (unsigned i = 0; i < used_; ++i)
            if (cells_[i].key == key) return cells_[i].value;
        if (used_ < kCells) {
            cells_[used_] = {key, 0};
            return cells_[used_++].value;
        }
        return more_[key];
    }
    uint32_t get(unsigned key) const {
        if (key == kControl) return control_;
        for (unsigned i = 0; i < used_; ++i)
            if (cells_[i].key == key) return cells_[i].value;
        auto it = more_.find(key);
        return it == more_.end() ? 0 : it->second;
    }
    void clear() {
        control_ = 0;
        used_ = 0;
        more_.clear();
    }
    uint32_t control() const { return control_; }

private:
    static constexpr unsigned kCells = 48;
    struct Cell {
        unsigned key;
        uint32_t value;
    };
    uint32_t control_ = 0;
    unsigned used_ = 0;
    Cell cells_[kCells] = {};
    std::map<unsigned, uint32_t> more_;
};

struct Cpu {
    static constexpr unsigned key(unsigned cp, unsigned op1, unsigned crn, unsigned crm, unsigned op2) {
        return (cp << 16) | (op1 << 12) | (crn << 8) | (crm << 4) | op2;
    }
    CpRegisters cpRegs;
    // Coprocessor writes in order since the log was last cleared, the first kCpLogCap of
    // them (a run of days keeps its start), and their count.
    static constexpr size_t kCpLogCap = 1u << 16;
    std::vector<CpOp> cpLog;
    uint64_t cpWrites = 0;
    void record(const CpOp& op) {
        ++cpWrites;
        if (cpLog.size() < kCpLogCap) cpLog.push_back(op);
    }
    uint32_t cpsr = 0x000000D3;
    uint32_t sp = 0;
    uint32_t entryPa = 0;
    uint64_t wr[16] = {};
    uint32_t wc[16] = {};
    uint64_t waitForInterrupts = 0;
    CoprocessorModel* cp14 = nullptr;  // the board's, attached with its models

    void reset(uint32_t mainId);
    uint32_t read(unsigned cp, unsigned op1, unsigned crn, unsigned crm, unsigned op2) const;
    void write(unsigned cp, unsigned op1, unsigned crn, unsigned crm, unsigned op2, uint32_t v);
    bool mmuOn() const { return (cpRegs.control() & 1) != 0; }
    bool irqEnabled() const { return (cpsr & 0x80) == 0; }
    uint32_t control() const { return cpRegs.control(); }
    // Maintenance operations of one kind since the log was last cleared.
    size_t count(unsigned cp, unsigned op1, unsigned crn, unsigned crm, unsigned op2) const;

    void writeWr(unsigned n, uint64_t v);
    void writeWc(unsigned n, uint32_t v);

    // Banked registers of the current mode: 8-12 r8-r12, 13 sp, 14 lr, 16 SPSR.
    static constexpr unsigned kSpsr = 16;
    uint32_t banked(unsigned reg) const;
    void setBanked(unsigned reg, uint32_t v);
    // Of a given mode (its CPSR mode bits), for the kernel's set-up and for tests.
    uint32_t bankedOf(uint32_t mode, unsigned reg) const;
    void setBankedOf(uint32_t mode, unsigned reg, uint32_t v);
    std::function<void()> onMmuEnable;

private:
    uint32_t* bankCell(uint32_t mode, unsigned reg);
    const uint32_t* bankCell(uint32_t mode, unsigned reg) const {
        return const_cast<Cpu*>(this)->bankCell(mode, reg);
    }
    struct Bank {
        uint32_t sp = 0, lr = 0, spsr = 0;
    };
    Bank banks_[6];                     // usr/sys, fiq, irq, svc (lr, spsr), abt, und
    uint32_t fiqHigh_[5] = {}, usrHigh_[5] = {};
};
static_assert(Cpu::key(15, 0, 1, 0, 0) == CpRegisters::kControl);

}  // namespace sim
