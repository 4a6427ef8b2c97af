// The SoC's three UARTs (UART1 at physical 0xD4017000, UART2 at 0xD4018000, UART3 at
// 0xD4026000; 4 KB windows) as 16550-compatible units with 32-bit register spacing.
//
// Registers (offset: read / write):
//   0x00 receive buffer / transmit holding; the divisor latch low byte while LCR bit 7 is set
//   0x04 interrupt enable (read back as written, 8 bits; bit 6 is the unit enable of this
//        SoC's UARTs); divisor latch high while LCR bit 7 is set
//   0x08 interrupt identification (0xC1 with the FIFOs on, else 0x01: nothing pending) /
//        FIFO control (bit 0 FIFOs on, bit 1 clears the receive FIFO, bit 2 the transmit FIFO)
//   0x0C line control (word length, stop bits, parity: they set the character time), 0x10
//        modem control, 0x1C scratch: plain storage
//   0x14 line status (read-only): bit 0 data ready, bit 1 overrun (cleared by the read),
//        bits 5 and 6 transmit holding register empty / transmitter empty (always set
//        unless a test makes the transmitter stick)
//   0x18 modem status (read-only, 0)
//   0x20-0x2C the unit's extra registers (infrared select, FIFO occupancy (read: bytes
//        waiting), auto-baud control and count): plain storage
// Any other offset, and a write to a read-only register, is a guest error.
//
// Receiving follows the 16550: the far end sends at the rate the unit is set to, one
// character every (start bit + data bits + parity + stop bits) / (921600 / divisor)
// seconds of virtual time (a divisor of 0 counts as 65536), back to back; tests hand it
// bytes now or from a later virtual time. With FCR bit 0 clear the unit holds one received
// byte: a byte arriving while one is held replaces it and sets the overrun bit (the older
// byte is lost). With FIFOs on the unit holds 64 bytes; a byte arriving at a full FIFO is
// lost and sets the overrun bit. Changing FCR bit 0 empties the receiver. A read of the
// receive buffer takes the oldest byte (0 when there is none).
// The unit works only while its APB clock runs (the board gates it from the APB clock
// unit's register of UART1 at +0x00, UART2 +0x04, UART3 +0x70: bus and functional clocks
// on, out of reset) and its unit enable (IER bit 6) is set. Without its bus clock a register
// access is a guest error (reads 0, as for every gated unit); without either, bytes arriving
// on the line are lost and written bytes are not sent. A pulse of its reset line resets
// the unit's registers and receiver; the far end goes on sending what it was sending.
// Transmitting: every byte written to the transmit holding register of a working unit is
// recorded (also while the transmitter sticks, where the hardware would overwrite the byte
// in flight; the count of such writes is kept); its timing is not modelled.
// Not modelled: interrupts, line errors other than overruns, loopback, modem lines.
// Interface: one register window of 4 KB, no interrupt lines.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device.h"

namespace sim {

inline constexpr uint32_t UART1_PA = 0xD4017000;
inline constexpr uint32_t UART2_PA = 0xD4018000;
inline constexpr uint32_t UART3_PA = 0xD4026000;

class Uart : public Device {
public:
    // The unit's register in the APB clock unit, as a unit number (offset / 4).
    static constexpr unsigned kApbcUnit1 = 0, kApbcUnit2 = 1, kApbcUnit3 = 28;
    Uart(std::string name, uint32_t base) : Device(std::move(name), base, 0x1000) {}

    void reset() override;

    // Test control: bytes the far end starts sending now, or at an absolute virtual time
    // (after whatever it is still sending).
    void feed(std::string_view bytes);
    void feedAt(uint64_t timeNs, std::string_view bytes);
    bool setTransmitterStuck(bool stuck);  // returns the old setting
    size_t pending() const { return line_.size() + rx_.size(); }  // sent but not yet read
    const std::vector<uint8_t>& transmitted() const { return tx_; }
    std::string transmittedText() const { return std::string(tx_.begin(), tx_.end()); }
    void clearTransmitted() { tx_.clear(); }
    uint16_t divisor() const { return static_cast<uint16_t>(dlh_ << 8 | dll_); }
    uint8_t lineControl() const { return lcr_; }
    uint8_t interruptEnable() const { return ier_; }
    uint8_t fifoControl() const { return fcr_; }
    uint64_t characterNs() const;  // one character at the current settings
    bool working() const;          // clocked and enabled
    uint64_t writesWhileBusy = 0;  // bytes written while the transmitter was not empty
    uint64_t lineStatusReads = 0;
    uint64_t overruns = 0;         // bytes lost to a full receiver
    uint64_t lost = 0;             // bytes that arrived while the unit did not work

protected:
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, uint32_t value, unsigned size) override;

private:
    struct Incoming {
        uint64_t notBefore;
        uint8_t byte;
    };
    bool dlab() const { return lcr_ & 0x80; }
    bool fifos() const { return fcr_ & 1; }
    uint8_t lineStatus() const;
    void startNext();
    void arrive();

    std::deque<Incoming> line_;  // the far end's bytes not yet received
    bool arriving_ = false;      // the line's first byte is on its way
    uint64_t arrivalId_ = 0;
    std::deque<uint8_t> rx_;     // the receive holding register or FIFO
    bool overrun_ = false;
    std::vector<uint8_t> tx_;
    bool stuck_ = false;
    uint8_t ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, dll_ = 0, dlh_ = 0;
    uint32_t extra_[4] = {};
};

// The UART model at a physical base, or nullptr.
Uart* uartAt(uint32_t pa);

}  // namespace sim
