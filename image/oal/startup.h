// Start-up entry, the start-up memory map and the small routines kept beside them.
#pragma once
#include "oal_types.h"

struct ADDRESS_TABLE_ROW {
    DWORD cachedVa;
    DWORD pa;
    DWORD sizeMb;
};
static_assert(sizeof(ADDRESS_TABLE_ROW) == 12);

inline constexpr DWORD kAddressTableRows = 10;  // nine rows and the zero row

extern "C" {
extern ADDRESS_TABLE_ROW OEMAddressTable[kAddressTableRows];
extern DWORD g_CmdLinePA;
void StartUp(DWORD r0, DWORD r1);
DWORD OALArgsCheckL2Enable();
int OALFindHighestGpioEdge(DWORD* bankBase, DWORD* mask);
DWORD OALCountLeadingZeros(DWORD x);
DWORD OALReadMainId();
}
