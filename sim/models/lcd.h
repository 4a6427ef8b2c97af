// Display controller (physical 0xD420B000, 4 KB): its registers as plain storage, the frame
// done bit the frequency change waits for, and a renderer of the picture the panel shows.
//
// Registers (a register table: 32-bit accesses to the offsets below; any other offset or
// size is a guest error). All are stored as written and read back:
//   0x0F4 graphics frame start (physical), 0x0F8 its second-field copy, 0x0FC line pitch in
//         bytes, 0x104 frame size (width bits 0-15, height bits 16-31), 0x108 the zoomed
//         frame size;
//   0x114 total size, 0x118 active size (the panel: width bits 0-15, lines bits 16-31),
//         0x11C horizontal and 0x120 vertical porches, 0x124 and 0x130-0x138 (written 0);
//   0x190, 0x194 DMA control (0x190 bit 8: the graphics DMA fetches the frame);
//   0x1A4 clock and output enables, 0x1A8 clock divider, 0x1AC-0x1B4 timing words;
//   0x1B8 panel control (bit 0: the panel is driven and frames are fetched), 0x1BC pad
//         control, 0x1C0, 0x1C8;
//   0x1C4 interrupt status: bit 22 frame done. Written 0 it stays 0 until the next frame
//         ends, one frame (kFrameNs, 60 Hz) after the write, and comes back only while the
//         display runs: 0x1B8 bit 0 set and the unit's functional clock on. The other bits
//         are stored.
// Clock: a clock domain of the PMUA (kClockLine, sim/device.h), its register 0x4C: the
// registers answer with bits 0 and 3 set (bus side out of reset and clocked); frames need bits
// 0x3B (decision: the frequency change takes those bits for a running display; bit 2, which
// the clock library releases with the others, is not needed for frames); clearing bit 0
// resets the unit.
// Renderer (screen(), writePng()): the picture is the panel's active size (0x118; the frame
// size 0x104 while no active size is set). It shows the frame only while the graphics DMA
// (0x190 bit 8), the panel (0x1B8 bit 0) and the unit's functional clock are all on: the
// frame of 0x104's size from the start address 0x0F4, rows 0x0FC bytes apart, pixels RGB565
// (red bits 11-15, green 5-10, blue 0-4, little-endian), drawn from the top left; what the
// frame does not cover, and frame memory outside DRAM, is black. Otherwise the panel is
// black. Colour depths other than RGB565 (the DMA format bits) are not looked at. A panel
// of more than 4096 x 4096 pixels gives no picture (an empty screen; writePng says why).
// Left out: the panels' timing, the other status bits, the interrupt line, cursors,
// overlays and zoom.
// Reset: every register 0, the display off.
// Interface: one register window of 4 KB, no interrupt lines.
#pragma once
#include <string>
#include <vector>

#include "sim/device.h"

namespace sim {

class Lcd : public Device {
public:
    static constexpr uint32_t kBase = 0xD420B000;
    static constexpr uint32_t kFrameStart = 0x0F4, kPitch = 0x0FC, kFrameSize = 0x104, kActiveSize = 0x118;
    static constexpr uint32_t kDma0 = 0x190, kDmaFetch = 1u << 8;
    static constexpr uint32_t kDmaCtrl = 0x1B8, kIrqStatus = 0x1C4, kFrameDone = 1u << 22;
    static constexpr uint64_t kFrameNs = 16666667;
    static constexpr ClockLine kClockLine = {0x4C, 0x09, 0x3B, 0x01};
    Lcd();
    ~Lcd() override;
    void reset() override;
    bool running() const;
    uint64_t framesDone = 0;

    // The picture on the panel, 8-bit RGB, rows from the top.
    struct Screen {
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> rgb;  // width x height x 3
        uint32_t pixel(uint32_t x, uint32_t y) const {  // 0xRRGGBB
            const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    };
    bool shown() const;  // the frame reaches the panel
    Screen screen() const;
    // The picture as a PNG file; false (and why) when there is no panel size or the file
    // cannot be written.
    bool writePng(const std::string& path, std::string* why = nullptr) const;
    // An RGB565 colour as the panel shows it (each channel widened to 8 bits).
    static uint32_t rgbOf565(uint16_t c);

protected:
    void write(uint32_t off, uint32_t value, unsigned size) override;

private:
    void frameEnd();
    uint64_t event_ = 0;
};

}  // namespace sim
