/*
 * Turns register writes, pad changes and driven pins into levels, and level transitions into
 * latched edge bits behind one interrupt line. Changes to direction, output latch, pad selection
 * or pin state all go through relevel(), which recomputes one bank, latches matching edges and
 * refreshes the line. Guest offsets are first split by decode() into a bank and a bank 0 offset,
 * so one switch serves all four banks.
 */
#include "sim/models/gpio.h"

#include "sim/board.h"

namespace sim {

void Gpio::reset() {
    Device::reset();
    // Levels are zeroed directly instead of through relevel(), so a reset latches no falling
    // edges.
    for (unsigned b = 0; b < 4; ++b) out_[b] = dir_[b] = pin_[b] = level_[b] = rise_[b] = fall_[b] = edge_[b] = mask_[b] = 0;
    // The pads at their reset value 0: GPIOs whose GPIO function is 0 are GPIOs.
    for (unsigned n = 0; n < 128; ++n) {
        const bool gpio = n >= 123 || gpioFunction(n) == 0;
        if (gpio) padGpio_[n / 32] |= 1u << (n % 32);
        else padGpio_[n / 32] &= ~(1u << (n % 32));
    }
    updateIrq();
}

int Gpio::gpioOfPad(uint32_t padOff) {
    if (padOff & 3) return -1;
    // The three ranges adjoin without overlapping, so the order of the tests does not matter: 0x50
    // gives GPIO 1, 0x04 gives 38 and 0xE4 gives 57.
    if (padOff >= 0x4C && padOff <= 0x4C + 4 * 36) return static_cast<int>((padOff - 0x4C) / 4);
    if (padOff <= 4 * 18) return static_cast<int>(37 + padOff / 4);
    if (padOff >= 0xE0 && padOff <= 0xE0 + 4 * 66) return static_cast<int>(56 + (padOff - 0xE0) / 4);
    return -1;
}

uint32_t Gpio::gpioFunction(unsigned n) {
    const bool five = n <= 15 || n == 17 || n == 19 || (n >= 21 && n <= 25) || (n >= 27 && n <= 33);
    return five ? 5 : 0;
}

void Gpio::padChanged(uint32_t padOff, uint32_t value) {
    const int n = gpioOfPad(padOff);
    if (n < 0) return;
    const uint32_t b = 1u << (n % 32);
    if ((value & 7) == gpioFunction(static_cast<unsigned>(n))) padGpio_[n / 32] |= b;
    else padGpio_[n / 32] &= ~b;
    relevel(static_cast<unsigned>(n) / 32);
}

bool Gpio::decode(uint32_t cell, unsigned& bank, uint32_t& reg) {
    if (cell < 0xA8) {
        // For example, 0x50 % 0xC is 8, which gives bank 2 and register 0x48 (EDGE); bank 3
        // reaches the same register at 0x148.
        bank = (cell % 0xC) / 4;
        reg = cell - bank * 4;
        return true;
    }
    if (cell >= 0x100 && cell < 0x1A8 && (cell - 0x100) % 0xC == 0) {
        bank = 3;
        reg = cell - 0x100;
        return true;
    }
    return false;
}

uint32_t* Gpio::state(uint32_t reg) {
    switch (reg) {
        case LEVEL: return level_;
        case DIR: return dir_;
        case RISE: return rise_;
        case FALL: return fall_;
        case EDGE: return edge_;
        case AP_MASK: return mask_;
        default: return nullptr;
    }
}

uint32_t Gpio::read(uint32_t off, unsigned size) {
    const uint32_t cell = off & ~3u;
    unsigned bank;
    uint32_t reg;
    if (!decode(cell, bank, reg)) return Device::read(off, size);
    uint32_t v = 0;
    if (uint32_t* s = state(reg))
        v = s[bank];
    else if (reg != OUT_SET && reg != OUT_CLR && reg != DIR_SET && reg != DIR_CLR && reg != RISE_SET &&
             reg != RISE_CLR && reg != FALL_SET && reg != FALL_CLR)
        return Device::read(off, size);  // plain storage between the modelled registers
    const uint32_t shift = (off & 3u) * 8;
    // Size 4 is handled apart because shifting a 32-bit one by 32 is undefined.
    const uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    return (v >> shift) & mask;
}

void Gpio::write(uint32_t off, uint32_t value, unsigned size) {
    const uint32_t cell = off & ~3u;
    unsigned bank;
    uint32_t reg;
    if (!decode(cell, bank, reg)) return Device::write(off, value, size);
    const uint32_t shift = (off & 3u) * 8;
    const uint32_t lanes = (size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1)) << shift;
    const uint32_t v = (value << shift) & lanes;
    // Bytes outside the access keep their value: a byte write of 0xAB at 0x0D replaces only bits
    // 8-15 of DIR.
    auto merge = [&](uint32_t& r) { r = (r & ~lanes) | v; };
    switch (reg) {
        case LEVEL: ++ignoredWrites; return;
        case DIR: merge(dir_[bank]); break;
        case DIR_SET: dir_[bank] |= v; break;
        case DIR_CLR: dir_[bank] &= ~v; break;
        case OUT_SET: out_[bank] |= v; break;
        case OUT_CLR: out_[bank] &= ~v; break;
        // Enables and masks return without relevel(), since they do not alter a level; enabling
        // rising edges on a pin that is already high latches nothing.
        case RISE: merge(rise_[bank]); return;
        case RISE_SET: rise_[bank] |= v; return;
        case RISE_CLR: rise_[bank] &= ~v; return;
        case FALL: merge(fall_[bank]); return;
        case FALL_SET: fall_[bank] |= v; return;
        case FALL_CLR: fall_[bank] &= ~v; return;
        case EDGE:
            edge_[bank] &= ~v;
            updateIrq();
            return;
        case AP_MASK: merge(mask_[bank]); return;
        default: return Device::write(off, value, size);
    }
    relevel(bank);
}

void Gpio::relevel(unsigned bank) {
    const uint32_t old = level_[bank];
    // Deselecting the pad of a high input drops its level to 0, which counts as a falling edge if
    // enabled.
    const uint32_t now = (dir_[bank] & out_[bank]) | (~dir_[bank] & pin_[bank] & padGpio_[bank]);
    const uint32_t edges = ((~old & now & rise_[bank]) | (old & ~now & fall_[bank])) & mask_[bank];
    level_[bank] = now;
    // Only newly set status bits count, so this must run before the edges are merged in.
    edgesDetected += static_cast<uint64_t>(__builtin_popcount(edges & ~edge_[bank]));
    edge_[bank] |= edges;
    updateIrq();
}

void Gpio::setPin(unsigned gpio, bool high) {
    if (gpio >= 128) return;
    const uint32_t b = 1u << (gpio % 32);
    // The state is kept even while the pin is an output or its pad is deselected, and shows once
    // that changes.
    pin_[gpio / 32] = high ? (pin_[gpio / 32] | b) : (pin_[gpio / 32] & ~b);
    relevel(gpio / 32);
}

void Gpio::injectEdge(unsigned gpio) {
    if (gpio >= 128) return;
    // Bypasses enables and mask, and leaves level and edgesDetected alone.
    edge_[gpio / 32] |= 1u << (gpio % 32);
    updateIrq();
}

void Gpio::updateIrq() {
    if (board()) board()->setIrqLine(kIrqSource, (edge_[0] | edge_[1] | edge_[2] | edge_[3]) != 0);
}

}  // namespace sim
