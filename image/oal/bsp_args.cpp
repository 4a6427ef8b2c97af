// Boot-arguments queries, the factory-default page and the UUID build.
#include "oal/bsp_args.h"

#include "lib/bytes.h"
#include "lib/le.h"
#include "nkservices.h"
#include "oal/dbgzones.h"
#include "oal/debug_serial.h"

extern "C" {

// Hands out pointers into the live boot-arguments page, so a caller that writes through one
// changes the page itself. OALArgsQuery checks the header first, refills the page with defaults if
// that fails, then picks the field for the code. The UUID is built on demand from the device id.
// Access goes through bspArgs(), not through this pointer, which starts null.
BSP_ARGS* g_pBSPArgs = nullptr;

constinit const BYTE g_UuidPad[16] = {0x04, 0x89, 0x2A, 0x3A, 0x70, 0xDB, 0x3D, 0x4A,
                                      0xB3, 0xE4, 0x30, 0xF2, 0x48, 0x94, 0x50, 0x2E};

// Fields not set below stay zero, among them the device id and the UUID, so the next UUID query
// builds it again.
void OALArgsFactoryDefaults(BSP_ARGS* p) {
    NKDbgPrintfW(u"\r\nResetting factory default configuration...\r\n");
    FillBytes(p, 0, sizeof(BSP_ARGS));  // clears the resume record too
    p->argsSignature = BSP_ARGS_SIGNATURE;
    p->version1 = BSP_ARGS_VERSION1;
    p->version2 = BSP_ARGS_VERSION2;
    p->size = sizeof(BSP_ARGS);
    p->PhysicalLoc = 0xD4208000;
    p->kitlMac[0] = 0x0200;
    p->kitlMac[1] = 0xC3B3;
    p->kitlMac[2] = 0x115F;
    p->ipAddress = 0x0150A8C0;
    p->ipMask = 0x00FFFFFF;
    p->dbgSerialPhysAddr = 0xD4017000;
    p->l2CacheEnable = 1;
    p->w084 = 1;
    p->w088 = 1;
    p->gcuClock = 0xF;
    p->w098 = 3;
    p->cfgMagic = BSP_ARGS_CFG_MAGIC;
    p->serialFlags = 2;
    p->w0CC = 8;
    p->w0D8 = 1;
    p->panelIndex = 2;
    p->displayRotation = -1;
    p->ipmMode = 0x33;
    p->ipmCurrentOP = 4;
    p->ipmMinOP = 4;
    p->ipmMaxOP = 4;
    p->w100 = 12000000;
    p->w104 = 8;
    p->w108 = 1;
    p->w10C = 1;
    p->w110 = 3;
    p->usbFnClasses = 2;
    p->usbHostEnable = 1;
    p->w128 = 120000;
    p->w130 = 3;
}

// Right-aligns the device id in the 16 bytes and fills the front from g_UuidPad. A 4-character id
// gives 12 pad bytes, then the id at uuid[12]; an empty id gives the whole pad.
void OALArgsBuildUuid(BSP_ARGS* p) {
    DWORD len = 0;
    while (len < sizeof p->deviceIdString && p->deviceIdString[len] != 0) ++len;
    // The scan stops at 16, so an id without a terminator gives 0 here and the subtraction cannot
    // wrap.
    DWORD padLen = sizeof p->uuid - len;
    CopyBytes(p->uuid, g_UuidPad, padLen);
    CopyBytes(p->uuid + padLen, p->deviceIdString, len);
}

LPVOID OALArgsQuery(DWORD code) {
    const bool trace = zoneOn(ZONE_BIT_ARGS | ZONE_BIT_FUNCTION);
    if (trace) NKDbgPrintfW(u"+OALArgsQuery(%d)\r\n", code);
    BSP_ARGS* p = bspArgs();
    if (!OALArgsHeaderValid(p)) {
        OALLogSerial(u"Invalid BSP Args. Reset to default value");
        OALArgsFactoryDefaults(p);
    }
    LPVOID r = nullptr;
    switch (code) {
        case OAL_ARGS_QUERY_DEVID: r = p->deviceIdString; break;
        case OAL_ARGS_QUERY_KITL: r = &p->kitlFlags; break;
        case OAL_ARGS_QUERY_UUID: {
            // A zero first word means not built yet. A built UUID starts with 0x04 or, for a
            // 16-character id, with a nonzero character, so it is not built twice.
            if (LeRead32(p->uuid) == 0) OALArgsBuildUuid(p);
            r = p->uuid;
            break;
        }
        case OAL_ARGS_QUERY_UPDATEMODE:
            NKDbgPrintfW(u"OAL_ARGS_QUERY_UPDATEMODE return %d\r\n", p->updateMode);
            r = &p->updateMode;
            break;
        case BSP_ARGS_QUERY_DBGSERIAL: r = &p->dbgSerialPhysAddr; break;
        case BSP_ARGS_QUERY_FORMATPARTITION:
            NKDbgPrintfW(u"BSP_ARGS_QUERY_FORMATPARTITION return %d\r\n", p->formatPartition);
            r = &p->formatPartition;
            break;
        case BSP_ARGS_QUERY_L2CACHE: r = &p->l2CacheEnable; break;
        case BSP_ARGS_QUERY_WORD78: r = &p->word78; break;
        default: break;
    }
    if (trace) NKDbgPrintfW(u"-OALArgsQuery(pData = 0x%08x)\r\n", r);
    return r;
}

}  // extern "C"
