// Host backend of the HAL: every operation is a call into the simulated board, which
// decodes virtual address -> address-table row -> physical address -> the device model
// that owns it, and keeps the CPU state (CP15, CP14, CPSR, iWMMXt) in its CPU model.
#pragma once
#include <cstdint>

namespace hal {
uint32_t read32(addr_t a);
uint16_t read16(addr_t a);
uint8_t read8(addr_t a);
void write32(addr_t a, uint32_t v);
void write16(addr_t a, uint16_t v);
void write8(addr_t a, uint8_t v);

uint32_t cpRead(unsigned cp, Cp r);
void cpWrite(unsigned cp, Cp r, uint32_t v);
template <unsigned op1, unsigned crn, unsigned crm, unsigned op2>
inline uint32_t cp15Read() { return cpRead(15, Cp{op1, crn, crm, op2}); }
template <unsigned op1, unsigned crn, unsigned crm, unsigned op2>
inline void cp15Write(uint32_t v) { cpWrite(15, Cp{op1, crn, crm, op2}, v); }
template <unsigned op1, unsigned crn, unsigned crm, unsigned op2>
inline uint32_t cp14Read() { return cpRead(14, Cp{op1, crn, crm, op2}); }
template <unsigned op1, unsigned crn, unsigned crm, unsigned op2>
inline void cp14Write(uint32_t v) { cpWrite(14, Cp{op1, crn, crm, op2}, v); }
void cpWait();

uint32_t readCpsr();
void writeCpsrControl(uint32_t v);
void waitForInterrupt();
uint32_t countLeadingZeros(uint32_t x);

uint32_t wmmxReadControlN(unsigned n);
void wmmxWriteControlN(unsigned n, uint32_t v);
uint64_t wmmxReadDataN(unsigned n);
void wmmxWriteDataN(unsigned n, uint64_t v);
template <unsigned n> inline uint32_t wmmxReadControl() { return wmmxReadControlN(n); }
template <unsigned n> inline void wmmxWriteControl(uint32_t v) { wmmxWriteControlN(n, v); }
template <unsigned n> inline uint64_t wmmxReadData() { return wmmxReadDataN(n); }
template <unsigned n> inline void wmmxWriteData(uint64_t v) { wmmxWriteDataN(n, v); }

[[noreturn]] void halt(const char* why);
void debugBreak();

bool isKernelAddress(const void* p);
bool liesInDram(addr_t va);
bool guardedCopy(void* dst, const void* src, uint32_t n);

// Host twins of spin loops: advance virtual time by the loop's nominal length.
void spin(uint32_t nanoseconds);
// The countdown loop of `passes` passes (two instructions, about four core cycles a pass) on
// a core running at coreHz: virtual time advances by its length.
void spinLoop(uint32_t passes, uint32_t coreHz);

// Start-up twin only: what the reset code does with registers the C++ twin cannot touch.
uint32_t executingAddress();      // physical address the loader entered the image at
void setStackPointer(uint32_t pa);

// Suspend and resume twins only: the banked registers of the core's current mode, as the
// save path's assembly moves them after each mode switch: r8-r12 (FIQ mode's own), sp, lr
// and the SPSR.
enum class Banked : unsigned { R8 = 8, R9, R10, R11, R12, Sp = 13, Lr = 14, Spsr = 16 };
uint32_t readBanked(Banked r);
void writeBanked(Banked r, uint32_t v);
}  // namespace hal
