// Fast Ethernet controller (the MFU port; physical 0xC0800000, a window of 0x800 bytes) with
// its management interface to the PHY (sim/chips/eth_phy.h) and the descriptor DMA of its
// transmit and receive rings in DRAM.
//
// Registers (32-bit accesses only; any other size, and an offset outside 0x000, 0x010 and
// 0x400-0x4E4, is a guest error):
//   0x000 PHY addresses: 5 bits per port, port p in bits 5p to 5p+4; stored only (reset
//         0x820: ports 0, 1, 2 at addresses 0, 1, 2). The management interface takes the
//         address from each command, not from here.
//   0x010 SMI, the management interface: a write starts one management frame: bits 0-15
//         data, 16-20 PHY address, 21-25 PHY register, bit 26 read (0 = write). A frame
//         lasts kSmiFrameNs (64 bits at 2.5 MHz); the PHY is read or written at its end (a
//         scheduled event). Reads show bit 28 busy while the frame runs and, whatever the
//         time, for the first busyReads reads after the command (default 1: the interface
//         answers a poll right behind the command busy); once busy reads 0, a read frame
//         shows bit 27 read-valid with the data in bits 0-15 (until the next command). An
//         address with no PHY answers all ones (the idle bus), valid. A command written while
//         busy is a guest error and is dropped.
//   0x400 port configuration: bit 0 port enable (frames are received only while it is set);
//         other bits stored. 0x408 its extension, 0x440 the DMA configuration, 0x454, and
//         every other register of 0x400-0x4E4 the model does not name: stored only.
//   0x448 DMA command: writing bit 15 or 31 aborts receive and transmit: a frame on its way
//         out is cut (not sent), both engines stop, and bits 15 and 31 read back set for
//         kAbortNs (the DMA going idle), then 0. Writing bit 7 enables receive DMA (bit 7
//         reads 1 while it runs; only an abort stops it). Writing bit 23 starts transmission
//         (bit 23 reads 1 while the transmitter walks the ring). Other bits stored.
//   0x450 interrupt cause: bit 0 a frame was received, bit 8 a frame was sent (decisions of
//         this model); a write clears every bit written 0 (the driver acknowledges with the
//         complement of what it read).
//   0x458 interrupt mask. 0x480 first receive descriptor, 0x4A0 current receive descriptor,
//         0x4E4 current transmit descriptor (physical addresses): stored, and the engines
//         move the current pointers on.
// Descriptors (16 bytes at 16-byte aligned physical addresses in DRAM; fields little-endian):
//   +0 command/status, bit 31 owned by the DMA; +4 (receive) byte count received; +6 byte
//   count to send (transmit) or buffer size (receive); +8 buffer address; +12 next descriptor.
// Transmit: the transmitter, once started, takes the descriptor at 0x4E4 while the DMA owns
//   it: it reads the byte count and the bytes at that moment (into its FIFO), the frame then
//   takes its time on the wire (kByteNs per byte with the FCS, preamble and gap), and at its
//   end the frame counts as sent (sent(), for tests), the descriptor is handed back (bit 31
//   cleared), 0x4E4 moves to the next descriptor and cause bit 8 sets; then the next one.
//   A descriptor not owned by the DMA stops the transmitter.
// Receive (test side: queueFrame()): a frame arrives after its wire time, behind the frames
//   queued before it. With the port enabled, receive DMA on and the descriptor at 0x4A0
//   owned by the DMA, the controller writes 2 bytes of padding, the frame and its 4-byte FCS
//   (CRC-32) into the buffer, sets the received count to the frame's length + 6, hands the
//   descriptor back with bits 17 and 16 (first, last) set, moves 0x4A0 to the next and sets
//   cause bit 0. Otherwise the frame is dropped (counted): no descriptor free, a buffer
//   smaller than length + 6, receive off, the port disabled or its clock off.
// A descriptor or buffer outside DRAM is a guest error (the engine stops).
// Knobs: smiStuckBusy (the management interface hangs: busy reads 1 from now on and no frame
//   finishes), abortStuck (an abort never reaches idle), busyReads.
// Clock: the unit is a clock domain of the PMUA (kClockLine: +0xFC, bit 0 releases its
//   reset, bit 3 clocks it); a register access without both is a guest error; the clock
//   stopping stops both engines; its reset returns it to its reset values.
// Interrupt line: source 22, high while cause AND mask is not 0.
// Reset: registers 0 (0x000 0x820), both engines idle, nothing queued.
// Left out: address filtering and the MAC address, statistics counters, frames spanning
//   descriptors, priority queues, link and auto-negotiation events.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/device.h"

namespace sim {

class EthPhy;

class Mfu : public Device {
public:
    static constexpr uint32_t kBase = 0xC0800000;
    static constexpr unsigned kIrqSource = 22;
    static constexpr ClockLine kClockLine{0xFC, 0x09, 0x09, 0x01};
    static constexpr uint64_t kSmiFrameNs = 25600;
    static constexpr uint64_t kAbortNs = 3000;
    static constexpr uint64_t kByteNs = 80;           // 100 Mb/s
    static constexpr uint32_t kWireOverheadBytes = 24;  // FCS, preamble and inter-frame gap
    enum : uint32_t {
        PHY_ADDR = 0x000, SMI = 0x010, PCR = 0x400, PCXR = 0x408, SDCR = 0x440, SDCMD = 0x448,
        CAUSE = 0x450, CAUSE_CLEAR = 0x454, MASK = 0x458, FRXD = 0x480, CRXD = 0x4A0, CTXD = 0x4E4,
    };
    static constexpr uint32_t SMI_BUSY = 1u << 28, SMI_VALID = 1u << 27, SMI_READ = 1u << 26;
    static constexpr uint32_t CMD_ABORT = 0x80008000u, CMD_RX = 0x80, CMD_TX = 0x800000;
    static constexpr uint32_t CAUSE_RX = 0x1, CAUSE_TX = 0x100;
    static constexpr uint32_t DESC_OWN = 0x80000000u, DESC_FIRST = 1u << 17, DESC_LAST = 1u << 16;

    Mfu();
    ~Mfu() override;
    void reset() override;
    void attachPhy(EthPhy* phy) { phy_ = phy; }

    // Test side.
    void queueFrame(std::vector<uint8_t> frame);
    const std::deque<std::vector<uint8_t>>& sent() const { return sent_; }  // the last kSentCap
    static constexpr size_t kSentCap = 256;
    bool transmitting() const { return txActive_; }
    bool receiving() const { return rxOn_; }
    bool smiStuckBusy = false;
    bool abortStuck = false;
    uint32_t busyReads = 1;
    // When everything queued has arrived (now, when nothing is queued).
    uint64_t lastArrivalNs() const;
    bool line() const { return (regs_[CAUSE / 4] & regs_[MASK / 4]) != 0; }

    struct Counters {
        uint64_t smiFrames = 0, smiReads = 0, txFrames = 0, txCut = 0, rxDelivered = 0, rxDropped = 0,
                 rxNoDescriptor = 0, rxTooLong = 0, aborts = 0;
    } counters;

    static uint32_t crc32(const uint8_t* p, size_t n);

protected:
    uint32_t onRead(const Access& a) override;
    void onWrite(const Access& a) override;
    void functionClockChanged(bool running) override;

private:
    struct Smi {
        bool busy = false;
        bool read = false;
        bool valid = false;
        uint16_t data = 0;
        uint32_t busyPollsLeft = 0;
        uint64_t event = 0;
    } smi_;
    void smiCommand(uint32_t v, uint32_t old);
    void smiDone(uint32_t command);
    uint32_t smiValue();

    void abort();
    bool aborting() const;
    uint64_t abortUntil_ = 0;

    uint8_t* descriptor(uint32_t pa, const char* what);
    void txNext();
    void txDone(uint32_t desc, std::vector<uint8_t> frame);
    bool txActive_ = false;
    uint64_t txEvent_ = 0;
    std::deque<std::vector<uint8_t>> sent_;

    struct Arrival {
        uint64_t ns;
        std::vector<uint8_t> frame;
    };
    void scheduleArrival();
    void arrive();
    std::deque<Arrival> rxQueue_;
    uint64_t rxEvent_ = 0;
    bool rxOn_ = false;

    void cancelEvents();
    void updateIrq();
    EthPhy* phy_ = nullptr;
};

}  // namespace sim
