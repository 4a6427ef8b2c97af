// Cache, TLB and L2 maintenance, the processor-feature query and the iWMMXt context moves.
#pragma once
#include "oal_types.h"

// Describes the cache geometry and declares the maintenance calls that use it. OEMCacheRangeFlush
// is the combined entry: it takes the flags below and reads sizes from g_oalCacheInfo. The
// lower-level line and way functions take their geometry as arguments and check nothing, so their
// callers must pass matching values and aligned addresses.
struct OAL_CACHE_INFO {
    DWORD L1Flags;
    DWORD L1ICacheSize, L1ICacheLineSize, L1ICacheNumWays;
    DWORD L1DCacheSize, L1DCacheLineSize, L1DCacheNumWays;
    DWORD L2Flags;
    DWORD L2ICacheSize, L2ICacheLineSize, L2ICacheNumWays;
    DWORD L2DCacheSize, L2DCacheLineSize, L2DCacheNumWays;
    DWORD L1DCacheLines;
    DWORD L2CacheLines;
};
// Sixteen DWORDs without padding; the positional initializer of g_oalCacheInfo depends on this
// field order.
static_assert(sizeof(OAL_CACHE_INFO) == 64);

// OEMCacheRangeFlush flags.
inline constexpr DWORD CACHE_SYNC_DISCARD = 0x01;
inline constexpr DWORD CACHE_SYNC_INSTRUCTIONS = 0x02;
// Also brings in the L2 writeback. Has no effect of its own when CACHE_SYNC_DISCARD is set too.
inline constexpr DWORD CACHE_SYNC_WRITEBACK = 0x04;
inline constexpr DWORD CACHE_SYNC_FLUSH_I_TLB = 0x08;
inline constexpr DWORD CACHE_SYNC_FLUSH_D_TLB = 0x10;
inline constexpr DWORD CACHE_SYNC_L2_WRITEBACK = 0x20;
// Ignored, like the L2 writeback flag, while g_oalL2Enabled is zero.
inline constexpr DWORD CACHE_SYNC_L2_DISCARD = 0x40;

// 39 words of 4 bytes: the saved flag at word 0 up to wCGR3 at word 38.
inline constexpr DWORD WMMX_CONTEXT_SIZE = 0x9C;

extern "C" {
extern const OAL_CACHE_INFO g_oalCacheInfo;
extern DWORD g_oalL2Enabled;
extern DWORD g_oalCpuKind;  // 0-3 supported chip/core combinations, 4 not detected

void OEMCacheRangeFlush(LPVOID address, DWORD length, DWORD flags);
DWORD OALGetPageCacheBits();
BOOL OEMIsProcessorFeaturePresent(DWORD feature);
BOOL OALIoCtlGetCpuId(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize);

void OALL2Enable(DWORD enable, DWORD setBit23);
void OALL2Disable();
void OALL2CleanAll(DWORD lines, DWORD lineSize);
void OALL2InvalidateAll(DWORD lines, DWORD lineSize);
void OALL2CleanInvalidateAll(DWORD lines, DWORD lineSize);
void OALL2CleanLines(DWORD address, DWORD length, DWORD lineSize);
void OALL2CleanInvalidateLines(DWORD address, DWORD length, DWORD lineSize);
void OALCleanDCache();
void OALCleanInvalidateDCache();
void OALCleanDCacheLines(DWORD address, DWORD length, DWORD lineSize);
void OALCleanInvalidateDCacheLines(DWORD address, DWORD length, DWORD lineSize);
void OALInvalidateICache();
void OALInvalidateICacheLines(DWORD address, DWORD length, DWORD lineSize);
void OALInvalidateITlb();
void OALInvalidateITlbEntry(DWORD address);
void OALInvalidateDTlb();
void OALInvalidateDTlbEntry(DWORD address);
void OALCacheCtrlInit();
void OALCacheCtrlDCacheOn();
void OALCacheCtrlICacheOn();
void OALClearCiuBit4();
BOOL OALAreInterruptsEnabled();
void WMMX_ReadCpar(DWORD* out);
void WMMX_EnableAccess();
void WMMX_SaveContext(LPBYTE area);
void WMMX_RestoreContext(LPBYTE area);
}
