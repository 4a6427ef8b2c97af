// The display and the splash screen: the DISP word display programs the SoC's LCD controller
// for the panel the DISP settings describe, clears the frame buffer, powers the panel through
// up to two board pins and sets brightness and contrast on PWM outputs; the FILE word show
// puts an uncompressed BMP picture into the frame buffer and points the controller at it.
//
// BMP as read here (little-endian; fields read a byte at a time): 'BM' at 0, file size at
// 2, pixel-data offset at 10, the information header from 14 (its size at 14, width 18,
// height 22, planes 26, bits per pixel 28, compression 30, image size 34, resolutions 38
// and 42, colours used 46), the palette of 4-byte entries (blue, green, red, 0) right behind
// the information header, rows bottom-up, each padded to a multiple of 4 bytes.
#pragma once
#include "monitor/forth.h"

// Positions in the DISP table.
enum MonitorDispIndex : DWORD {
    MONITOR_DISP_DISPLAY = 0,
    MONITOR_DISP_FRAME_BUFFER = 1,
    MONITOR_DISP_BPP = 2,
    MONITOR_DISP_CX_SCREEN = 3,
    MONITOR_DISP_CY_SCREEN = 4,
    MONITOR_DISP_CLOCK_DIVIDER = 5,
    MONITOR_DISP_H_BACK_PORCH = 6,
    MONITOR_DISP_H_FRONT_PORCH = 7,
    MONITOR_DISP_H_SYNC_WIDTH = 8,
    MONITOR_DISP_V_BACK_PORCH = 9,
    MONITOR_DISP_V_FRONT_PORCH = 10,
    MONITOR_DISP_V_SYNC_WIDTH = 11,
    MONITOR_DISP_SYNC_POLARITY = 12,
    MONITOR_DISP_FEATURE = 13,
    MONITOR_DISP_DISPLAY_ON = 14,
    MONITOR_DISP_BRIGHTNESS = 15,
    MONITOR_DISP_CONTRAST = 16,
    MONITOR_DISP_BUFFER_STRENGTH = 17,
    MONITOR_DISP_ENTRIES = 18,
};
inline DWORD& MonitorDispValue(MonitorDispIndex i) { return g_ForthDispTable[i].value.u; }

// The controller's registers at the fixed uncached window over physical 0xD420B000.
inline constexpr DWORD MONITOR_LCD_VA = 0xBFF0B000;
// The display unit's clock and reset register of the PMUA (clock id PXA_PMUA_LCD_CRC) and
// the bits that let its registers answer (bus side out of reset and clocked).
inline constexpr DWORD MONITOR_PMUA_LCD_CRC = 0x4C;
inline constexpr DWORD MONITOR_LCD_BUS_CLOCKED = 0x09;

// The duty cycle of a Brightness or Contrast setting: its percentage (bits 0-7, at most
// 100), or 100 minus it when bits 16-23 are above bits 8-15.
constexpr INT32 MonitorPwmDuty(DWORD setting) {
    DWORD p = setting & 0xFF;
    // Bits 0-7 hold up to 255: a setting above 100 percent is full scale, so the duty stays
    // a percentage whichever way the setting counts.
    if (p > 100) p = 100;
    const DWORD a = (setting >> 8) & 0xFF, b = (setting >> 16) & 0xFF;
    return static_cast<INT32>(b > a ? 100 - p : p);
}

extern "C" {
// 256 RGB565 colours: red bits 11-15, green 5-10, blue 0-4.
extern WORD g_BmpPalette[256];
// "RGB", "RLE8", "RLE4" and no name, by compression modulo 4.
extern const char* const g_BmpModeNames[4];

// display (DISP word).
void ForthDisplayWord(ForthContext* ctx, ForthEntry* entry);
// show (FILE word): image address on top, consumed.
void ForthShowWord(ForthContext* ctx, ForthEntry* entry);
// Data stack: height, width, bits per pixel, frame address on top; all four consumed.
void DisplaySetFrame(ForthContext* ctx);
// Shows the BMP image at `image`, of which `bytes` bytes are there (the file's size).
void ShowBitmap(ForthContext* ctx, const BYTE* image, DWORD bytes);
// 1 when data starts with 'BM' and has compression 0.
DWORD IsBmpImage(ForthContext* ctx, const BYTE* data);
WORD GetLe16(const void* address);
DWORD GetLe32(const void* address);
// 0, or -1 (nothing stored) for an index outside 0-255.
LONG SetPaletteEntry(ForthContext* ctx, DWORD index, DWORD red, DWORD green, DWORD blue);
void FillWords(DWORD* first, DWORD* end, DWORD value);
}
