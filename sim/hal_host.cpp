// Host backend of the image's HAL: register traffic and CPU operations on the simulated board.
#include <cstring>
#include <string>

#include "hal/hal.h"
#include "sim/board.h"
#include "sim/models/pmua.h"

namespace hal {

uint32_t read32(addr_t a) { return sim::board().cpuRead(a, 4); }
uint16_t read16(addr_t a) { return static_cast<uint16_t>(sim::board().cpuRead(a, 2)); }
uint8_t read8(addr_t a) { return static_cast<uint8_t>(sim::board().cpuRead(a, 1)); }
void write32(addr_t a, uint32_t v) { sim::board().cpuWrite(a, v, 4); }
void write16(addr_t a, uint16_t v) { sim::board().cpuWrite(a, v, 2); }
void write8(addr_t a, uint8_t v) { sim::board().cpuWrite(a, v, 1); }

uint32_t cpRead(unsigned cp, Cp r) { return sim::board().cpu.read(cp, r.op1, r.crn, r.crm, r.op2); }
void cpWrite(unsigned cp, Cp r, uint32_t v) {
    auto& b = sim::board();
    if (cp == 15 && r.op1 == 0 && r.crn == 7 && r.crm == 0 && r.op2 == 4) {
        b.cpu.record({cp, r.op1, r.crn, r.crm, r.op2, v});
        b.waitForInterrupt();
        return;
    }
    b.cpu.write(cp, r.op1, r.crn, r.crm, r.op2, v);
}
void cpWait() { (void)cpRead(15, Cp{0, 2, 0, 0}); }

uint32_t readCpsr() { return sim::board().cpu.cpsr; }
void writeCpsrControl(uint32_t v) {
    auto& b = sim::board();
    b.cpu.cpsr = (b.cpu.cpsr & ~0xFFu) | (v & 0xFFu);
    b.interruptPoint();
}
void waitForInterrupt() { cpWrite(15, Cp{0, 7, 0, 4}, 0); }
uint32_t countLeadingZeros(uint32_t x) { return x == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(x)); }

uint32_t wmmxReadControlN(unsigned n) { return sim::board().cpu.wc[n & 15]; }
void wmmxWriteControlN(unsigned n, uint32_t v) { sim::board().cpu.writeWc(n, v); }
uint64_t wmmxReadDataN(unsigned n) { return sim::board().cpu.wr[n & 15]; }
void wmmxWriteDataN(unsigned n, uint64_t v) { sim::board().cpu.writeWr(n, v); }

void halt(const char* why) { throw sim::Stop(sim::Stop::Kind::Halt, why ? why : "halt"); }
void debugBreak() { throw sim::Stop(sim::Stop::Kind::Halt, "debug break"); }

bool isKernelAddress(const void* p) {
    // On the board every kernel address has bit 31 set; on the host the image's own statics
    // and stack are kernel memory too. Test-declared user ranges are the exception.
    uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    if (a & 0x80000000u) return true;
    return !sim::isUserAddress(a);
}
bool liesInDram(addr_t va) {
    uint32_t pa;
    auto& b = sim::board();
    if (!b.translate(va, pa)) return false;
    return b.phys(pa) != nullptr && pa < 0x10000000u;
}
bool guardedCopy(void* dst, const void* src, uint32_t n) { return sim::guardedCopy(dst, src, n); }

void spin(uint32_t nanoseconds) { sim::board().clock.advance(nanoseconds); }
void spinLoop(uint32_t passes, uint32_t coreHz) {
    constexpr uint64_t kCyclesPerPass = 4;  // subs + taken bne on the core
    auto& b = sim::board();
    // The loop takes its cycles at the clock the core really runs, whatever the caller
    // assumed: a wait sized for a slower clock is shorter on a faster one.
    uint64_t hz = coreHz;
    if (const auto* pmua = b.find<sim::Pmua>())
        if (uint64_t real = pmua->coreHz()) hz = real;
    if (passes == 0 || hz == 0) return;
    // The image spins the same loops at the same clock again and again: the last length is kept
    // (a 64-bit division is a library call on i386).
    static uint32_t lastPasses = 0;
    static uint64_t lastHz = 0, lastNs = 0;
    if (passes != lastPasses || hz != lastHz) {
        lastPasses = passes;
        lastHz = hz;
        lastNs = uint64_t(passes) * kCyclesPerPass * 1000000000ull / hz;
    }
    b.clock.advance(lastNs);
}

uint32_t executingAddress() { return sim::board().cpu.entryPa; }
void setStackPointer(uint32_t pa) { sim::board().cpu.sp = pa; }

}  // namespace hal
