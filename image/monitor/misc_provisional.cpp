// provisional until the board GPIO/logic, Ethernet and suspend code exist: weak stand-ins
// for the services the MISC words gpio, PHY and suspend words call, so that the image links.
// They do nothing and answer 0; the real definitions replace them at link time (and this
// file goes when they are in).
#include "monitor/misc_services.h"

extern "C" {

__attribute__((weak)) void gpio_Init(DWORD, DWORD, BOOL, BOOL) {}
__attribute__((weak)) DWORD gpio_GetLevel(DWORD, DWORD) { return 0; }
__attribute__((weak)) void gpio_SetLevel(DWORD, DWORD, BOOL) {}
__attribute__((weak)) void MFU_GetContext(MFU_CONTEXT** context) { *context = nullptr; }
__attribute__((weak)) BYTE MFU_GetPhyAddr(MFU_CONTEXT*) { return 0; }
__attribute__((weak)) DWORD MFU_SmiRead(MFU_CONTEXT*, DWORD, DWORD, DWORD* value) {
    *value = 0;
    return 0;
}
__attribute__((weak)) DWORD MFU_SmiWrite(MFU_CONTEXT*, DWORD, DWORD, DWORD) { return 0; }
__attribute__((weak)) void OALSuspend() {}

}  // extern "C"
