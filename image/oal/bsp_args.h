// The boot-arguments page: 4096 bytes at physical 0 that the boot loader leaves, seen by
// the image through the uncached view at 0xA0000000 (g_pBSPArgs). Layout shared with the
// loader and the monitor: every offset is fixed.
#pragma once
#include <cstddef>

#include "oal_types.h"

struct BSP_ARGS {
    BYTE resumeRecord[12];        // 0x000 OAL_RESUME_RECORD
    DWORD argsSignature;          // 0x00C "ARGS"
    WORD version1;                // 0x010 1
    WORD version2;                // 0x012 26
    DWORD size;                   // 0x014 4096
    BYTE deviceIdString[16];      // 0x018
    BYTE uuid[16];                // 0x028
    DWORD kitlFlags;              // 0x038 start of the KITL block
    DWORD kitl3C;                 // 0x03C
    DWORD kitl40;                 // 0x040
    DWORD LogicalLoc;             // 0x044
    DWORD PhysicalLoc;            // 0x048
    DWORD kitl4C;                 // 0x04C
    WORD kitlMac[3];              // 0x050
    WORD pad56;                   // 0x056
    DWORD ipAddress;              // 0x058
    DWORD ipMask;                 // 0x05C
    DWORD kitl60;                 // 0x060 end of the KITL block
    DWORD dbgSerialPhysAddr;      // 0x064
    DWORD pinMapping;             // 0x068
    DWORD w06C;                   // 0x06C
    DWORD updateMode;             // 0x070
    DWORD formatPartition;        // 0x074
    DWORD word78;                 // 0x078
    DWORD l2CacheEnable;          // 0x07C
    DWORD w080, w084, w088;       // 0x080
    DWORD gcuClock;               // 0x08C
    DWORD w090, w094, w098, w09C; // 0x090
    DWORD bootImageStart;         // 0x0A0
    DWORD bootImageLength;        // 0x0A4
    DWORD bootImageLaunch;        // 0x0A8
    DWORD cfgMagic;               // 0x0AC
    DWORD w0B0, w0B4, w0B8, w0BC; // 0x0B0
    DWORD w0C0, w0C4;             // 0x0C0
    DWORD serialFlags;            // 0x0C8
    DWORD w0CC, w0D0, w0D4, w0D8; // 0x0CC
    DWORD bltOption;              // 0x0DC
    DWORD panelIndex;             // 0x0E0
    LONG displayRotation;         // 0x0E4
    DWORD w0E8, w0EC;             // 0x0E8
    DWORD ipmMode;                // 0x0F0
    DWORD ipmCurrentOP;           // 0x0F4
    DWORD ipmMinOP;               // 0x0F8
    DWORD ipmMaxOP;               // 0x0FC
    DWORD w100, w104, w108, w10C, w110; // 0x100
    DWORD kdEnable;               // 0x114
    DWORD w118;                   // 0x118
    DWORD usbFnClasses;           // 0x11C
    DWORD usbHostEnable;          // 0x120
    DWORD profFlags;              // 0x124
    DWORD w128, w12C, w130;       // 0x128
    BYTE r134[0x188 - 0x134];
    DWORD gpio116Event[2];        // 0x188
    BYTE r190[0x200 - 0x190];
    DWORD dmaStatus[32];          // 0x200
    BYTE r280[0x300 - 0x280];
    DWORD forthContext;           // 0x300 the monitor's data-stack pointer
    DWORD displayFlags;           // 0x304
    BYTE r308[0x800 - 0x308];
    BYTE settingsScript[2048];    // 0x800
};
static_assert(sizeof(BSP_ARGS) == 4096);
static_assert(offsetof(BSP_ARGS, argsSignature) == 0x00C);
static_assert(offsetof(BSP_ARGS, deviceIdString) == 0x018);
static_assert(offsetof(BSP_ARGS, uuid) == 0x028);
static_assert(offsetof(BSP_ARGS, kitlFlags) == 0x038);
static_assert(offsetof(BSP_ARGS, PhysicalLoc) == 0x048);
static_assert(offsetof(BSP_ARGS, kitlMac) == 0x050);
static_assert(offsetof(BSP_ARGS, ipAddress) == 0x058);
static_assert(offsetof(BSP_ARGS, ipMask) == 0x05C);
static_assert(offsetof(BSP_ARGS, dbgSerialPhysAddr) == 0x064);
static_assert(offsetof(BSP_ARGS, updateMode) == 0x070);
static_assert(offsetof(BSP_ARGS, formatPartition) == 0x074);
static_assert(offsetof(BSP_ARGS, l2CacheEnable) == 0x07C);
static_assert(offsetof(BSP_ARGS, gcuClock) == 0x08C);
static_assert(offsetof(BSP_ARGS, bootImageStart) == 0x0A0);
static_assert(offsetof(BSP_ARGS, cfgMagic) == 0x0AC);
static_assert(offsetof(BSP_ARGS, serialFlags) == 0x0C8);
static_assert(offsetof(BSP_ARGS, bltOption) == 0x0DC);
static_assert(offsetof(BSP_ARGS, displayRotation) == 0x0E4);
static_assert(offsetof(BSP_ARGS, ipmMode) == 0x0F0);
static_assert(offsetof(BSP_ARGS, ipmMaxOP) == 0x0FC);
static_assert(offsetof(BSP_ARGS, kdEnable) == 0x114);
static_assert(offsetof(BSP_ARGS, usbFnClasses) == 0x11C);
static_assert(offsetof(BSP_ARGS, profFlags) == 0x124);
static_assert(offsetof(BSP_ARGS, gpio116Event) == 0x188);
static_assert(offsetof(BSP_ARGS, dmaStatus) == 0x200);
static_assert(offsetof(BSP_ARGS, forthContext) == 0x300);
static_assert(offsetof(BSP_ARGS, displayFlags) == 0x304);
static_assert(offsetof(BSP_ARGS, settingsScript) == 0x800);

inline constexpr DWORD BSP_ARGS_UNCACHED_VA = 0xA0000000;
inline constexpr DWORD BSP_ARGS_SIGNATURE = 0x53475241;  // "ARGS"
inline constexpr WORD BSP_ARGS_VERSION1 = 1;
inline constexpr WORD BSP_ARGS_VERSION2 = 26;
inline constexpr DWORD BSP_ARGS_CFG_MAGIC = 0x01020305;

// Query codes of OALArgsQuery.
inline constexpr DWORD OAL_ARGS_QUERY_DEVID = 1;
inline constexpr DWORD OAL_ARGS_QUERY_KITL = 2;
inline constexpr DWORD OAL_ARGS_QUERY_UUID = 3;
inline constexpr DWORD OAL_ARGS_QUERY_UPDATEMODE = 5;
inline constexpr DWORD BSP_ARGS_QUERY_DBGSERIAL = 0x40;
inline constexpr DWORD BSP_ARGS_QUERY_FORMATPARTITION = 0x41;
inline constexpr DWORD BSP_ARGS_QUERY_L2CACHE = 0x42;
inline constexpr DWORD BSP_ARGS_QUERY_WORD78 = 0x43;

extern "C" {
extern BSP_ARGS* g_pBSPArgs;
extern const BYTE g_UuidPad[16];
LPVOID OALArgsQuery(DWORD code);
void OALArgsFactoryDefaults(BSP_ARGS* page);
void OALArgsBuildUuid(BSP_ARGS* page);
}

inline BSP_ARGS* bspArgs() { return reinterpret_cast<BSP_ARGS*>(BSP_ARGS_UNCACHED_VA); }

// The four header tests. Callers pass the page as they reach it (the MMU-off check reads
// physical 0 through the HAL instead, see OALArgsCheckL2Enable).
inline bool OALArgsHeaderValid(const BSP_ARGS* p) {
    return p->argsSignature == BSP_ARGS_SIGNATURE && p->version1 == BSP_ARGS_VERSION1 &&
           p->version2 == BSP_ARGS_VERSION2 && p->size == sizeof(BSP_ARGS);
}
