// I2C unit of the SoC as a bus master (two instances: the general unit at physical
// 0xD4011000, interrupt source 7, and the power unit at 0xD4025000, source 58), driving an
// I2cBus (sim/i2c.h) from its registers.
//
// Registers (a register table: 32-bit accesses only; other sizes, offsets not listed, writes
// to the read-only monitor and ones written to reserved bits are guest errors):
//   0x00 IBMR bus monitor (read-only): bit 0 the data line, bit 1 the clock line (3 when idle,
//        the data bit 0 while a device holds the data line low).
//   0x08 IDBR data buffer (8 bits): the address byte or data byte to send, the byte received.
//   0x10 ICR control (16 bits): 0 START, 1 STOP, 2 ACKNAK (send NAK after the next received
//        byte), 3 TB transfer byte, 4 MA master abort, 5 SCLE clock enable, 6 IUE unit enable,
//        7 GCD, 8-13 interrupt enables (ITE, IRF, BED, SSD, ALD, SAD), 14 UR unit reset,
//        15 FM fast mode (400 kHz instead of 100 kHz, see the bus timing below).
//   0x18 ISR status (12 bits): 0 RWM (master-receive mode), 1 ACKNAK (the last acknowledge,
//        received or sent; live, read-only), 2 UB unit busy, 3 IBB bus busy, 4 SSD, 5 ALD
//        arbitration lost, 6 ITE transmit empty, 7 IRF receive full, 8 GCAD, 9 SAD, 10 BED bus
//        error, 11 EBB early bus busy. Bits 4-10 are sticky and cleared by writing one; the
//        others ignore writes.
//   0x20 ISAR own slave address (7 bits, stored); 0x28 LCR (stored only).
// Rules the drivers rely on:
// - TB is the only trigger: a write that leaves TB set while no byte is in flight starts
//   one byte. With START it sends IDBR as the address byte (a repeated START while the unit
//   owns the bus); otherwise it sends IDBR (transmit mode) or receives a byte, answering
//   with ACK or NAK by ICR bit 2 (receive mode, chosen by the address byte's R/W bit). With
//   STOP set the byte is followed by a STOP. TB clears itself when the byte is done. A TB
//   written while the unit still sends a STOP starts its byte when the STOP is done.
// - Bus timing, by ICR bit 15 as it stands when a byte starts (standard mode 100 kHz, a
//   bit time of 10 us; fast mode 400 kHz, 2.5 us):
//     address byte with its START (or repeated START)  10 bit times  100 us /  25 us
//     data byte, sent or received (8 bits, the ACK)      9 bit times   90 us / 22.5 us
//     STOP, with the bus-free time before a new START    1 bit time    10 us /  2.5 us
//   The byte moves on the bus (the chip sees it, IDBR takes a received byte) and ITE or IRF
//   sets at the end of its time, not before: a driver that looks earlier sees the status
//   and the data of the previous byte. A byte waiting on a held data line stays in flight
//   until the line is released; it then takes its time from the first status read after
//   the release.
//   What the drivers wait (see their sources): the SoC library waits 150 us (standard) or
//   40 us (fast) before its first status poll and then polls every 10 us, so one poll
//   normally finds each byte done; the board master polls about 1 us apart (some 100 polls
//   for a standard-mode byte, of its budget of 100000) and waits 20 us after a master
//   abort, twice the STOP's time. Both wait long enough at either speed.
// - ITE is set after every transmitted byte, the address byte included; IRF after every
//   received byte. A NAK received sets ACKNAK and raises BED; an ACK clears ACKNAK.
// - Arbitration lost (settled so: the unit gives up the byte slot) sets ALD and ITE, leaves
//   ACKNAK clear (the winner's chip acknowledged) and the unit no longer owns the bus.
// - UB is set from the START of the unit's own transfer to the end of its STOP (a transfer
//   left without a STOP keeps it set); IBB and EBB read 1 only while another party holds
//   the bus (a held data line), never for the unit's own transfer.
// - MA ends the unit's transfer with a STOP (one bit time, UB set meanwhile), cancelling a
//   byte in flight (TB clears); on an idle bus it does nothing. It clears itself when the
//   STOP is done (at once on an idle bus) and starts no byte in the same write.
// - UR holds the unit in reset: the transfer state, ISR and IDBR clear, a transaction in
//   progress is dropped at once (the bus sees the master let go); ICR keeps what was written.
// - A unit that goes away with the board (a board reset, a cold boot) lets go of the bus the
//   same way: the bus and its chips outlive the SoC, so an access cut short ends there.
// - A unit that is off (IUE or SCLE clear) or in reset ignores TB (counted in
//   ignoredTransfers).
// - TB without START while the unit does not own the bus is a guest error; nothing moves.
// Clock and reset: the general unit sits behind the APB clock unit (its register at +0x2C,
//   unit 11): while its clocks are off or it is held in reset accesses are ignored and a
//   byte or STOP in flight stands still (it goes on when the clocks run again), and a
//   reset pulse returns it to its reset state, dropping a transaction in progress. The
//   power unit's clock is not gated by any register the image writes: it always runs.
// Interrupt line: high while a sticky status bit has its enable set (ITE, IRF, BED, SSD,
// ALD, SAD with ICR bits 8-13); the drivers poll and the sources stay disabled.
// Every register write goes to the write log (the order of IDBR, ICR and ISR writes).
// Left out: slave mode, general call, clock stretching by a chip, FIFO modes.
// Reset: every register 0, the bus idle as far as this unit is concerned.
#pragma once
#include <cstdint>

#include "sim/device.h"
#include "sim/i2c.h"

namespace sim {

class I2cUnit : public Device {
public:
    static constexpr uint32_t kGeneralBase = 0xD4011000;
    static constexpr uint32_t kPowerBase = 0xD4025000;
    static constexpr unsigned kGeneralIrq = 7;
    static constexpr unsigned kPowerIrq = 58;
    static constexpr unsigned kApbcUnit = 11;  // the general unit's APB clock register 0x2C
    enum : uint32_t { IBMR = 0x00, IDBR = 0x08, ICR = 0x10, ISR = 0x18, ISAR = 0x20, LCR = 0x28 };
    enum : uint32_t {
        ICR_START = 0x1, ICR_STOP = 0x2, ICR_ACKNAK = 0x4, ICR_TB = 0x8, ICR_MA = 0x10, ICR_SCLE = 0x20,
        ICR_IUE = 0x40, ICR_UR = 0x4000, ICR_FM = 0x8000,
    };
    enum : uint32_t {
        ISR_RWM = 0x1, ISR_ACKNAK = 0x2, ISR_UB = 0x4, ISR_IBB = 0x8, ISR_ALD = 0x20, ISR_ITE = 0x40,
        ISR_IRF = 0x80, ISR_BED = 0x400, ISR_EBB = 0x800, ISR_STICKY = 0x7F0,
    };

    I2cUnit(std::string name, uint32_t base, unsigned irqLine, I2cBus& bus);
    ~I2cUnit() override;
    void reset() override;

    I2cBus& bus() { return bus_; }
    void functionClockChanged(bool running) override;

    // Bus timing (nanoseconds).
    static constexpr uint64_t kStandardBitNs = 10000;  // 100 kHz
    static constexpr uint64_t kFastBitNs = 2500;       // 400 kHz
    static constexpr unsigned kAddressBits = 10, kDataBits = 9, kStopBits = 1;

    // Test side.
    uint32_t icr() const { return regs_[ICR / 4]; }
    uint32_t isr() const;
    bool byteInFlight() const { return op_ != Op::None; }
    bool stopInFlight() const { return stopping_; }
    bool ownsBus() const { return master_; }
    uint64_t bytesDone = 0, ignoredTransfers = 0, statusPolls = 0;

protected:
    uint32_t onRead(const Access& a) override;
    void onWrite(const Access& a) override;

private:
    enum class Op { None, Start, Write, Read };
    uint32_t& reg(uint32_t off) { return regs_[off / 4]; }
    void controlWritten();
    void beginByte();
    void complete();
    void beginStop();
    void stopDone();
    void schedule(uint64_t ns);
    void cancelEvent();
    void dropTransfer();
    void updateIrq();

    I2cBus& bus_;
    unsigned irq_;
    bool nak_ = false;      // ISR ACKNAK
    bool master_ = false;   // the unit owns the bus
    bool receive_ = false;  // master-receive mode
    Op op_ = Op::None;
    uint8_t opByte_ = 0;
    bool opAck_ = true, opStop_ = false;
    uint64_t bitNs_ = kStandardBitNs;  // the speed of the byte in flight
    bool stopping_ = false;            // a STOP on the bus
    bool waitingLine_ = false;         // the byte in flight waits on a held data line
    uint64_t event_ = 0;               // the end of the byte or STOP in flight (0 = none)
    uint64_t dueNs_ = 0;               // when that end is due
    uint64_t leftNs_ = 0;              // what was left of it when the clocks stopped
};

}  // namespace sim
