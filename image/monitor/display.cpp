// display, DisplaySetFrame, show and the BMP helpers (see display.h).
#include "monitor/display.h"

#include "drivers/gpio_board.h"
#include "hal/hal.h"
#include "lib/le.h"
#include "monitor/forth_internal.h"
#include "nkservices.h"
#include "soc/ost.h"
#include "soc/pmx.h"
#include "soc/rtctx.h"

namespace {

// Controller registers (offsets from 0xD420B000).
enum : DWORD {
    LCD_FRAME_START = 0x0F4,
    LCD_FRAME_START2 = 0x0F8,
    LCD_PITCH = 0x0FC,
    LCD_FRAME_SIZE = 0x104,
    LCD_ZOOMED_SIZE = 0x108,
    LCD_TOTAL_SIZE = 0x114,
    LCD_ACTIVE_SIZE = 0x118,
    LCD_H_PORCH = 0x11C,
    LCD_V_PORCH = 0x120,
    LCD_124 = 0x124,
    LCD_130 = 0x130,
    LCD_134 = 0x134,
    LCD_138 = 0x138,
    LCD_DMA0 = 0x190,
    LCD_DMA1 = 0x194,
    LCD_CLOCK_ENABLES = 0x1A4,
    LCD_CLOCK_DIVIDER = 0x1A8,
    LCD_1AC = 0x1AC,
    LCD_1B0 = 0x1B0,
    LCD_1B4 = 0x1B4,
    LCD_PANEL = 0x1B8,
    LCD_PADS = 0x1BC,
    LCD_1C0 = 0x1C0,
    LCD_1C8 = 0x1C8,
};
constexpr DWORD kPanelOn = 1u << 0;
constexpr DWORD kPanelSettleUs = 60000;

constexpr DWORD kBmpMagic = 0x4D42;  // 'BM'
constexpr DWORD kInfoHeaderAt = 14;
constexpr DWORD kBmpHeaderBytes = 54;  // file header and the 40-byte information header

void lcd(DWORD off, DWORD v) { hal::write32(MONITOR_LCD_VA + off, v); }
void lcdModify(DWORD off, DWORD clear, DWORD set) { hal::modify32(MONITOR_LCD_VA + off, clear, set); }

DWORD disp(MonitorDispIndex i) { return MonitorDispValue(i); }
DWORD size16(DWORD width, DWORD height) { return (width & 0xFFFF) | (height & 0xFFFF) << 16; }

struct PanelPin {
    bool used;
    DWORD pin;
    BOOL level;  // before the set-up; the inverse after it
};
PanelPin pinA(DWORD on) { return {(on & 0x1FF) != 0, on & 0x7F, BOOL((on >> 8) & 1)}; }
PanelPin pinB(DWORD on) { return {(on & 0x1FF000) != 0, (on >> 12) & 0x7F, BOOL((on >> 20) & 1)}; }

void setPins(DWORD gpio, bool inverse) {
    const DWORD on = disp(MONITOR_DISP_DISPLAY_ON);
    const PanelPin pins[] = {pinA(on), pinB(on)};
    for (const PanelPin& p : pins)
        if (p.used) gpio_Init(gpio, p.pin, TRUE, inverse ? !p.level : p.level);
}

bool controllerClocked() {
    const DWORD pmua = RTCTX_GetUserRegister(RTCTX_PMUA, 0);
    return pmua && (hal::read32(pmua + MONITOR_PMUA_LCD_CRC) & MONITOR_LCD_BUS_CLOCKED) == MONITOR_LCD_BUS_CLOCKED;
}

// The header fields show reads, in header order.
struct BmpHeader {
    DWORD fileSize, dataOffset;
    DWORD infoSize, width, height, planes, bitCount, compression, imageSize, xPels, yPels, clrUsed;
};
BmpHeader readHeader(const BYTE* p) {
    return {GetLe32(p + 2),  GetLe32(p + 10), GetLe32(p + 14), GetLe32(p + 18), GetLe32(p + 22), GetLe16(p + 26),
            GetLe16(p + 28), GetLe32(p + 30), GetLe32(p + 34), GetLe32(p + 38), GetLe32(p + 42), GetLe32(p + 46)};
}

void printHeader(ForthContext* ctx, const BYTE* p, const BmpHeader& h) {
    ForthPrint(ctx, "\n\r----- Bitmap Header Information ---------\n\r");
    ForthPrint(ctx, "BitMap:[%c%c]\n", p[0], p[1]);
    ForthPrint(ctx, "Mode:  [%s]\n", g_BmpModeNames[h.compression & 3]);
    ForthPrint(ctx, "Size:     %d\n", h.fileSize);
    ForthPrint(ctx, "Offset:   %d\n", h.dataOffset);
    ForthPrint(ctx, "biSize:   %d\n", h.infoSize);
    ForthPrint(ctx, "biWidth:  %d\n", h.width);
    ForthPrint(ctx, "biHeight: %d\n", h.height);
    ForthPrint(ctx, "biPlanes: %d\n", h.planes);
    ForthPrint(ctx, "biBitCnt: %d\n", h.bitCount);
    ForthPrint(ctx, "biCompr:  %d\n", h.compression);
    ForthPrint(ctx, "biSizeIm: %d\n", h.imageSize);
    ForthPrint(ctx, "biXPels:  %d\n", h.xPels);
    ForthPrint(ctx, "biYPels:  %d\n", h.yPels);
    ForthPrint(ctx, "biClrUsed:%d\n", h.clrUsed);
}

// Whether the picture can be shown as it is; says why not.
bool showable(ForthContext* ctx, const BmpHeader& h, DWORD bytes) {
    // A header that lies about its sizes is taken only as far as the file goes: the pixels
    // come from the header's data offset, never from beyond the file, and a picture is
    // drawn no larger than the screen.
    if (bytes < kBmpHeaderBytes) {
        ForthPrint(ctx, "Bitmap header incomplete: %d bytes\n", bytes);
        return false;
    }
    if (static_cast<LONG>(h.height) < 0) {
        ForthPrint(ctx, "Top-down bitmap (height %d) not shown\n", h.height);
        return false;
    }
    if (static_cast<LONG>(h.width) <= 0 || h.height == 0) {
        ForthPrint(ctx, "Bitmap without pixels\n");
        return false;
    }
    if (h.compression != 0) {
        ForthPrint(ctx, "Compressed bitmap not shown\n");
        return false;
    }
    if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8) {
        ForthPrint(ctx, "Bitmap of %d bits per pixel not shown: 1, 4 or 8 only\n", h.bitCount);
        return false;
    }
    if (h.dataOffset >= bytes) {
        ForthPrint(ctx, "Pixel data at %d lies past the file's %d bytes\n", h.dataOffset, bytes);
        return false;
    }
    return true;
}

// The palette right behind the information header (whatever its size: 40 bytes, or the 108
// and 124 of the later headers), as many entries as the header says it uses, at most one
// per index the depth allows, and none that lies beyond the file.
void loadPalette(ForthContext* ctx, const BYTE* image, const BmpHeader& h, DWORD bytes) {
    const DWORD full = 1u << h.bitCount;
    const DWORD entries = h.clrUsed != 0 && h.clrUsed < full ? h.clrUsed : full;
    const uint64_t at = uint64_t(kInfoHeaderAt) + h.infoSize;
    for (DWORD i = 0; i < entries; ++i) {
        const uint64_t e = at + 4ull * i;
        if (e + 4 > bytes) break;
        const BYTE* p = image + e;
        SetPaletteEntry(ctx, i, p[2], p[1], p[0]);
    }
}

// The RAM from a physical frame address up to the top of RAM. A 128 MB board mirrors its
// RAM above 128 MB, so a frame that ran past the top would land on the boot arguments and
// the image at the bottom.
DWORD ramBehind(ForthContext* ctx, DWORD pa) {
    ramsize(ctx, nullptr);
    const DWORD ram = ForthPop(ctx);
    return pa < ram ? ram - pa : 0;
}

DWORD pixelIndex(const BYTE* row, DWORD x, DWORD bitCount) {
    switch (bitCount) {
        case 8:
            return row[x];
        case 4:
            return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;  // the high nibble first
        default:
            return (row[x >> 3] >> (7 - (x & 7))) & 1;  // the most significant bit first
    }
}

}  // namespace

extern "C" {

constinit WORD g_BmpPalette[256] = {};
constinit const char* const g_BmpModeNames[4] = {"RGB", "RLE8", "RLE4", ""};

WORD GetLe16(const void* address) { return LeRead16(static_cast<const BYTE*>(address)); }

DWORD GetLe32(const void* address) { return LeRead32(static_cast<const BYTE*>(address)); }

LONG SetPaletteEntry(ForthContext*, DWORD index, DWORD red, DWORD green, DWORD blue) {
    if (index > 255) return -1;
    g_BmpPalette[index] = static_cast<WORD>(((blue & 0xF8) >> 3) | ((green & 0xFC) << 3) | ((red & 0xF8) << 8));
    return 0;
}

void FillWords(DWORD* first, DWORD* end, DWORD value) {
    for (volatile DWORD* p = first; p < end; ++p) *p = value;
}

DWORD IsBmpImage(ForthContext* ctx, const BYTE* data) {
    if (GetLe16(data) != kBmpMagic) return 0;
    const DWORD compression = GetLe32(data + 30);
    if (compression != 0) {
        ForthPrint(ctx, "Wrong Compression %d?\n", compression);
        return 0;
    }
    return 1;
}

void ForthDisplayWord(ForthContext* ctx, ForthEntry*) {
    // The unit's clocks on and its resets released before anything touches it.
    const DWORD pmua = RTCTX_GetUserRegister(RTCTX_PMUA, 0);
    hal::write32(pmua + MONITOR_PMUA_LCD_CRC, 0x7F);

    const DWORD bpp = disp(MONITOR_DISP_BPP);
    const DWORD group = bpp == 12 ? PMX_GROUP_LCD_12BIT
                        : bpp == 18 ? PMX_GROUP_LCD_18BIT
                        : bpp == 24 ? PMX_GROUP_LCD_24BIT
                                    : PMX_GROUP_LCD_16BIT;
    PMX_ActivateGroup(group, TRUE);
    const DWORD strength = disp(MONITOR_DISP_BUFFER_STRENGTH);
    PMX_SetDrvType(strength <= 3 ? strength : 2);

    const DWORD gpio = RTCTX_GetUserRegister(RTCTX_GPIO, 0);
    setPins(gpio, false);

    const DWORD cx = disp(MONITOR_DISP_CX_SCREEN), cy = disp(MONITOR_DISP_CY_SCREEN);
    const DWORD hb = disp(MONITOR_DISP_H_BACK_PORCH), hf = disp(MONITOR_DISP_H_FRONT_PORCH);
    const DWORD hs = disp(MONITOR_DISP_H_SYNC_WIDTH);
    const DWORD vb = disp(MONITOR_DISP_V_BACK_PORCH), vf = disp(MONITOR_DISP_V_FRONT_PORCH);
    const DWORD vs = disp(MONITOR_DISP_V_SYNC_WIDTH);
    const DWORD sync = disp(MONITOR_DISP_SYNC_POLARITY);

    lcd(LCD_DMA0, 0x08000000);
    lcd(LCD_DMA1, 0x81);
    lcd(LCD_PADS, 0);
    lcd(LCD_1C0, 0);
    lcd(LCD_1C8, 5);
    lcd(LCD_PADS, bpp == 12 ? 5 : bpp == 18 ? 2 : bpp == 24 ? 0 : 4);
    lcd(LCD_ACTIVE_SIZE, size16(cx, cy));
    lcd(LCD_H_PORCH, size16(hf, hb));
    lcd(LCD_V_PORCH, size16(vf, vb));
    lcd(LCD_TOTAL_SIZE, size16(cx + hb + hf + hs, cy + vb + vf + vs));
    lcd(LCD_124, 0);
    lcd(LCD_CLOCK_DIVIDER, disp(MONITOR_DISP_CLOCK_DIVIDER));
    lcd(LCD_CLOCK_ENABLES, 0);
    lcd(LCD_PANEL, bpp == 12   ? sync | 0x410FF000
                   : bpp == 18 ? (sync & 0x8FFFFFFF) | 0x210FF000
                   : bpp == 24 ? sync | 0x610FF000
                               : sync | 0x010FF000);
    lcdModify(LCD_DMA1, 0x70000000, 0x20000000);
    lcd(LCD_130, 0);
    lcd(LCD_134, 0);
    lcd(LCD_138, 0);
    lcdModify(LCD_DMA1, 0x07000000, 0);
    lcdModify(LCD_DMA1, 0x00030000, 0x00010000);
    lcdModify(LCD_DMA1, 0x003C0000, 0);
    lcdModify(LCD_DMA1, 0x00030000, 0x00030000);
    lcdModify(LCD_DMA0, 1u << 8, 0);
    lcdModify(LCD_PANEL, 1u << 11, 0);
    lcdModify(LCD_DMA0, 1u << 0 | 1u << 29 | 1u << 28, 0);
    lcdModify(LCD_CLOCK_ENABLES, 0, 1u << 6);
    lcdModify(LCD_DMA0, 1u << 30, 0);
    lcdModify(LCD_CLOCK_ENABLES, 0, 1u << 5);
    lcdModify(LCD_DMA0, 1u << 24, 0);
    lcdModify(LCD_CLOCK_ENABLES, 0, 1u << 7);
    lcd(LCD_1AC, 0x4000);
    lcd(LCD_1B0, 0x20004000);
    lcd(LCD_1B4, 0x4000);
    const DWORD fb = disp(MONITOR_DISP_FRAME_BUFFER);
    lcd(LCD_FRAME_START, fb);
    lcd(LCD_FRAME_START2, 0);
    lcd(LCD_PITCH, cx * bpp / 8);
    lcd(LCD_FRAME_SIZE, size16(cx, cy));
    lcd(LCD_ZOOMED_SIZE, size16(cx, cy));
    lcdModify(LCD_DMA0, 0xF0000 | 0x1C00 | 0x200, 0x100);  // graphics DMA on

    // Two bytes per pixel, whatever Bpp says, through the uncached view, and no further than
    // the RAM goes: a panel larger than the memory behind FrameBuffer is not cleared past it.
    uint64_t clear = uint64_t(cx) * cy * 2;
    const DWORD room = ramBehind(ctx, fb);
    if (clear > room) {
        ForthPrint(ctx, "Frame buffer 0x%x: %d bytes of RAM behind it, cleared no further\n", fb, room);
        clear = room;
    }
    auto* first = ForthPtr<DWORD>(fb + 0xA0000000);
    FillWords(first, first + DWORD(clear / 4), 0);

    lcdModify(LCD_PANEL, 0, kPanelOn);
    PXA_OST_DelayUs(kPanelSettleUs);
    setPins(gpio, true);

    const DWORD feature = disp(MONITOR_DISP_FEATURE);
    if (((feature >> 24) & 7) == 4) gpio_SetPwm((feature >> 16) & 0xFF, MonitorPwmDuty(disp(MONITOR_DISP_BRIGHTNESS)));
    if (((feature >> 28) & 0xF) == 4) gpio_SetPwm((feature >> 8) & 0xFF, MonitorPwmDuty(disp(MONITOR_DISP_CONTRAST)));
}

void DisplaySetFrame(ForthContext* ctx) {
    const DWORD address = ForthPop(ctx);
    const DWORD bpp = ForthPop(ctx);
    const DWORD width = ForthPop(ctx);
    const DWORD height = ForthPop(ctx);
    ForthPrint(ctx, "f:0x%x, bpp:%d, x:%d, y:%d\n", address, bpp, width, height);
    // The controller answers only with its clock on (display turns it on); a unit that is
    // not clocked is not to be touched.
    if (!controllerClocked()) {
        ForthPrint(ctx, "Display not set up: no frame set (run display first)\n");
        return;
    }
    lcd(LCD_FRAME_START, address);
    lcd(LCD_FRAME_START2, 0);
    lcd(LCD_PITCH, width * bpp / 8);
    lcd(LCD_FRAME_SIZE, size16(width, height));
}

void ShowBitmap(ForthContext* ctx, const BYTE* image, DWORD bytes) {
    const BmpHeader h = readHeader(image);
    printHeader(ctx, image, h);
    if (!showable(ctx, h, bytes)) return;
    loadPalette(ctx, image, h, bytes);

    const DWORD frameBuffer = disp(MONITOR_DISP_FRAME_BUFFER);
    auto* fb = static_cast<volatile WORD*>(OALPAtoVA(frameBuffer, FALSE));
    ForthPrint(ctx, "Using FBADR at 0x%x\n", fb);
    if (!fb) {
        ForthPrint(ctx, "No memory at the frame buffer 0x%x\n", frameBuffer);
        return;
    }
    // The part of the picture the screen holds: its top left.
    const DWORD cx = disp(MONITOR_DISP_CX_SCREEN), cy = disp(MONITOR_DISP_CY_SCREEN);
    const DWORD width = h.width < cx ? h.width : cx;
    DWORD height = h.height < cy ? h.height : cy;
    // Lines only as far as the RAM behind the frame buffer holds them.
    const uint64_t lineBytes = uint64_t(width) * 2;
    const uint64_t fit = lineBytes ? ramBehind(ctx, frameBuffer) / lineBytes : height;
    if (height > fit) {
        height = DWORD(fit);
        if (height == 0) {
            ForthPrint(ctx, "No memory at the frame buffer 0x%x\n", frameBuffer);
            return;
        }
    }
    const BYTE* pixels = image + h.dataOffset;
    ForthPrint(ctx, "height:%d width:%d src:0x%x\n", height, width, pixels);
    const uint64_t rowBytes = (uint64_t(h.width) * h.bitCount + 31) / 32 * 4;
    ForthPrint(ctx, "height:%d width:%d src:0x%x\n", height, width, pixels);
    for (DWORD y = 0; y < height; ++y) {
        // Rows are stored bottom-up: the frame's line y is the picture's row height - 1 - y.
        const uint64_t rowAt = h.dataOffset + uint64_t(h.height - 1 - y) * rowBytes;
        volatile WORD* line = fb + y * width;
        for (DWORD x = 0; x < width; ++x) {
            if (rowAt + (uint64_t(x) * h.bitCount) / 8 >= bytes) break;  // beyond the file
            line[x] = g_BmpPalette[pixelIndex(image + rowAt, x, h.bitCount)];
        }
    }
    ForthPush(ctx, height);
    ForthPush(ctx, width);
    ForthPush(ctx, 16);
    ForthPush(ctx, frameBuffer);
    DisplaySetFrame(ctx);
}

void ForthShowWord(ForthContext* ctx, ForthEntry*) {
    const BYTE* image = ForthPtr<const BYTE>(ForthPop(ctx));
    // In memory the header's file size is all there is to go by.
    ShowBitmap(ctx, image, GetLe32(image + 2));
}

}  // extern "C"
