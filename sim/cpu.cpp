/*
 * Applies coprocessor transfers, banked-register accesses and iWMMXt register writes to the CPU
 * state. A coprocessor write is logged, offered to the attached CP14 model, filtered for CP15, and
 * what remains is stored in a cell. Banked accesses share one lookup, so a register the mode lacks
 * reads 0 and ignores writes.
 */
#include "sim/cpu.h"

namespace sim {

void Cpu::reset(uint32_t mainId) {
    cpRegs.clear();
    cpLog.clear();
    cpWrites = 0;
    // Stored straight into the cells, because write() would drop an ID register and log the
    // access.
    cpRegs[key(15, 0, 0, 0, 0)] = mainId;
    cpRegs[key(15, 0, 1, 0, 0)] = 0x00000078;  // MMU and caches off
    // SVC mode (0x13) with bits 7 and 6 set, so irqEnabled() is false after a reset.
    cpsr = 0xD3;
    sp = 0;
    for (auto& r : wr) r = 0;
    for (auto& r : wc) r = 0;
    for (auto& b : banks_) b = Bank{};
    for (auto& r : fiqHigh_) r = 0;
    for (auto& r : usrHigh_) r = 0;
}

uint32_t* Cpu::bankCell(uint32_t mode, unsigned reg) {
    unsigned bank;
    switch (mode & 0x1F) {
        case 0x11: bank = 1; break;
        case 0x12: bank = 2; break;
        case 0x13: bank = 3; break;
        case 0x17: bank = 4; break;
        case 0x1B: bank = 5; break;
        default: bank = 0; break;  // user and system
    }
    if (reg >= 8 && reg <= 12) return bank == 1 ? &fiqHigh_[reg - 8] : &usrHigh_[reg - 8];
    if (reg == 13) return bank == 3 ? &sp : &banks_[bank].sp;
    if (reg == 14) return &banks_[bank].lr;
    if (reg == kSpsr && bank != 0) return &banks_[bank].spsr;
    return nullptr;
}

uint32_t Cpu::banked(unsigned reg) const { return bankedOf(cpsr, reg); }
void Cpu::setBanked(unsigned reg, uint32_t v) { setBankedOf(cpsr, reg, v); }
uint32_t Cpu::bankedOf(uint32_t mode, unsigned reg) const {
    const uint32_t* c = bankCell(mode, reg);
    return c ? *c : 0;
}
void Cpu::setBankedOf(uint32_t mode, unsigned reg, uint32_t v) {
    if (uint32_t* c = bankCell(mode, reg)) *c = v;
}

uint32_t Cpu::read(unsigned cp, unsigned op1, unsigned crn, unsigned crm, unsigned op2) const {
    if (uint32_t v; cp == 14 && cp14 && cp14->cpRead(op1, crn, crm, op2, v)) return v;
    return cpRegs.get(key(cp, op1, crn, crm, op2));
}

void Cpu::write(unsigned cp, unsigned op1, unsigned crn, unsigned crm, unsigned op2, uint32_t v) {
    // Logged ahead of the filters below, so that count() also finds maintenance operations, which
    // leave no cell behind.
    record({cp, op1, crn, crm, op2, v});
    if (cp == 14 && cp14 && cp14->cpWrite(op1, crn, crm, op2, v)) return;
    if (cp == 15 && crn == 0 && op1 == 0) return;  // ID registers are read-only
    if (cp == 15 && (crn == 7 || crn == 8)) return;  // operations, not state
    // Sampled before the store: rewriting the control register with bit 0 already set must not run
    // the hook again.
    const bool mmuWasOn = mmuOn();
    cpRegs[key(cp, op1, crn, crm, op2)] = v;
    if (!mmuWasOn && mmuOn() && onMmuEnable) onMmuEnable();
}

size_t Cpu::count(unsigned cp, unsigned op1, unsigned crn, unsigned crm, unsigned op2) const {
    size_t n = 0;
    for (auto& o : cpLog)
        if (o.cp == cp && o.op1 == op1 && o.crn == crn && o.crm == crm && o.op2 == op2) ++n;
    return n;
}

void Cpu::writeWr(unsigned n, uint64_t v) {
    wr[n & 15] = v;
    wc[1] |= 2;
}

void Cpu::writeWc(unsigned n, uint32_t v) {
    n &= 15;
    if (n == 1) {
        // With wc[1] at 3, writing 0x11 clears bit 0 to leave 2, then the upper bits are replaced,
        // giving 0x12.
        wc[1] &= ~(v & 3u);
        wc[1] = (wc[1] & 3u) | (v & ~3u);
        return;
    }
    wc[n] = v;
    if (n == 2 || n == 3 || (n >= 8 && n <= 11)) wc[1] |= 1;
}

}  // namespace sim
