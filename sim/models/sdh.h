// SD host controllers: four slots in two controllers of two slots each. Slot 1 at physical
// 0xD4280000, slot 2 at 0xD4281000 (controller on source 39), slot 3 at 0xD427E000, slot 4
// at 0xD427F000 (controller on source 40); 256 bytes of registers per slot.
//
// Modelled: the interrupt registers the interrupt demultiplexer reads. The card side
// (commands, data, the card itself) is not; the other registers are plain storage.
//   +0x30 normal interrupt status (16 bits) and +0x32 error interrupt status (16 bits): set
//         by the slot's events (raise() on the test side), write one to clear. A slot
//         requests an interrupt while either is not 0 (the signal enables at +0x38/+0x3A
//         are stored but not applied: nothing in this system programs them).
//   +0xFC slot interrupt status (16 bits, read-only, the same in both slots' blocks): bit 0
//         the controller's first slot requests, bit 1 its second.
// Interrupt lines: the controller's source is high while either of its slots requests.
// Reset: every register 0.
#pragma once
#include <cstdint>

#include "sim/device.h"

namespace sim {

class Board;

class Sdh : public Device {
public:
    static constexpr uint32_t kIntStatus = 0x30, kSlotIntStatus = 0xFC;
    static constexpr uint32_t kCardInterrupt = 0x100, kCommandComplete = 0x1;
    // slot: 1-4.
    explicit Sdh(unsigned slot);
    static uint32_t baseOf(unsigned slot);
    static unsigned sourceOf(unsigned slot) { return slot <= 2 ? 39 : 40; }
    // Adds the four slots to the board, linked in their pairs.
    static void addAll(Board& b);

    void reset() override;
    // Test side.
    void raise(uint32_t normalBits, uint32_t errorBits = 0);
    bool requesting() const { return regs_[kIntStatus / 4] != 0; }
    uint32_t slotStatus() const;
    unsigned slot() const { return slot_; }

protected:
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, uint32_t value, unsigned size) override;

private:
    void updateIrq();
    unsigned slot_;
    Sdh* partner_ = nullptr;
};

}  // namespace sim
