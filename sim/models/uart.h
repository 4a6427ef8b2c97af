// The SoC's three UARTs (UART1 at physical 0xD4017000, UART2 at 0xD4018000, UART3 at
// 0xD4026000; 4 KB windows) as 16550-compatible units with 32-bit register spacing.
//
// Registers (offset: read / write):
//   0x00 receive buffer / transmit holding; the divisor latch low byte while LCR bit 7 is set
//   0x04 interrupt enable (read back as written, 8 bits); divisor latch high while LCR bit 7
//   0x08 interrupt identification (0xC1 with the FIFOs on, else 0x01: nothing pending) /
//        FIFO control (bit 0 FIFOs on, bit 1 clears the receive FIFO, bit 2 the transmit FIFO)
//   0x0C line control, 0x10 modem control, 0x1C scratch: plain storage
//   0x14 line status (read-only): bit 0 data ready (the receive queue holds a byte), bits 5
//        and 6 transmit holding register empty / transmitter empty (always set unless a
//        test makes the transmitter stick)
//   0x18 modem status (read-only, 0)
//   0x20-0x2C the unit's extra registers (infrared select, FIFO occupancy (read: bytes
//        waiting), auto-baud control and count): plain storage
// Any other offset, and a write to a read-only register, is a guest error.
//
// Receiving: tests feed bytes into the receive queue now or at a later virtual time; a
// read of the receive buffer pops the oldest byte (0 when the queue is empty). Transmitting:
// every byte written to the transmit holding register is recorded (also while the
// transmitter sticks, where the hardware would overwrite the byte in flight; the count of
// such writes is kept). Not modelled: interrupts, baud-rate timing, line errors, loopback.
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
    Uart(std::string name, uint32_t base) : Device(std::move(name), base, 0x1000) {}

    void reset() override;

    // Test control.
    void feed(std::string_view bytes);                       // arrive now
    void feedAt(uint64_t timeNs, std::string_view bytes);    // arrive at an absolute virtual time
    bool setTransmitterStuck(bool stuck);                    // returns the old setting
    size_t pending() const { return rx_.size(); }
    const std::vector<uint8_t>& transmitted() const { return tx_; }
    std::string transmittedText() const { return std::string(tx_.begin(), tx_.end()); }
    void clearTransmitted() { tx_.clear(); }
    uint16_t divisor() const { return static_cast<uint16_t>(dlh_ << 8 | dll_); }
    uint8_t lineControl() const { return lcr_; }
    uint8_t interruptEnable() const { return ier_; }
    uint8_t fifoControl() const { return fcr_; }
    uint64_t writesWhileBusy = 0;  // bytes written while the transmitter was not empty
    uint64_t lineStatusReads = 0;

protected:
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, uint32_t value, unsigned size) override;

private:
    bool dlab() const { return lcr_ & 0x80; }
    uint8_t lineStatus() const;

    std::deque<uint8_t> rx_;
    std::vector<uint8_t> tx_;
    std::vector<uint64_t> scheduled_;
    bool stuck_ = false;
    uint8_t ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, dll_ = 0, dlh_ = 0;
    uint32_t extra_[4] = {};
};

// The UART model at a physical base, or nullptr.
Uart* uartAt(uint32_t pa);

}  // namespace sim
