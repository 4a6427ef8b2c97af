#include "sim/cpu.h"

namespace sim {

void Cpu::reset(uint32_t mainId) {
    cpRegs.clear();
    cpLog.clear();
    cpWrites = 0;
    cpRegs[key(15, 0, 0, 0, 0)] = mainId;
    cpRegs[key(15, 0, 1, 0, 0)] = 0x00000078;  // MMU and caches off
    cpsr = 0xD3;
    sp = 0;
    for (auto& r : wr) r = 0;
    for (auto& r : wc) r = 0;
}

uint32_t Cpu::read(unsigned cp, unsigned op1, unsigned crn, unsigned crm, unsigned op2) const {
    return cpRegs.get(key(cp, op1, crn, crm, op2));
}

void Cpu::write(unsigned cp, unsigned op1, unsigned crn, unsigned crm, unsigned op2, uint32_t v) {
    record({cp, op1, crn, crm, op2, v});
    if (cp == 15 && crn == 0 && op1 == 0) return;  // ID registers are read-only
    if (cp == 15 && (crn == 7 || crn == 8)) return;  // operations, not state
    cpRegs[key(cp, op1, crn, crm, op2)] = v;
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
        wc[1] &= ~(v & 3u);
        wc[1] = (wc[1] & 3u) | (v & ~3u);
        return;
    }
    wc[n] = v;
    if (n == 2 || n == 3 || (n >= 8 && n <= 11)) wc[1] |= 1;
}

}  // namespace sim
