// GPIO block (physical 0xD4019000, 4 KB): 128 GPIOs in four banks of 32. A bank register
// lies at its base offset + 4 x bank for banks 0-2 and at base offset + 0x100 for bank 3.
//
// Registers (bank 0 offsets) and the rules this model follows:
//   0x00 level (read-only): outputs read their output latch, inputs the pin state that
//        tests drive with setPin(); writes are ignored (the suspend path writes the whole
//        block back, level register included).
//   0x0C direction (read/write, 1 = output); 0x54 sets and 0x60 clears direction bits.
//   0x18 sets and 0x24 clears output-latch bits (write-only, read 0).
//   0x30 rising- and 0x3C falling-edge enables (read/write); 0x6C/0x78 set/clear rising,
//        0x84/0x90 set/clear falling (write-only, read 0): one state, three views.
//   0x48 edge-detect status: a transition of a pin's level (an input's pin state, or an
//        output's latch) that matches its enables sets the bit; writing one clears it.
//   0x9C application-processor edge mask (read/write, reset 0): an edge is recorded in the
//        status register only where the mask bit is 1. Settled this way because the image
//        writes all ones to reach "every GPIO's edge detection reaches the application
//        processor"; the pad's function select is not looked at.
//   Every other offset is plain storage.
// Pads: a pin reaches the block only through its pad in the pad block (MFP). An input whose
// pad does not select the GPIO function reads 0 and detects no edges; the pad of each GPIO
// and the function that makes it a GPIO come from the SoC's pad description (GPIO n: pad
// 0x4C + 4n for n 0-36, 4(n - 37) for 37-55, 0xE0 + 4(n - 56) for 56-122; function 5 for
// GPIOs 0-15, 17, 19, 21-25 and 27-33, function 0 for the others; GPIOs 123-127 have no
// pad and are always GPIOs). padChanged() is told every pad write (the pad model calls it).
// injectEdge() latches a status bit directly (an edge that matched the pin's detection).
// Interrupt line: source 49 (GPIO), high while any edge-detect status bit is set.
#pragma once
#include <cstdint>

#include "sim/device.h"

namespace sim {

class Gpio : public Device {
public:
    static constexpr uint32_t kBase = 0xD4019000;
    static constexpr unsigned kIrqSource = 49;
    // Per-bank base offsets.
    enum : uint32_t {
        LEVEL = 0x00, DIR = 0x0C, OUT_SET = 0x18, OUT_CLR = 0x24, RISE = 0x30, FALL = 0x3C,
        EDGE = 0x48, DIR_SET = 0x54, DIR_CLR = 0x60, RISE_SET = 0x6C, RISE_CLR = 0x78,
        FALL_SET = 0x84, FALL_CLR = 0x90, AP_MASK = 0x9C,
    };

    Gpio() : Device("gpio", kBase, 0x1000) {}
    void reset() override;

    static uint32_t bankOffset(unsigned bank) { return bank < 3 ? bank * 4 : 0x100; }
    static uint32_t edgeStatusOffset(unsigned bank) { return bankOffset(bank) + EDGE; }
    static uint32_t regOffset(uint32_t baseOffset, unsigned gpio) { return bankOffset(gpio / 32) + baseOffset; }

    // A pad register changed (offset in the pad block, its new value).
    void padChanged(uint32_t padOff, uint32_t value);
    bool padIsGpio(unsigned gpio) const { return bit(padGpio_, gpio); }
    static int gpioOfPad(uint32_t padOff);  // -1: no GPIO behind that pad
    static uint32_t gpioFunction(unsigned gpio);

    // Test side.
    void injectEdge(unsigned gpio);
    bool edgePending(unsigned gpio) const { return bit(edge_, gpio); }
    void setPin(unsigned gpio, bool high);  // drives the pin from outside the SoC
    bool pin(unsigned gpio) const { return bit(pin_, gpio); }
    bool level(unsigned gpio) const { return bit(level_, gpio); }
    bool output(unsigned gpio) const { return bit(out_, gpio); }
    bool isOutput(unsigned gpio) const { return bit(dir_, gpio); }
    bool risingEnabled(unsigned gpio) const { return bit(rise_, gpio); }
    bool fallingEnabled(unsigned gpio) const { return bit(fall_, gpio); }
    uint32_t apMask(unsigned bank) const { return mask_[bank]; }
    uint32_t edgeStatus(unsigned bank) const { return edge_[bank]; }
    uint64_t edgesDetected = 0;  // status bits set by pin transitions
    uint64_t ignoredWrites = 0;  // writes to the read-only level register

protected:
    uint32_t read(uint32_t off, unsigned size) override;
    void write(uint32_t off, uint32_t value, unsigned size) override;

private:
    static bool bit(const uint32_t (&a)[4], unsigned gpio) { return gpio < 128 && (a[gpio / 32] >> (gpio % 32)) & 1; }
    static bool decode(uint32_t cell, unsigned& bank, uint32_t& reg);
    uint32_t* state(uint32_t reg);
    void relevel(unsigned bank);
    void updateIrq();

    uint32_t out_[4] = {}, dir_[4] = {}, pin_[4] = {}, level_[4] = {};
    uint32_t rise_[4] = {}, fall_[4] = {}, edge_[4] = {}, mask_[4] = {};
    uint32_t padGpio_[4] = {};  // pads that select the GPIO function
};

}  // namespace sim
