// Data-flash controller (DFC, the SoC's NAND controller; physical 0xD4283000, 0x80 bytes),
// with one NAND chip (sim/chips/nand_chip.h) on chip select 0.
//
// Registers (32-bit accesses only; any other size is a guest error):
//   0x00 NDCR control. Bits 0-11 event masks (1 = masked), 12 arbiter, 14 64 pages per
//        block, 15 row address start, 16-18 READ ID byte count, 23 ncsx, 24 2 KB pages,
//        26 16-bit chip bus, 27 16-bit controller bus, 28 run, 29 DMA, 30 ECC, 31 spare.
//        Writing 1 to the run bit while idle (no command executing and no command word taken)
//        raises the command request 0x001 in NDSR; writing 0 to it while a command is under
//        way aborts it (the chip's own operation, already handed over, stands). The run bit
//        clears itself when an operation completes. The geometry, ID count, bus width, DMA,
//        ECC and spare bits are sampled when a command executes (at its third word).
//   0x04, 0x0C timing registers 0 and 1: plain storage, left by the loader (harness/loader_nand.h).
//   0x14 NDSR status: events 0x001 command request, 0x002 read data, 0x004 write data,
//        0x010 uncorrectable ECC error, 0x040 bad block (program or erase failed) and 0x100
//        command done on chip select 0, 0x800 ready. Reading has no side effect (it samples
//        the chip's ready line, counted as a poll); writing one clears a bit. The events of an
//        operation handed to the chip set when the chip's ready line goes high, at the end of
//        its busy time on the virtual clock (a scheduled event), polled or not.
//   0x40 NDDB data: a read pops four bytes of the read FIFO (little-endian); a read with the
//        FIFO empty returns 0 and is counted, not an error (the driver drains READ ID up to a
//        page length). A write feeds the bytes of a waiting program.
//   0x48 NDCB0 command buffer: takes the three command words one after another and executes
//        the command after the third. 0x4C and 0x50 are not written by a driver (a guest
//        error here); 0x54 (fourth word) is plain storage.
//   Every other offset is a guest error.
// Command words: w0 bits 0-7 first command byte, 8-15 second, 16-18 address cycles, 19 two
// command bytes, 21-23 type (0 read, 1 program, 2 erase, 3 READ ID, 4 read status, 5 command
// only / reset), 24 chip select 1, 25 automatic status read; w1 address cycles 1-4; w2 bits
// 0-7 the fifth cycle, 8-15 page count - 1. Address decode follows the chip: 2 KB pages take
// two column bytes and the row from cycle 3 on (w1 >> 16, the fifth cycle above it), 512-byte
// pages one column byte and the row from cycle 2 (w1 >> 8); an erase takes three row bytes.
// Operations:
//   read: the chip's page, data then the spare bytes the pattern passes (with ECC 40 of 64 on
//     2 KB pages, 8 of 16 on 512-byte pages; without ECC all; none without the spare bit);
//     when the chip is ready 0x002 sets, with 0x010 in the same update when ECC is on and the
//     page's code does not match (blank or broken code, or an injected error); 0x100 when the
//     FIFO has been drained.
//   program: 0x004 at once; when all bytes of the pattern are in, the chip programs them
//     (as AND) with the controller's code when ECC is on; when the chip is ready 0x100|0x800,
//     with 0x040 in the same update when it failed and the status read was asked for.
//   erase: the block to 0xFF; completion as for a program.
//   READ ID: the first n ID bytes (n from NDCR bits 16-18) into the FIFO, 0x002.
//   read status: the chip's status byte and seven 0 bytes, 0x002.
//   reset (0xFF): the chip resets; 0x100|0x800 when it is ready. Lock (0x2A) and 0x34
//     complete at once with 0x100|0x800.
// DMA (NDCR bit 29 set at the moment it matters): the controller asserts its command request
// line (DMA request line 99, sim/models/dma.h) while it waits for command words, and its data
// request line (97) while a read's data wait in the FIFO or a program waits for data; the DMA
// controller then moves the words through 0x48 and 0x40 as the processor would. The data phase
// of a DMA transfer lasts whole 32-byte bursts: after the page and the spare bytes the pattern
// passes, a read sends 0xFF padding and a program takes padding (dropped) up to the next
// multiple of 32 bytes. While the DMA bit is set the controller samples the chip's ready line
// itself, every kReadyPollNs, since no processor polls the status meanwhile.
// Guest errors, each of which leaves the command hanging (no event, so the driver's wait times
// out until it stops the controller): a command word or data word the controller is not
// waiting for, command bytes or address cycles other than the chip's, a controller geometry
// (page size, pages per block, bus widths) other than the chip's for a page operation, a row
// beyond the chip (never an alias), a column other than 0, an erase row inside a block, a page
// count above 1, chip select 1 (no chip there), a page operation with no chip attached.
// Clock: the unit is a clock domain of the PMUA (kClockLine, sim/device.h): it works only
// while its clock/reset register (+0x60) has all of 0x19B set (reset released and clocks
// on); an access at any other time is a guest error (reads 0). The unit's reset does not
// clear its registers: the driver captures the loader's timing settings after its own reset
// phase, which relies on that (settled this way).
// Interrupt line: source 45 (NAND), high while an NDSR event bit 0-11 is set whose mask bit is
// clear.
// Reset: registers 0, idle, empty FIFO.
// Left out: chip select 1, the bad-block and page-count registers, multi-page commands, the
// length-override commands (SET FEATURE and the unique-ID reads: their command bytes are
// refused as any other unknown command).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/device.h"

namespace sim {

class Dma;
class NandChip;

class Dfc : public Device {
public:
    static constexpr uint32_t kBase = 0xD4283000;
    static constexpr uint32_t kSize = 0x80;
    static constexpr unsigned kIrqSource = 45;
    static constexpr uint32_t kClockOffset = 0x60;  // in the PMUA
    static constexpr uint32_t kClockBits = 0x19B;
    static constexpr ClockLine kClockLine = {kClockOffset, kClockBits, kClockBits, 0x103};
    enum : uint32_t { NDCR = 0x00, NDTR0 = 0x04, NDTR1 = 0x0C, NDSR = 0x14, NDDB = 0x40, NDCB0 = 0x48, NDCB1 = 0x4C,
                      NDCB2 = 0x50, NDCB3 = 0x54 };
    enum : uint32_t { RUN = 1u << 28, DMA_EN = 1u << 29 };
    static constexpr uint64_t kReadyPollNs = 1000;

    Dfc();
    void reset() override;
    void domainReset() override {}  // the registers stay (see Clock above)
    void attachChip(NandChip* chip);  // not owned; nullptr: no chip on the bus. Gives the chip the board's clock.
    NandChip* chip() const { return chip_; }

    // Test side.
    struct Counters {
        uint64_t commands[8] = {};  // by command type
        uint64_t dataReads = 0, dataWrites = 0, emptyReads = 0, statusPolls = 0, aborts = 0, refused = 0;
        uint64_t uncorrectable = 0;  // reads that raised 0x010
    } counters;
    uint64_t commandsTotal() const;
    void clearModelCounters() { counters = Counters{}; }
    struct Command {
        uint32_t w0, w1, w2;
        uint32_t ndcr;  // the control register as sampled
    };
    const Command& lastCommand() const { return last_; }
    bool idle() const { return state_ == State::Idle; }
    // The controller's whole state (registers, the command under way, the FIFO, the counters),
    // for the loader stand-in, which puts back what a provisioning it ran before left on a
    // controller in the same state (harness/loader_nand.h). Only with no event of its own
    // pending (the DMA mode's sampling of the ready line).
    struct Snapshot {
        std::vector<uint32_t> regs;
        int state = 0;
        uint32_t words[3] = {};
        unsigned wordCount = 0;
        Command last = {};
        std::vector<uint8_t> fifo;
        size_t fifoPos = 0;
        std::vector<uint8_t> program;
        uint32_t programBytes = 0, programRow = 0;
        bool programEcc = false, autoStatus = false;
        uint32_t pendingEvents = 0;
        bool readPending = false, dataRequest = false, commandRequest = false;
        uint64_t busySeq = 0;
        Counters counters;
        bool operator==(const Snapshot& o) const;
    };
    bool snapshotPossible() const { return readyEvent_ == 0; }
    Snapshot snapshot() const;
    void restore(const Snapshot& s);

protected:
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, uint32_t value, unsigned size) override;

private:
    uint32_t readRegister(uint32_t off, unsigned size);
    void writeRegister(uint32_t off, uint32_t value, unsigned size);
    enum class State { Idle, Armed, ReadData, WriteData, Busy, Stalled };
    void execute();
    void refuse(const std::string& why);
    void finish(uint32_t events);
    void waitForChip();  // the operation handed to the chip: completes when its ready line goes high
    void chipReady();
    void updateIrq();
    bool decodeRow(uint32_t w1, uint32_t w2, unsigned cycles, uint32_t& row);
    bool geometryMatches(const char* what);
    uint32_t transferSpare() const;
    bool dmaMode() const { return regs_[NDCR / 4] & DMA_EN; }
    size_t dataPhaseBytes(size_t bytes) const { return dmaMode() ? (bytes + 31) / 32 * 32 : bytes; }
    void updateDmaRequests();
    void watchReady();

    NandChip* chip_ = nullptr;
    State state_ = State::Idle;
    uint32_t words_[3] = {};
    unsigned wordCount_ = 0;
    Command last_ = {};
    std::vector<uint8_t> fifo_;
    size_t fifoPos_ = 0;
    std::vector<uint8_t> program_;
    uint32_t programBytes_ = 0, programRow_ = 0;
    bool programEcc_ = false, autoStatus_ = false;
    uint32_t pendingEvents_ = 0;  // events of the operation the chip is busy with
    bool readPending_ = false;    // a read whose data wait for the chip's ready line
    Dma* dma_ = nullptr;
    bool dmaLooked_ = false;
    bool dataRequest_ = false, commandRequest_ = false;
    uint64_t readyEvent_ = 0;     // the controller's own sampling of the ready line (DMA)
    uint64_t busySeq_ = 0;        // the operation a scheduled ready belongs to
};

}  // namespace sim
