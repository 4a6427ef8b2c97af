// SD host controllers: four slots in two controllers of two slots each. Slot 1 at physical
// 0xD4280000, slot 2 at 0xD4281000 (controller on source 39), slot 3 at 0xD427E000, slot 4
// at 0xD427F000 (controller on source 40); 256 bytes of registers per slot, in the layout
// of the SD Host Controller standard. Behind each slot is its card bus (sim/chips/sd_card.h,
// the machine's SdCards): cards the tests insert.
//
// Registers (every cell takes 8-, 16- and 32-bit accesses on its lanes, but the data port,
// which takes 32-bit reads only; an offset not listed is a guest error):
//   +0x00 SDMA address, +0x04 block size (bits 0-11) and block count (16-31), +0x08 argument:
//         stored. The block count counts down by one per block read while the transfer
//         mode's block-count enable is set.
//   +0x0C transfer mode (bits 0-15: 1 block-count enable, 2 auto CMD12, 4 read, 5 multiple
//         blocks; 0 DMA, not modelled: a guest error) and command (16-31: 0-1 response type
//         none/136/48/48 with busy, 3 CRC check, 4 index check, 5 data present, 8-13 index).
//         A write that reaches the command half issues the command on the card bus. Issuing
//         while the command line is busy, or a data or busy command while the data line is,
//         is a guest error (the driver must wait for present state bits 0 and 1), and so is
//         a write transfer (no card takes writes here) or a command with the SD clock
//         stopped (it never completes).
//   +0x10-0x1C response (read-only): a 48-bit response's 32-bit payload in +0x10; a 136-bit
//         one as the register's bits 127-8 in +0x10..+0x1C (the CRC byte dropped). Response
//         CRCs are not checked.
//   +0x20 buffer data port: a 32-bit read takes the next word of the block in the buffer; a
//         read while the buffer holds none is a guest error (returns 0); writes are guest
//         errors.
//   +0x24 present state (read-only): 0 command line busy, 1 data line busy, 2 data line
//         active, 9 read transfer active, 11 buffer read enable, 16 card inserted, 17 card
//         state stable, 18 card detect, 19 write protect pin (1: writable), 20-23 data line
//         levels, 24 command line level.
//   +0x28 host control: stored; bit 1 selects the 4-bit data bus, bit 8 is bus power
//         (turning it on powers the slot's cards up from scratch, off powers them down).
//   +0x2C clock control (bits 0-15): 0 internal clock enable, 1 internal clock stable (read-
//         only; set kStableNs after bit 0 goes to 1, cleared with it), 2 SD clock enable,
//         8-15 divider N: the SD clock is the 48 MHz base / 2N (N 0: the base). Time-out
//         control (16-19): the data time-out is 2^(13 + value) cycles of the 48 MHz time-out
//         clock. Software resets (24 all, 25 command line, 26 data line) act at once and read
//         back 0: reset all returns every register to its reset value and powers the cards
//         down; the command line reset drops a command in flight, command line busy and
//         command complete; the data line reset drops a transfer, the buffer, data line busy
//         and the transfer and buffer status bits.
//   +0x30 normal interrupt status (16 bits) and +0x32 error interrupt status (16 bits).
//         Normal bits: 0 command complete, 1 transfer complete (also when a busy response's
//         busy ends), 5 buffer read ready; error bits: 16 command time-out, 20 data
//         time-out, 21 data CRC, 24 auto CMD12 error. Bits are cleared by writing one. Two
//         bits are not events and a write does not clear them: bit 8, card interrupt,
//         follows the card's interrupt line for as long as the card asserts it
//         (assertCardInterrupt()), and bit 15, error interrupt, reads 1 while any error bit
//         is set. raise() sets event bits from the test side.
//   +0x34/+0x36 status enables: stored only. A standard host latches an event only while
//         its status enable is set; nothing in this system relies on that, so every event
//         latches (settled this way so that a test's event is never silently dropped).
//   +0x38 normal and +0x3A error interrupt signal enables (16 bits each): a status bit
//         interrupts only while its signal enable is set. Bit 15 of the normal signal
//         enable has no effect (errors signal through the error enables). Reset 0.
//   +0x3C auto CMD12 error status (bits 0-7, write one to clear: 1 the CMD12 not answered)
//         and host control 2 (16-31, stored).
//   +0x40 capabilities and +0x48 maximum current (read-only): 48 MHz base and time-out
//         clocks, 3.3 V, 512-byte blocks.
//   +0xFC slot interrupt status (16 bits, read-only, the same in both slots' blocks): bit 0
//         the controller's first slot signals an interrupt, bit 1 its second; +0xFE the
//         controller version (reads 0).
// Timing, on the SD clock: a command takes 48 bits out, then (with a response) 8 clocks and
//   the 48 or 136 response bits; a card that does not answer times out after 64 clocks. A
//   read's first block follows the response after the card's access time plus its 512 bytes
//   on the bus (4096 clocks on one data line, 1024 on four) and 16 CRC clocks; the next
//   block follows in the same way once the driver has emptied the buffer (the clock stops
//   while the buffer is full). A block sent while host and card use different bus widths
//   arrives with a bad CRC. Transfer complete follows the last word read (with auto CMD12,
//   after that command). A read the card refused (no block follows) ends in a data time-out.
// Clock: each slot is a clock domain of the PMUA (sim/models/pmua.h), its register
//   clockOffsetOf(slot) (0x54, 0x58, 0xE0, 0xE4; reset bits 0x3, enables 0x18): its
//   registers answer while bits 0 and 3 are set, and clearing bit 0 resets it.
// Counters: commands issued (with a bounded log of index, argument and whether the card
//   answered), command time-outs, data-port reads, blocks received.
// Interrupt lines: the controller's source is high while either of its slots signals.
// Reset: every register 0, no command or transfer, the cards' bus power off; the card's
//   interrupt line released.
// Left out: DMA, write transfers, block gap control, high-speed and UHS modes, response CRC.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/device.h"

namespace sim {

class Board;
class SdCards;

class Sdh : public Device {
public:
    static constexpr uint32_t kBlock = 0x04, kArgument = 0x08, kCommand = 0x0C, kResponse = 0x10, kBuffer = 0x20,
                              kPresentState = 0x24, kHostControl = 0x28, kClockControl = 0x2C, kIntStatus = 0x30,
                              kStatusEnable = 0x34, kSignalEnable = 0x38, kAutoCmd12 = 0x3C, kCapabilities = 0x40,
                              kMaxCurrent = 0x48, kSlotIntStatus = 0xFC;
    static constexpr uint32_t kCardInterrupt = 0x100, kCommandComplete = 0x1, kTransferComplete = 0x2,
                              kBufferReadReady = 0x20, kErrorInterrupt = 0x8000;
    static constexpr uint32_t kCommandTimeout = 0x1, kDataTimeout = 0x10, kDataCrc = 0x20, kAutoCmd12Error = 0x100;
    static constexpr uint64_t kBaseHz = 48000000;
    static constexpr uint64_t kStableNs = 20000;  // the internal clock's settling
    // slot: 1-4.
    explicit Sdh(unsigned slot);
    static uint32_t baseOf(unsigned slot);
    static unsigned sourceOf(unsigned slot) { return slot <= 2 ? 39 : 40; }
    static uint32_t clockOffsetOf(unsigned slot);
    static constexpr uint32_t kClockReset = 0x3, kClockEnable = 0x18;
    // Adds the four slots to the board, linked in their pairs, each gated by its clock
    // register in `pmua`, each with its card bus from the machine's SdCards (made when the
    // machine has none).
    static void addAll(Board& b, ClockController& pmua);

    void reset() override;
    // Test side: events of the slot (normal bits other than 8 and 15, error bits), and the
    // card's interrupt line.
    void raise(uint32_t normalBits, uint32_t errorBits = 0);
    void assertCardInterrupt(bool on);
    // The status as the host reads it, and whether the slot signals an interrupt.
    uint32_t status() const;
    bool requesting() const;
    uint32_t slotStatus() const;
    unsigned slot() const { return slot_; }
    uint64_t sdClockHz() const;  // 0 while the SD clock is stopped
    // Test side: an internal clock that never settles.
    bool setClockNeverStable(bool on);

    struct Command {
        uint8_t index;
        uint32_t arg;
        bool answered;
    };
    static constexpr size_t kCommandLogCap = 1u << 16;
    const std::vector<Command>& commandLog() const { return log_; }
    void clearCommandLog() { log_.clear(); }
    struct Counters {
        uint64_t commands = 0, timeouts = 0, dataPortReads = 0, blocks = 0;
    } counters;

protected:
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, uint32_t value, unsigned size) override;

private:
    void updateIrq();
    void setStatus(uint32_t normal, uint32_t error = 0);
    void issue();
    void commandDoneEvent();
    void scheduleBlock();
    void blockArrives();
    void transferEnd();
    void dataTimeout();
    uint32_t dataPort();
    uint32_t presentState() const;
    uint32_t clockControl() const;
    void writeClock(uint32_t lane, uint32_t value);
    void resetCommandLine();
    void resetDataLine();
    void resetAll();
    void setPower(bool on);
    uint64_t bitsNs(uint64_t bits) const;
    void cancel(uint64_t& event);
    uint64_t schedule(uint64_t at, void (Sdh::*what)());

    unsigned slot_;
    Sdh* partner_ = nullptr;
    SdCards* cards_ = nullptr;
    bool card_ = false;  // the card asserts its interrupt
    bool cmdBusy_ = false, datBusy_ = false, readActive_ = false, bufferFull_ = false;
    bool multi_ = false, autoCmd12_ = false, countEnable_ = false;
    bool powered_ = false, neverStable_ = false;
    uint32_t blocksLeft_ = 0;
    uint64_t stableAt_ = 0;
    uint64_t cmdEvent_ = 0, dataEvent_ = 0;
    uint32_t buffer_[128] = {};
    unsigned bufferPos_ = 0;
    // The command in flight, completed by cmdEvent_.
    struct Pending {
        uint8_t index;
        bool answered, longResponse, data, read;
        uint32_t type;
        uint32_t r[4];
    } pending_{};
    std::vector<Command> log_;
};

}  // namespace sim
