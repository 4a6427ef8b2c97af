/*
 * Models the end of a frame as one clock event and builds the panel picture on request. A status
 * write that leaves the frame done bit clear arms the event in write(), and frameEnd() sets the
 * bit again; event_ holds the pending event's handle, 0 when there is none. The picture path is
 * separate and changes no state: screen() reads the registers and guest memory as they are at the
 * call, and writePng() encodes its result.
 */
#include "sim/models/lcd.h"

#include <algorithm>

#include "sim/board.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace sim {

namespace {
constexpr RegSpec kRegs[] = {
    {.off = 0x0F4, .name = "graphics frame start"},
    {.off = 0x0F8, .name = "graphics frame start, second field"},
    {.off = 0x0FC, .name = "graphics pitch"},
    {.off = 0x104, .name = "graphics frame size"},
    {.off = 0x108, .name = "graphics zoomed size"},
    {.off = 0x114, .name = "total size"},
    {.off = 0x118, .name = "active size"},
    {.off = 0x11C, .name = "horizontal porches"},
    {.off = 0x120, .name = "vertical porches"},
    {.off = 0x124, .name = "0x124"},
    {.off = 0x130, .name = "0x130"},
    {.off = 0x134, .name = "0x134"},
    {.off = 0x138, .name = "0x138"},
    {.off = 0x190, .name = "DMA control 0"},
    {.off = 0x194, .name = "DMA control 1"},
    {.off = 0x1A4, .name = "clock and output enables"},
    {.off = 0x1A8, .name = "clock divider"},
    {.off = 0x1AC, .name = "timing 0x1AC"},
    {.off = 0x1B0, .name = "timing 0x1B0"},
    {.off = 0x1B4, .name = "timing 0x1B4"},
    {.off = 0x1B8, .name = "panel control"},
    {.off = 0x1BC, .name = "pad control"},
    {.off = 0x1C0, .name = "0x1C0"},
    {.off = 0x1C4, .name = "interrupt status"},
    {.off = 0x1C8, .name = "0x1C8"},
};

// Fills the low bits with the channel's top bits so that full scale reaches 255: 5-bit 31 gives
// 248 | 7 = 255, and 5-bit 16 gives 128 | 4 = 132.
uint32_t widen(uint32_t v, unsigned bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); }

// The largest picture made (4096 x 4096): the size registers can say 65535 x 65535, whose
// RGB bytes the 32-bit host can neither count in a size_t nor allocate.
constexpr uint64_t kMaxPixels = uint64_t(1) << 24;

template <typename Registers>
uint32_t panelOf(const Registers& regs) {
    // The fallback needs the whole word to be 0. An active size with just one half 0 is used as it
    // is and gives an empty picture.
    const uint32_t active = regs[Lcd::kActiveSize / 4];
    return active ? active : regs[Lcd::kFrameSize / 4];
}
// The limit is on the product, not on each side: 8192 x 2048 is exactly 2^24 pixels and still
// passes.
bool tooLarge(uint32_t panel) { return uint64_t(panel & 0xFFFF) * (panel >> 16) > kMaxPixels; }
}  // namespace

Lcd::Lcd() : Device("lcd", kBase, 0x1000) { setRegisterTable(kRegs); }

Lcd::~Lcd() {
    // The callback holds this object's address, so it must not outlive the object.
    if (event_ && board()) board()->clock.cancel(event_);
}

void Lcd::reset() {
    if (event_ && board()) board()->clock.cancel(event_);
    event_ = 0;
    Device::reset();
}

bool Lcd::running() const { return (regs_[kDmaCtrl / 4] & 1) && clocked(); }

void Lcd::frameEnd() {
    // Cleared even when the display has stopped; otherwise write() would see an event pending and
    // never arm another.
    event_ = 0;
    if (!running()) return;
    regs_[kIrqStatus / 4] |= kFrameDone;
    ++framesDone;
}

void Lcd::write(uint32_t off, uint32_t value, unsigned size) {
    Device::write(off, value, size);
    // Judged after the store, on the register's resulting value. A second clear during a pending
    // frame keeps the first end time.
    if ((off & ~3u) == kIrqStatus && !(regs_[kIrqStatus / 4] & kFrameDone) && running() && !event_)
        event_ = board()->clock.schedule(board()->clock.now() + kFrameNs, [this] { frameEnd(); });
}

uint32_t Lcd::rgbOf565(uint16_t c) {
    return widen(c >> 11, 5) << 16 | widen((c >> 5) & 0x3F, 6) << 8 | widen(c & 0x1F, 5);
}

bool Lcd::shown() const { return (regs_[kDma0 / 4] & kDmaFetch) && running(); }

Lcd::Screen Lcd::screen() const {
    Screen s;
    const uint32_t frame = regs_[kFrameSize / 4];
    const uint32_t panel = panelOf(regs_);
    if (tooLarge(panel)) return s;  // no picture of it (writePng says why)
    s.width = panel & 0xFFFF;
    s.height = panel >> 16;
    s.rgb.assign(size_t(s.width) * s.height * 3, 0);
    if (!shown() || !board()) return s;
    const uint32_t start = regs_[kFrameStart / 4], pitch = regs_[kPitch / 4];
    const uint32_t w = std::min(s.width, frame & 0xFFFF), h = std::min(s.height, frame >> 16);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Summed in 64 bits so that a large start or pitch cannot wrap round to low memory;
            // the next line then drops a pixel whose two bytes would pass 4 GB.
            const uint64_t at = uint64_t(start) + uint64_t(y) * pitch + 2ull * x;
            const uint8_t* p = at + 2 <= 0x100000000ull ? board()->phys(uint32_t(at), 2) : nullptr;
            if (!p) continue;
            const uint32_t c = rgbOf565(uint16_t(p[0] | p[1] << 8));
            uint8_t* d = &s.rgb[(size_t(y) * s.width + x) * 3];
            d[0] = uint8_t(c >> 16);
            d[1] = uint8_t(c >> 8);
            d[2] = uint8_t(c);
        }
    return s;
}

bool Lcd::writePng(const std::string& path, std::string* why) const {
    const uint32_t panel = panelOf(regs_);
    // screen() returns an empty picture both for an oversized panel and for an unset one, so the
    // size is tested here first to give the right reason. A panel that is merely off still yields
    // a file, all black.
    if (tooLarge(panel)) {
        if (why)
            *why = "the panel size " + std::to_string(panel & 0xFFFF) + " x " + std::to_string(panel >> 16) +
                   " is larger than the 4096 x 4096 pixels a picture is made of";
        return false;
    }
    const Screen s = screen();
    if (s.width == 0 || s.height == 0) {
        if (why) *why = "the display controller has no panel size (run display first)";
        return false;
    }
    if (!stbi_write_png(path.c_str(), int(s.width), int(s.height), 3, s.rgb.data(), int(s.width * 3))) {
        if (why) *why = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

}  // namespace sim
