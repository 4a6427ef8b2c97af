// SD host controllers: four slots in two controllers of two slots each. Slot 1 at physical
// 0xD4280000, slot 2 at 0xD4281000 (controller on source 39), slot 3 at 0xD427E000, slot 4
// at 0xD427F000 (controller on source 40); 256 bytes of registers per slot.
//
// Modelled: the interrupt registers of a standard SD host, which the interrupt
// demultiplexer and the slots' drivers use. The card side (commands, data transfers) is
// not; the other registers are plain storage.
//   +0x30 normal interrupt status (16 bits) and +0x32 error interrupt status (16 bits).
//         Event bits are set by the slot's events (raise() on the test side) and cleared
//         by writing one. Two bits are not events and a write does not clear them, as on a
//         standard host: bit 8, card interrupt, follows the card's interrupt line for as
//         long as the card asserts it (assertCardInterrupt(); the card's driver clears the
//         cause in the card), and bit 15, error interrupt, reads 1 while any error status
//         bit is set.
//   +0x34/+0x36 status enables: stored only. A standard host latches an event only while
//         its status enable is set; nothing in this system relies on that, so every event
//         latches (settled this way so that a test's event is never silently dropped).
//   +0x38 normal and +0x3A error interrupt signal enables (16 bits each): a status bit
//         interrupts only while its signal enable is set. Bit 15 of the normal signal
//         enable has no effect (errors signal through the error enables). Reset 0: a slot
//         signals nothing until its driver enables it.
//   +0xFC slot interrupt status (16 bits, read-only, the same in both slots' blocks): bit 0
//         the controller's first slot signals an interrupt, bit 1 its second.
// Clock: each slot is a clock domain of the PMUA (sim/models/pmua.h), its register
//   clockOffsetOf(slot) (0x54, 0x58, 0xE0, 0xE4; reset bits 0x3, enables 0x18): its
//   registers answer while bits 0 and 3 are set, and clearing bit 0 resets it.
// Interrupt lines: the controller's source is high while either of its slots signals.
// Reset: every register 0, the card's line released.
#pragma once
#include <cstdint>

#include "sim/device.h"

namespace sim {

class Board;

class Sdh : public Device {
public:
    static constexpr uint32_t kIntStatus = 0x30, kSignalEnable = 0x38, kSlotIntStatus = 0xFC;
    static constexpr uint32_t kCardInterrupt = 0x100, kCommandComplete = 0x1, kErrorInterrupt = 0x8000;
    // slot: 1-4.
    explicit Sdh(unsigned slot);
    static uint32_t baseOf(unsigned slot);
    static unsigned sourceOf(unsigned slot) { return slot <= 2 ? 39 : 40; }
    static uint32_t clockOffsetOf(unsigned slot);
    static constexpr uint32_t kClockReset = 0x3, kClockEnable = 0x18;
    // Adds the four slots to the board, linked in their pairs, each gated by its clock
    // register in `pmua`.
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

protected:
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, uint32_t value, unsigned size) override;

private:
    void updateIrq();
    unsigned slot_;
    Sdh* partner_ = nullptr;
    bool card_ = false;  // the card asserts its interrupt
};

}  // namespace sim
