// DMA controller (physical 0xD4000000, registers in an 8 KB window): 32 channels that move
// data descriptor by descriptor between memory and peripheral registers, with flow control
// from the peripherals' request lines, and the channel status that the interrupt handler reads.
//
// Registers and the rules this model follows (32-bit accesses only; other offsets are guest
// errors):
//   0x000 + 4c  DCSR[c], control and status of channel c:
//               bit 31 RUN: writing 1 starts the channel (from the descriptor at DDADR[c],
//               or, with bit 30 NODESCFETCH set, from DSADR/DTADR/DCMD as they stand);
//               writing 0 stops it where it is (the burst under way is not split). It reads 1
//               while the channel runs.
//               bit 29 STOPIRQEN: the channel's stop raises its interrupt.
//               bit 23 the channel's interrupt request: set by the hardware when the channel
//               raises its interrupt (a descriptor ending with ENDIRQEN, starting with
//               STARTIRQEN, a stop with STOPIRQEN, a bus error; complete() on the test side),
//               cleared by writing the register with bit 23 clear, never set by software;
//               bits 4..0 the channel's events: 0 bus error, 1 start (a descriptor was
//               fetched), 2 end (a descriptor's length ran out), 3 stopped, 4 request after
//               stop; set by the channel, write one to clear; a start (RUN written 1) clears
//               the stopped bit. Every other bit read/write storage.
//   0x0F0       DINT (read-only): bit c is DCSR[c] bit 23.
//   0x100 + 4n  DRCMR[n] for request lines 0-63, 0x1100 + 4(n - 64) for lines 64-99: bit 7
//               MAPVLD, bits 4-0 the channel the line's requests go to; the data-flash
//               controller's data line is 97, its command line 99.
//   0x200 + 16c DDADR, DSADR, DTADR, DCMD of channel c: the descriptor being executed. DDADR
//               is the next descriptor's address (bit 0 STOP: this one is the last); DSADR and
//               DTADR move on as bytes move (by DCMD's increment bits); DCMD bits 31
//               INCSRCADDR, 30 INCTRGADDR, 29 FLOWSRC (wait for the source's request), 28
//               FLOWTRG (wait for the target's), 22 STARTIRQEN, 21 ENDIRQEN, 17-16 burst size
//               (1: 8, 2: 16, 3: 32 bytes), 15-14 width, 12-0 the bytes left, counting down.
// Descriptors in memory: 16 bytes at a 16-byte aligned physical address, in the order of the
// four registers. A running channel fetches one, moves its bytes in bursts of 32-bit words
// and, unless its DDADR has the STOP bit, fetches the next; after the last it stops.
// Flow control: a channel whose DCMD has FLOWSRC or FLOWTRG moves a burst only while the
// request line mapped to it (DRCMR) is asserted; peripherals drive their lines through
// setRequest(). Without either bit the channel runs from memory to memory at once.
// Bus side: the channel reads and writes DRAM, SRAM and device registers by physical
// address, as a bus master: not through the CPU's path (no access cost to the CPU, no poll
// guard), but it takes time: kWordNs per word moved and per descriptor word fetched, a burst
// moving at the end of its time. An address nothing answers is a bus error: the channel
// stops with event bit 0 and raises its interrupt.
// Interrupt line: source 47 (the application processor's DMA), high while DINT is not 0.
// Reset: every register 0, no channel running, every request line low.
// Left out: the alignment and priority registers, byte and half-word widths (every move is a
// 32-bit word), the end-of-receive and request-after-stop functions, descriptor branching.
#pragma once
#include <cstdint>

#include "sim/device.h"

namespace sim {

class Dma : public Device {
public:
    static constexpr uint32_t kBase = 0xD4000000;
    static constexpr unsigned kIrqSource = 47;
    static constexpr unsigned kChannels = 32;
    static constexpr unsigned kRequestLines = 100;
    static constexpr uint32_t kDint = 0xF0;
    static constexpr uint32_t kWordNs = 20;
    // DCSR
    static constexpr uint32_t RUN = 1u << 31, NODESCFETCH = 1u << 30, STOPIRQEN = 1u << 29;
    static constexpr uint32_t kInterrupt = 1u << 23;
    static constexpr uint32_t kEventBits = 0x1F;
    static constexpr uint32_t BUSERRINTR = 0x1, STARTINTR = 0x2, ENDINTR = 0x4, STOPINTR = 0x8;
    static constexpr uint32_t kEndInterrupt = ENDINTR;
    // DDADR, DCMD, DRCMR
    static constexpr uint32_t DDADR_STOP = 0x1;
    static constexpr uint32_t INCSRCADDR = 1u << 31, INCTRGADDR = 1u << 30, FLOWSRC = 1u << 29, FLOWTRG = 1u << 28;
    static constexpr uint32_t STARTIRQEN = 1u << 22, ENDIRQEN = 1u << 21;
    static constexpr uint32_t kLenMask = 0x1FFF;
    static constexpr uint32_t MAPVLD = 0x80;
    static constexpr unsigned kNandDataLine = 97, kNandCommandLine = 99;
    static constexpr uint32_t ddadr(unsigned c) { return 0x200 + 16 * c; }
    static constexpr uint32_t drcmr(unsigned line) { return line < 64 ? 0x100 + 4 * line : 0x1100 + 4 * (line - 64); }

    Dma();
    void reset() override;

    // Peripheral side: a request line's level.
    void setRequest(unsigned line, bool level);
    bool request(unsigned line) const { return line < kRequestLines && request_[line]; }

    // Test side: channel c raises its interrupt with these event bits.
    void complete(unsigned channel, uint32_t events = kEndInterrupt);
    uint32_t dint() const;
    uint32_t dcsr(unsigned channel) const { return regs_[channel]; }
    bool running(unsigned channel) const { return ch_[channel].running; }
    struct Counters {
        uint64_t descriptors = 0, bursts = 0, wordsMoved = 0, busErrors = 0;
    } counters;

protected:
    uint32_t onRead(const Access& a) override;
    void onWrite(const Access& a) override;

private:
    struct Channel {
        bool running = false;
        uint64_t event = 0;  // the pending burst's clock event, 0 for none
    };
    uint32_t& reg(uint32_t off) { return regs_[index(off)]; }
    static unsigned index(uint32_t off);
    void start(unsigned c);
    void stop(unsigned c, uint32_t events);
    bool fetch(unsigned c);
    void kick(unsigned c);
    void burst(unsigned c);
    bool ready(unsigned c) const;
    int lineOf(unsigned c) const;
    void raise(unsigned c, uint32_t events, bool interrupt);
    bool busRead32(uint32_t pa, uint32_t& v);
    bool busWrite32(uint32_t pa, uint32_t v);
    void updateIrq();

    Channel ch_[kChannels];
    bool request_[kRequestLines] = {};
};

}  // namespace sim
