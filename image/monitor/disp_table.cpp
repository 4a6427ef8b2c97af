// The DISP vocabulary: the word display and the 17 settings that describe the LCD panel
// (exported to the registry for the display driver). The last table of the chain: the
// dictionary blocks follow it.
#include "monitor/display.h"
#include "monitor/forth_table.h"

namespace {
constexpr ForthName kDisplay{"display"};
constexpr ForthName kFrameBuffer{"FrameBuffer"};
constexpr ForthName kBpp{"Bpp"};
constexpr ForthName kCxScreen{"CxScreen"};
constexpr ForthName kCyScreen{"CyScreen"};
constexpr ForthName kClockDivider{"ClockDivider"};
constexpr ForthName kHBackPorch{"HBackPorch"};
constexpr ForthName kHFrontPorch{"HFrontPorch"};
constexpr ForthName kHSyncWidth{"HSyncWidth"};
constexpr ForthName kVBackPorch{"VBackPorch"};
constexpr ForthName kVFrontPorch{"VFrontPorch"};
constexpr ForthName kVSyncWidth{"VSyncWidth"};
constexpr ForthName kSyncPolarity{"SyncPolarity"};
constexpr ForthName kFeature{"Feature"};
constexpr ForthName kDisplayOn{"DisplayOn"};
constexpr ForthName kBrightness{"Brightness"};
constexpr ForthName kContrast{"Contrast"};
constexpr ForthName kBufferStrength{"BufferStrength"};
}  // namespace

extern "C" {
constinit ForthEntry g_ForthDispTable[] = {
    ForthCode(kDisplay, ForthDisplayWord),
    ForthVar(kFrameBuffer, 0x06C00000),   // physical address of the frame buffer
    ForthVar(kBpp, 16),
    ForthVar(kCxScreen, 640),
    ForthVar(kCyScreen, 480),
    ForthVar(kClockDivider, 0x8000001B),
    ForthVar(kHBackPorch, 2),
    ForthVar(kHFrontPorch, 53),
    ForthVar(kHSyncWidth, 25),
    ForthVar(kVBackPorch, 1),
    ForthVar(kVFrontPorch, 2),
    ForthVar(kVSyncWidth, 1),
    ForthVar(kSyncPolarity, 0x0C),
    ForthVar(kFeature, 0xFF000000),
    ForthVar(kDisplayOn, 0),
    ForthVar(kBrightness, 0),
    ForthVar(kContrast, 0),
    ForthVar(kBufferStrength, 2),
    ForthEnd(),
};
static_assert(sizeof(g_ForthDispTable) / sizeof(ForthEntry) == MONITOR_DISP_ENTRIES + 1);
}  // extern "C"
