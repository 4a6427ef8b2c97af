// Target backend of the HAL: ARMv5TE, inline volatile accesses and inline assembly.
#pragma once
#include <cstdint>

namespace hal {
// The address goes through a register first: constant low addresses (the boot-arguments
// page at physical 0 with the MMU off) are real memory here, not null pointers.
template <class T>
inline volatile T* at(addr_t a) {
    asm("" : "+r"(a));
    return reinterpret_cast<volatile T*>(a);
}
inline uint32_t read32(addr_t a) { return *at<uint32_t>(a); }
inline uint16_t read16(addr_t a) { return *at<uint16_t>(a); }
inline uint8_t read8(addr_t a) { return *at<uint8_t>(a); }
inline void write32(addr_t a, uint32_t v) { *at<uint32_t>(a) = v; }
inline void write16(addr_t a, uint16_t v) { *at<uint16_t>(a) = v; }
inline void write8(addr_t a, uint8_t v) { *at<uint8_t>(a) = v; }

template <unsigned op1, unsigned crn, unsigned crm, unsigned op2>
inline uint32_t cp15Read() {
    uint32_t v;
    asm volatile("mrc p15, %c1, %0, c%c2, c%c3, %c4"
                 : "=r"(v) : "i"(op1), "i"(crn), "i"(crm), "i"(op2) : "memory");
    return v;
}
template <unsigned op1, unsigned crn, unsigned crm, unsigned op2>
inline void cp15Write(uint32_t v) {
    asm volatile("mcr p15, %c1, %0, c%c2, c%c3, %c4"
                 :: "r"(v), "i"(op1), "i"(crn), "i"(crm), "i"(op2) : "memory");
}
template <unsigned op1, unsigned crn, unsigned crm, unsigned op2>
inline uint32_t cp14Read() {
    uint32_t v;
    asm volatile("mrc p14, %c1, %0, c%c2, c%c3, %c4"
                 : "=r"(v) : "i"(op1), "i"(crn), "i"(crm), "i"(op2) : "memory");
    return v;
}
template <unsigned op1, unsigned crn, unsigned crm, unsigned op2>
inline void cp14Write(uint32_t v) {
    asm volatile("mcr p14, %c1, %0, c%c2, c%c3, %c4"
                 :: "r"(v), "i"(op1), "i"(crn), "i"(crm), "i"(op2) : "memory");
}

// XScale-style wait for a coprocessor change: read CP15 c2, use the value, branch to next.
inline void cpWait() {
    uint32_t t;
    asm volatile("mrc p15, 0, %0, c2, c0, 0\n\tmov %0, %0\n\tsub pc, pc, #4" : "=r"(t) :: "memory");
}

inline uint32_t readCpsr() {
    uint32_t v;
    asm volatile("mrs %0, cpsr" : "=r"(v) :: "memory");
    return v;
}
inline void writeCpsrControl(uint32_t v) { asm volatile("msr cpsr_c, %0" :: "r"(v) : "memory"); }

inline void waitForInterrupt() {
    asm volatile("mcr p15, 0, %0, c7, c0, 4" :: "r"(0) : "memory");
}
inline uint32_t countLeadingZeros(uint32_t x) {
    uint32_t r;
    asm("clz %0, %1" : "=r"(r) : "r"(x));
    return r;
}

// iWMMXt moves, encoded as the generic coprocessor transfers they are (TMRC/TMCR are
// MRC/MCR on coprocessor 1, TMRRC/TMCRR are MRRC/MCRR on coprocessor 0).
template <unsigned n>
inline uint32_t wmmxReadControl() {
    uint32_t v;
    asm volatile("mrc p1, 0, %0, c%c1, c0, 0" : "=r"(v) : "i"(n) : "memory");
    return v;
}
template <unsigned n>
inline void wmmxWriteControl(uint32_t v) {
    asm volatile("mcr p1, 0, %0, c%c1, c0, 0" :: "r"(v), "i"(n) : "memory");
}
template <unsigned n>
inline uint64_t wmmxReadData() {
    uint32_t lo, hi;
    asm volatile("mrrc p0, 0, %0, %1, c%c2" : "=r"(lo), "=r"(hi) : "i"(n) : "memory");
    return (static_cast<uint64_t>(hi) << 32) | lo;
}
template <unsigned n>
inline void wmmxWriteData(uint64_t v) {
    asm volatile("mcrr p0, 0, %0, %1, c%c2"
                 :: "r"(static_cast<uint32_t>(v)), "r"(static_cast<uint32_t>(v >> 32)), "i"(n) : "memory");
}

[[noreturn]] inline void halt(const char* /*why*/) {
    for (;;) asm volatile("" ::: "memory");
}
inline void debugBreak() { asm volatile("bkpt #0"); }
// Spin loops run for real on the board; the host twin advances virtual time instead.
inline void spin(uint32_t /*nanoseconds*/) {}
// A countdown of `passes` passes: exactly two instructions a pass (a decrement that sets the
// flags and a taken branch), whatever the optimiser does around it.
inline void spinLoop(uint32_t passes, uint32_t /*coreHz*/) {
    if (passes == 0) return;
    asm volatile("1:\n\tsubs %0, %0, #1\n\tbne 1b" : "+r"(passes) : : "cc");
}

// Address classes: on the board the kernel's addresses have bit 31 set and DRAM is the
// first row of the address table (cached 0x80000000, uncached 0xA0000000, 439 MB).
inline bool isKernelAddress(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 0x80000000u) != 0; }
inline bool liesInDram(addr_t va) {
    return (va >= 0x80000000u && va < 0x9B700000u) || (va >= 0xA0000000u && va < 0xBB700000u);
}
}  // namespace hal

// Guarded copies of a caller's buffer (the kernel's guarded scopes): false when the
// buffer faults. The kernel provides it (CeSafeCopyMemory).
extern "C" int CeSafeCopyMemory(void* dst, const void* src, uint32_t n);
namespace hal {
inline bool guardedCopy(void* dst, const void* src, uint32_t n) { return CeSafeCopyMemory(dst, src, n) != 0; }
}  // namespace hal
