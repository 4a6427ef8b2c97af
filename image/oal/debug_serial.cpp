/*
 * Passes formatted text on byte by byte, each character cut to its low eight bits. At start-up the
 * boot-arguments header is checked first: a valid one decides who owns the UART, an invalid one
 * logs the mismatch and halts.
 */
#include "oal/debug_serial.h"

#include <cstdarg>

#include "hal/hal.h"
#include "nkservices.h"
#include "oal/bsp_args.h"

extern "C" {

DWORD g_DebugSerialOwnsUart = 0;

void OALDebugSerialInit(DWORD /*uartPA*/, DWORD /*reserved*/) {}

void OEMWriteDebugByte(BYTE /*b*/) {}

int OEMReadDebugByte() { return -2; }  // no data

void OEMWriteDebugString(LPCWSTR s) {
    for (; *s; ++s) OEMWriteDebugByte(static_cast<BYTE>(*s));
}

void OALLogSerial(LPCWSTR fmt, ...) {
    // The mismatch text below has 127 characters, so with its terminator it fills this buffer
    // exactly.
    WCHAR buf[128];
    va_list ap;
    va_start(ap, fmt);
    NKwvsprintfW(buf, fmt, ap, 128);
    va_end(ap);
    OEMWriteDebugString(buf);
}

void OEMInitDebugSerial() {
    g_pBSPArgs = bspArgs();
    if (OALArgsHeaderValid(g_pBSPArgs)) {
        g_DebugSerialOwnsUart = g_pBSPArgs->serialFlags & 1;
        OALDebugSerialInit(g_pBSPArgs->dbgSerialPhysAddr, 0);
        return;
    }
    OALDebugSerialInit(0xD4017000, 0);
    g_DebugSerialOwnsUart = 1;
    OALLogSerial(u"Eboot and OS version mismatch!!! \r\nPlease erase the flash, burn bootimage and OS of same version, then try again.\r\nHalt here!\r\n");
    hal::halt("Eboot and OS version mismatch: the BSP_ARGS header is not ARGS 1.26 of 4096 bytes");
}

}  // extern "C"
