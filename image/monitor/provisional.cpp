// provisional: a weak stand-in for the monitor's flash geometry record until the flash
// words define it; their definition replaces this one at link time.
#include "monitor/provisional.h"

extern "C" {
// Zeros until a flash word fills it.
__attribute__((weak)) MonitorFlashGeometry g_MonitorFlashInfo = {};
}
