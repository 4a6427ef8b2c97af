// Cache and TLB maintenance on the core's CP15, the Divezor L2 (CP15 with op1 = 1), and the
// iWMMXt context moves. Line loops test the remaining length after each line, so a request
// of length 0 still maintains the line its address lies in.
#include "oal/cache.h"

#include <utility>

#include "hal/hal.h"
#include "lib/caller_copy.h"
#include "nkservices.h"
#include "oal/ioctl.h"
#include "soc/cpuid.h"

namespace {

// Turns cache requests into CP15 operations. OEMCacheRangeFlush widens the caller's flags, then
// works through the L1 caches, the L2 and the TLBs, choosing between whole-cache and line
// operations by length. Its L2 step depends on g_oalL2Enabled, which OALL2Enable and OALL2Disable
// do not touch, so their caller has to keep it in step with this control-register bit. The WMMX
// functions save and reload the coprocessor context lazily, guided by the change bits in wCon.
constexpr DWORD kCtrlL2On = 1u << 26;

// Waits for buffered writes to complete; the value written is ignored. Without it a clean could
// return while its data is still on the way to memory.
inline void drainWriteBuffer() { hal::cp15Write<0, 7, 10, 4>(0); }

// An empty call between L2 line operations, as the controller wants the line operations spaced.
[[gnu::noinline]] void l2Gap() { asm volatile("" ::: "memory"); }

// Walks 8 ways, with the way number in bits 31-29 and the set index scaled by the line size. For
// 0x1000 lines of 0x20 bytes there are 512 sets, and way 7, set 511 gives 0xE0003FE0.
template <class Op>
void byWay(DWORD lines, DWORD lineSize, Op op) {
    const DWORD sets = lines / 8;
    for (int way = 7; way >= 0; --way)
        for (DWORD set = 0; set < sets; ++set) op((static_cast<DWORD>(way) << 29) | (set * lineSize));
    drainWriteBuffer();
}

// The address must be line-aligned: 0x1010 with length 0x20 gets one operation and misses the
// bytes from 0x1020 on. The count is signed, so the length must stay below 0x80000000.
template <class Op>
void byLine(DWORD address, DWORD length, DWORD lineSize, Op op) {
    LONG remaining = static_cast<LONG>(length);
    do {
        op(address);
        address += lineSize;
        remaining -= static_cast<LONG>(lineSize);
    } while (remaining > 0);
}

}  // namespace

extern "C" {

// The last two entries are line counts derived from the sizes: 0x8000 / 0x20 = 0x400 for the L1
// data cache and 0x20000 / 0x20 = 0x1000 for the L2. Change them together with the sizes.
constinit const OAL_CACHE_INFO g_oalCacheInfo = {
    0,
    0x8000, 0x20, 4,
    0x8000, 0x20, 4,
    1,
    0x20000, 0x20, 8,
    0x20000, 0x20, 8,
    0x400,
    0x1000,
};

DWORD g_oalL2Enabled = 0;
// Starts at the value that makes the first OEMCacheRangeFlush run the detection.
DWORD g_oalCpuKind = PXA_CPU_UNSUPPORTED;

// The first argument only selects bit 24 of the L2 register (1 clears it, other values set it);
// the L2 ends up switched on either way.
void OALL2Enable(DWORD enable, DWORD setBit23) {
    DWORD x = hal::cp15Read<1, 15, 1, 0>();
    x = enable == 1 ? (x & ~(1u << 24)) : (x | (1u << 24));
    x = setBit23 == 1 ? (x | (1u << 23)) : (x & ~(1u << 23));
    hal::cp15Write<1, 15, 1, 0>(x);
    // Must come before the control bit is set, or the L2 could serve stale lines from before it
    // was enabled.
    hal::cp15Write<1, 7, 7, 0>(0);  // invalidate the whole L2
    hal::cp15Write<0, 1, 0, 0>(hal::cp15Read<0, 1, 0, 0>() | kCtrlL2On);
    drainWriteBuffer();
}

// Writes nothing back: dirty L2 lines have to be cleaned before this call or memory lacks their
// data.
void OALL2Disable() {
    hal::cp15Write<0, 1, 0, 0>(hal::cp15Read<0, 1, 0, 0>() & ~kCtrlL2On);
    drainWriteBuffer();
}

void OALL2CleanAll(DWORD lines, DWORD lineSize) {
    byWay(lines, lineSize, [](DWORD v) { hal::cp15Write<1, 7, 11, 2>(v); });
}
// Drops lines without writing them back, so modified data held only in the L2 is lost.
void OALL2InvalidateAll(DWORD lines, DWORD lineSize) {
    byWay(lines, lineSize, [](DWORD v) { hal::cp15Write<1, 7, 7, 2>(v); });
}
void OALL2CleanInvalidateAll(DWORD lines, DWORD lineSize) {
    byWay(lines, lineSize, [](DWORD v) { hal::cp15Write<1, 7, 15, 2>(v); });
}

void OALL2CleanLines(DWORD address, DWORD length, DWORD lineSize) {
    byLine(address, length, lineSize, [](DWORD a) { hal::cp15Write<1, 7, 11, 1>(a); });
    drainWriteBuffer();
}
void OALL2CleanInvalidateLines(DWORD address, DWORD length, DWORD lineSize) {
    byLine(address, length, lineSize, [](DWORD a) {
        l2Gap();
        hal::cp15Write<1, 7, 15, 1>(a);
        l2Gap();
    });
    drainWriteBuffer();
}

void OALCleanDCache() {
    hal::cp15Write<0, 7, 10, 0>(0);
    drainWriteBuffer();
}
void OALCleanInvalidateDCache() {
    hal::cp15Write<0, 7, 14, 0>(0);
    drainWriteBuffer();
}
void OALCleanDCacheLines(DWORD address, DWORD length, DWORD lineSize) {
    byLine(address, length, lineSize, [](DWORD a) { hal::cp15Write<0, 7, 10, 1>(a); });
    drainWriteBuffer();
}
void OALCleanInvalidateDCacheLines(DWORD address, DWORD length, DWORD lineSize) {
    byLine(address, length, lineSize, [](DWORD a) { hal::cp15Write<0, 7, 14, 1>(a); });
    drainWriteBuffer();
}

void OALInvalidateICache() {
    hal::cp15Write<0, 7, 5, 0>(0);
    hal::cp15Write<0, 7, 5, 4>(0);  // flush the prefetch buffer
}
void OALInvalidateICacheLines(DWORD address, DWORD length, DWORD lineSize) {
    byLine(address, length, lineSize, [](DWORD a) { hal::cp15Write<0, 7, 5, 1>(a); });
    // Invalidating lines by address does not cover predicted branches, which could still lead to
    // targets of the replaced code.
    hal::cp15Write<0, 7, 5, 6>(0);  // branch target cache
    hal::cp15Write<0, 7, 5, 4>(0);
}

void OALInvalidateITlb() { hal::cp15Write<0, 8, 5, 0>(0); }
void OALInvalidateITlbEntry(DWORD address) { hal::cp15Write<0, 8, 5, 1>(address); }
void OALInvalidateDTlb() { hal::cp15Write<0, 8, 6, 0>(0); }
void OALInvalidateDTlbEntry(DWORD address) { hal::cp15Write<0, 8, 6, 1>(address); }

// The mask keeps bit 26, so an enabled L2 stays on. Cache enable bits 2 and 12 are kept as found,
// not set.
void OALCacheCtrlInit() {
    OALInvalidateICache();
    hal::cp15Write<0, 1, 0, 0>((hal::cp15Read<0, 1, 0, 0>() & 0x0405BBFF) | 0x50878);
}
// This mask lacks bit 26, so the call also switches the L2 off, as does OALCacheCtrlICacheOn;
// enable the L2 after them. Bit 2 turns on the data cache.
void OALCacheCtrlDCacheOn() {
    OALInvalidateICache();
    hal::cp15Write<0, 1, 0, 0>((hal::cp15Read<0, 1, 0, 0>() & 0x5BBFF) | 0x50078 | 4);
}
void OALCacheCtrlICacheOn() {
    OALInvalidateICache();
    hal::cp15Write<0, 1, 0, 0>((hal::cp15Read<0, 1, 0, 0>() & 0x5BBFF) | 0x50078 | 0x1000);
}

// Runs with the MMU off: the CPU-interface word is addressed physically.
void OALClearCiuBit4() { hal::modify32(0xD4282C08, 0x10, 0); }


BOOL OALAreInterruptsEnabled() { return (hal::readCpsr() & hal::CPSR_I) == 0; }

void WMMX_ReadCpar(DWORD* out) { *out = hal::cp15Read<0, 15, 1, 0>(); }
// Bits 0 and 1 open coprocessors 0 and 1, which iWMMXt uses. The wait makes the change take effect
// before the next coprocessor instruction.
void WMMX_EnableAccess() {
    hal::cp15Write<0, 15, 1, 0>(hal::cp15Read<0, 15, 1, 0>() | 3);
    hal::cpWait();
}

DWORD OALGetPageCacheBits() { return 12; }

void OEMCacheRangeFlush(LPVOID address, DWORD length, DWORD flags) {
    const DWORD L = g_oalL2Enabled;
    const DWORD a = static_cast<DWORD>(reinterpret_cast<uintptr_t>(address));
    // A null address with length 0 asks for the whole cache; length 0 at another address still
    // handles one line.
    const bool whole = a == 0 && length == 0;
    const DWORD line = g_oalCacheInfo.L1DCacheLineSize;
    const DWORD start = a & ~(line - 1);
    // Grows the length by what the alignment added in front. For 0x1014 and length 0x20, start is
    // 0x1000 and span 0x34, which covers two lines; the plain length would cover one.
    const DWORD span = length + (a - start);

    if (g_oalCpuKind == PXA_CPU_UNSUPPORTED) {
        NKDbgPrintfW(u"Cache:.............detecting cache once \r\n");
        g_oalCpuKind = PXA_GetCpuId();
    }
    bool discard = false;
    if (flags & CACHE_SYNC_DISCARD) {
        flags |= CACHE_SYNC_L2_DISCARD;
        // Remembers that the caller asked for an L1 discard, since the L2 discard flag can also be
        // passed directly or be added by an instruction sync.
        discard = true;
    }
    if (flags & CACHE_SYNC_WRITEBACK) flags |= CACHE_SYNC_L2_WRITEBACK;

    if (flags & CACHE_SYNC_INSTRUCTIONS) {
        // Needs the detected kind, so detection runs first. Kinds 0 to 2 extend an instruction
        // sync to the L2.
        if (g_oalCpuKind < 3) flags |= CACHE_SYNC_L2_DISCARD;
        if (whole || length >= g_oalCacheInfo.L1ICacheSize) OALInvalidateICache();
        else OALInvalidateICacheLines(start, span, g_oalCacheInfo.L1ICacheLineSize);
    }
    // Discard cleans as well as invalidates, so dirty data reaches the next level; it takes
    // precedence when writeback is also set.
    if (flags & CACHE_SYNC_DISCARD) {
        if (whole || length >= g_oalCacheInfo.L1DCacheSize) OALCleanInvalidateDCache();
        else OALCleanInvalidateDCacheLines(start, span, line);
    } else if (flags & CACHE_SYNC_WRITEBACK) {
        if (whole || length >= g_oalCacheInfo.L1DCacheSize) OALCleanDCache();
        else OALCleanDCacheLines(start, span, line);
    }
    // Has to follow the L1 step: dirty L1 lines may land in the L2 and are then written on from
    // there.
    if (L) {
        const DWORD l2Line = g_oalCacheInfo.L2DCacheLineSize;
        const bool all = whole || length >= g_oalCacheInfo.L2DCacheSize;
        if (flags & CACHE_SYNC_L2_DISCARD) {
            // After an L1 discard the whole L2 is processed even for a short range; otherwise a
            // range below 0x20000 bytes goes line by line.
            if (discard || all) OALL2CleanInvalidateAll(g_oalCacheInfo.L2CacheLines, l2Line);
            else OALL2CleanInvalidateLines(start, span, l2Line);
        } else if (flags & CACHE_SYNC_L2_WRITEBACK) {
            if (all) OALL2CleanAll(g_oalCacheInfo.L2CacheLines, l2Line);
            else OALL2CleanLines(start, span, l2Line);
        }
    }
    if (flags & CACHE_SYNC_FLUSH_I_TLB) {
        // Exactly one 4 KB page drops a single entry; other lengths, even shorter ones, flush the
        // whole TLB.
        if (length == 0x1000) OALInvalidateITlbEntry(a);
        else OALInvalidateITlb();
    }
    if (flags & CACHE_SYNC_FLUSH_D_TLB) {
        if (length == 0x1000) OALInvalidateDTlbEntry(a);
        else OALInvalidateDTlb();
    }
}

BOOL OEMIsProcessorFeaturePresent(DWORD feature) {
    switch (feature) {
        case 0x80000001: case 0x80000002: case 0x80000005: case 0x8000000B: case 0x80000014:
        case 0x80000015: case 0x80010001: case 0x80010002: case 0x80010003:
            return TRUE;
        case 0x8000000D: case 0x80000017:
            // These two features follow the L2 state at the time of the call.
            return g_oalL2Enabled != 0 ? TRUE : FALSE;
        default:
            return FALSE;
    }
}

BOOL OALIoCtlGetCpuId(DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    if (code != 0x01013ED0 || !out || outSize < 4) return FALSE;
    const DWORD kind = PXA_GetCpuId();
    // The caller's buffer may fault: write it through the guarded copy.
    if (!CallerStoreWord(out, kind)) return OALIoCtlBadUserBuffer();
    // The id is already in the caller's buffer here, so a failure on the size pointer still leaves
    // it written.
    if (!OALIoCtlReturnSize(pOutSize, 4)) return OALIoCtlBadUserBuffer();
    return TRUE;
}

}  // extern "C"

// iWMMXt context layout after the saved flag (word 0): wCSSF, wCASF, wR0-wR2, wCGR0,
// wR3-wR15, wCGR1-wCGR3; data registers take two words, low first.
namespace {
constexpr unsigned kWCon = 1, kWCSSF = 2, kWCASF = 3, kWCGR0 = 8;

// First word of wRn in the save area. wCGR0 sits at word 9 between wR2 (7-8) and wR3 (10-11),
// hence the two formulas; wR15 starts at 34.
constexpr unsigned dataSlot(unsigned n) { return n < 3 ? 3 + 2 * n : 10 + 2 * (n - 3); }

template <unsigned... N>
void saveData(DWORD* w, std::integer_sequence<unsigned, N...>) {
    ((w[dataSlot(N)] = static_cast<DWORD>(hal::wmmxReadData<N>()),
      w[dataSlot(N) + 1] = static_cast<DWORD>(hal::wmmxReadData<N>() >> 32)), ...);
}
template <unsigned... N>
void loadData(const DWORD* w, std::integer_sequence<unsigned, N...>) {
    (hal::wmmxWriteData<N>((static_cast<uint64_t>(w[dataSlot(N) + 1]) << 32) | w[dataSlot(N)]), ...);
}
}  // namespace

extern "C" {

// If neither change bit is set, the area is left untouched and its earlier contents remain the
// valid copy.
void WMMX_SaveContext(LPBYTE area) {
    DWORD* w = reinterpret_cast<DWORD*>(area);
    DWORD con = hal::wmmxReadControl<kWCon>();
    hal::cpWait();
    if ((con & 3) == 0) return;  // nothing changed since the last restore
    // Marks the area as filled. Restore skips an area whose word 0 is zero, so a new area must
    // start with that word cleared.
    w[0] = 1;
    w[1] = hal::wmmxReadControl<kWCSSF>();
    w[2] = hal::wmmxReadControl<kWCASF>();
    saveData(w, std::make_integer_sequence<unsigned, 16>{});
    w[9] = hal::wmmxReadControl<kWCGR0>();
    w[36] = hal::wmmxReadControl<kWCGR0 + 1>();
    w[37] = hal::wmmxReadControl<kWCGR0 + 2>();
    w[38] = hal::wmmxReadControl<kWCGR0 + 3>();
    // Writing 3 resets the change bits, so the next save is skipped unless the registers are
    // modified again.
    hal::wmmxWriteControl<kWCon>(3);
    hal::cpWait();
}

void WMMX_RestoreContext(LPBYTE area) {
    const DWORD* w = reinterpret_cast<const DWORD*>(area);
    if (w[0] == 0) return;
    hal::wmmxWriteControl<kWCSSF>(w[1]);
    hal::wmmxWriteControl<kWCASF>(w[2]);
    loadData(w, std::make_integer_sequence<unsigned, 16>{});
    hal::wmmxWriteControl<kWCGR0>(w[9]);
    hal::wmmxWriteControl<kWCGR0 + 1>(w[36]);
    hal::wmmxWriteControl<kWCGR0 + 2>(w[37]);
    hal::wmmxWriteControl<kWCGR0 + 3>(w[38]);
    // Must come last, because the register loads above set the change bits themselves.
    hal::wmmxWriteControl<kWCon>(3);
    hal::cpWait();
}

}  // extern "C"
static_assert(10 + 2 * 12 + 1 == 35, "wR15 ends at word 35, wCGR1 follows at 36");
