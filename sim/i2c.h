// I2C buses to external chips: transactions, not registers.
//
// A bus carries what an I2C master does on the two wires, one event at a time: a START (or a
// repeated START while a transaction is on) with the address byte, a byte written by the
// master with the addressed chip's acknowledge, a byte read from the chip with the master's
// acknowledge, and a STOP. The SoC's I2C unit model drives a bus from its registers; chip
// models (the RTC chips, the PMIC) implement I2cTarget and are attached by their 7-bit
// address. Several chips can share a bus.
//
// Rules:
// - An address nobody answers (no chip there, or a chip marked absent) is not acknowledged;
//   the master still owns the bus until its STOP, and bytes it then writes are not
//   acknowledged, bytes it reads come back 0xFF (nobody drives the data line).
// - A STOP (or the master letting go: unit reset, arbitration lost) is delivered to every chip
//   addressed since the previous STOP, so a chip that latches on START sees its end.
// - A repeated START ends the addressed segment and begins a new one; the chip keeps
//   whatever it keeps across it (a register pointer).
// Fault knobs (I2cBus::faults, I2cTarget::faults) stand for what goes wrong on a board:
// - sdaHeldLow: a device holds the data line low; the bus stays busy and no byte moves
//   (the master's START and bytes answer Busy until the line is released).
// - nakWrite: in every segment to one address, the k-th byte written after the address byte
//   (0 = the first) is not acknowledged and does not reach the chip.
// - loseArbitration (one shot): at byte k of the next segment (0 = the address byte) another
//   master wins the bus; our master sees Lost and no longer owns the bus. Only bytes the
//   master sends can be lost.
// - per chip: absent (does not answer its address), nakData (refuses every data byte
//   written, which is lost), unstableReads (the next n read segments to the chip: every
//   other one, starting with the first, comes back with bit 0 of each byte inverted, so two
//   consecutive reads never agree).
// Trace: every event, bounded to the last kTraceCap; text form "S A2+" (START, address byte
// A2 acknowledged), "Sr A3+" (repeated START), "W 05+" / "W 05-" (written byte, chip ACK /
// NAK), "R 12+" / "R 12-" (read byte, master ACK / NAK), "P" (STOP), "AL" (arbitration lost),
// "busy" (a START or byte waiting on a held data line), "X" (the master let go without a
// STOP).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

class I2cTarget {
public:
    explicit I2cTarget(uint8_t address7) : address_(address7) {}
    virtual ~I2cTarget() = default;
    I2cTarget(const I2cTarget&) = delete;
    I2cTarget& operator=(const I2cTarget&) = delete;
    uint8_t address() const { return address_; }

    // The transaction side, called by the bus.
    virtual bool start(bool read) = 0;           // addressed after a START; true = ACK
    virtual bool write(uint8_t byte) = 0;        // a byte from the master; true = ACK
    virtual uint8_t read(bool masterAck) = 0;    // the byte the chip sends; the master's answer
    virtual void stop() = 0;                     // the transaction the chip was part of ended

    struct Faults {
        bool absent = false;
        bool nakData = false;
        uint64_t unstableReads = 0;
    } faults;
    uint64_t unstableServed = 0;  // unstable read segments served so far

private:
    uint8_t address_;
};

struct I2cEvent {
    enum class Kind { Start, RepeatedStart, Write, Read, Stop, Lost, Busy, Abort };
    Kind kind;
    uint8_t byte = 0;
    bool ack = false;
    std::string text() const;
};

class I2cBus {
public:
    static constexpr size_t kTraceCap = 4096;
    enum class Answer { Ack, Nak, Lost, Busy };

    explicit I2cBus(std::string name) : name_(std::move(name)) {}
    I2cBus(const I2cBus&) = delete;
    I2cBus& operator=(const I2cBus&) = delete;
    const std::string& name() const { return name_; }

    void attach(I2cTarget& t);
    void detach(I2cTarget& t);
    I2cTarget* target(uint8_t address7) const;

    // The master's side.
    Answer start(uint8_t addressByte);  // START, or repeated START while a transaction is on
    Answer write(uint8_t byte);
    Answer read(bool masterAck, uint8_t& byte);
    void stop();   // nothing happens on an idle bus
    void abort();  // the master let go without a STOP
    bool inTransaction() const { return active_; }
    bool busyByOthers() const { return faults.sdaHeldLow; }

    struct Faults {
        bool sdaHeldLow = false;
        struct {
            bool armed = false;
            uint8_t address = 0;  // 7-bit
            unsigned byte = 0;
        } nakWrite;
        struct {
            bool armed = false;
            unsigned byte = 0;
        } loseArbitration;
    } faults;

    // Trace and counters.
    const std::deque<I2cEvent>& trace() const { return trace_; }
    std::string traceText() const;  // the events joined by blanks
    void clearTrace() { trace_.clear(); }
    uint64_t droppedEvents = 0;
    uint64_t starts = 0, stops = 0, bytesWritten = 0, bytesRead = 0, naks = 0;

private:
    void record(I2cEvent::Kind k, uint8_t byte = 0, bool ack = false);
    bool loseNow();
    void release(I2cEvent::Kind how);

    std::string name_;
    std::vector<I2cTarget*> targets_;
    std::vector<I2cTarget*> touched_;  // addressed since the last STOP
    std::deque<I2cEvent> trace_;
    bool active_ = false;
    I2cTarget* selected_ = nullptr;
    bool flip_ = false;        // this read segment comes back disturbed
    unsigned segByte_ = 0;     // bytes since the address byte of this segment
};

}  // namespace sim
