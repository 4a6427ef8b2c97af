// Registry initialisation at IOCTL_HAL_INITREGISTRY: the board's settings from BSP_ARGS and
// the export of the monitor's QRB and DISP variables under the volatile key System\QRB\Boot.
#pragma once
#include "monitor/forth.h"
#include "oal/bsp_args.h"
#include "oal_ioctl.h"
#include "oal_types.h"

inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;

// BSP_ARGS LogicalLoc values that name the KITL transport.
inline constexpr DWORD KITL_LOC_USB_SERIAL = 0x11110000;
inline constexpr DWORD KITL_LOC_ETHERNET = 0xC0800000;
inline constexpr DWORD KITL_LOC_USB_RNDIS = 0xD4208000;

extern "C" {
extern BYTE g_oalMacBytes[6];  // parsed from the monitor text _MAC here, read by the device-id IOCTL

BOOL OALIoCtlHalInitRegistryVovudaro(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
void OALKitlInitRegistry();
void OALInitKdRegistry();
void OALInitDisplayRegistry(BSP_ARGS* args);
void OALInitUsbRegistry(BSP_ARGS* args);
BOOL OALSetDriverFlags(LPCWSTR keyPath, DWORD value);
void OALSetForthRegistryValue(HKEY key, const ForthEntry* entry);
BYTE OALParseHexPair(const char* text);
DWORD OALWcsLen(LPCWSTR s);
}
