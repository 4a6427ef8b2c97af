// provisional until the board GPIO code exists: weak stand-ins for the services the MISC
// words' GPIO words call, so that the image links.
// They do nothing and answer 0; the real definitions replace them at link time (and this
// file goes when they are in).
#include "monitor/misc_services.h"

extern "C" {

__attribute__((weak)) void gpio_Init(DWORD, DWORD, BOOL, BOOL) {}
__attribute__((weak)) DWORD gpio_GetLevel(DWORD, DWORD) { return 0; }
__attribute__((weak)) void gpio_SetLevel(DWORD, DWORD, BOOL) {}

}  // extern "C"
