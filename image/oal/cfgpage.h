// The loader's configuration page: its persistent 4096-byte copy of BSP_ARGS at the start of
// block 6 (2048-byte pages) or block 28 (512-byte pages), read whole and written back whole;
// the running system changes only the update-mode field in it.
#pragma once
#include "flash/fmd.h"
#include "oal_types.h"

inline constexpr DWORD CFG_PAGE_BYTES = 4096;
inline constexpr DWORD CFG_BLOCK_BUFFER_BYTES = 0x20000;

extern "C" {
extern BYTE g_CfgPageBuffer[CFG_BLOCK_BUFFER_BYTES];
BOOL FlashReadCfgPage(BYTE* record, SectorInfo* info);
BOOL FlashWriteCfgPage(const BYTE* record, SectorInfo* info);
// FALSE only when the page was to be rewritten and the flash write failed (or the flash
// stack was busy); an unreadable or foreign page is left alone and logged.
BOOL OALSetEbootFlag(DWORD value);
BOOL OALIoCtlHalUpdateMode(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
BOOL OALIoCtlHalQueryFormatPartition(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);
}
