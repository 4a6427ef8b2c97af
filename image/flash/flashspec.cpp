// NAND chip descriptors and identification: the 13 FlashSpec records (timings, geometry,
// command codes and each entry's own address encoder and bad-block-register converter), the
// typeInfo table that maps READ ID bytes to a descriptor, the probe that picks the active
// descriptor at every FMD_Init, and the capture of the live controller settings into DEFAULT.
//
// Every encoder is bound to its own descriptor and reads it live (templates on the entry
// index), so the probe's rewrite of an entry's read command is what the encoder sees.
#include "flash/fmdnand.h"

#include "nkservices.h"

namespace {

enum Kind : unsigned { K1 = 1, K2, K3, K4, K5, K6, K7, K8, K9 };

// Every address below the chip's own size is on the chip; nothing at or above it is, so an
// address beyond the chip is refused instead of wrapping onto an existing block.
bool beyondChip(const FlashSpec& s, DWORD address) {
    return static_cast<UINT64>(address) >=
           static_cast<UINT64>(s.numBlocks) * static_cast<UINT64>(s.pagesPerBlock) * s.pageSize;
}

// Kind 1: 512-byte pages on a 16-bit bus.
template <unsigned E>
DWORD addrSmallPage(DWORD cmd, DWORD address, DWORD* word) {
    const FlashSpec& s = g_FlashSpec[E];
    if (beyondChip(s, address)) return DFC_STATUS_BEYOND_CHIP;
    if (cmd == s.cmdRead || cmd == s.cmdProgram)
        *word = (address & 0xFF) | ((address >> 1) & 0x1FFFF00);
    else if (cmd == s.cmdErase)
        *word = address >> 9;
    else
        *word = 0;
    return DFC_STATUS_SUCCESS;
}

// Kinds 2-9: 2048-byte pages. Read and program: two column bytes 0 and the low 16 row bits;
// erase: the three row bytes of the block's first page (kind 8 keeps the page bits too).
template <unsigned E, DWORD EraseMask, bool ErasePageBits>
DWORD addrLargePage(DWORD cmd, DWORD address, DWORD* word) {
    const FlashSpec& s = g_FlashSpec[E];
    if (beyondChip(s, address)) return DFC_STATUS_BEYOND_CHIP;
    const DWORD page = address / s.pageSize;
    const DWORD block = page / s.pagesPerBlock;
    const DWORD p = page % s.pagesPerBlock;
    if (cmd == s.cmdRead || cmd == s.cmdProgram)
        *word = block << 22 | p << 16;
    else if (cmd == s.cmdErase)
        *word = ErasePageBits ? (block << 6 | p) : ((block << 6) & EraseMask);
    else
        *word = 0;
    return DFC_STATUS_SUCCESS;
}

constexpr DWORD convertReadProgram(unsigned k, DWORD v) {
    switch (k) {
        case K2:
        case K3: return (v & 0xF) << 8 | (v >> 8) << 12;
        case K4:
        case K6:
        case K7: return (v & 0xF) << 8 | (v >> 8) << 16;
        default: return (v & 7) << 8 | (v >> 8) << 16;
    }
}
constexpr DWORD convertErase(unsigned k, DWORD v) {
    switch (k) {
        case K3: return v << 11;
        case K2:
        case K4:
        case K6:
        case K7: return (v >> 6) << 18;
        default: return (v >> 6) << 17;
    }
}

template <unsigned E>
DWORD ndbbrSmallPage(DWORD, DWORD value, DWORD* address) {
    *address = value << 9;
    return DFC_STATUS_SUCCESS;
}

template <unsigned E, unsigned K>
DWORD ndbbrLargePage(DWORD cmd, DWORD value, DWORD* address) {
    // The 8 Gb converter compares against entry 4's codes; every entry has the same ones.
    const FlashSpec& s = g_FlashSpec[K == K7 ? 4 : E];
    if (K == K6) NKDbgPrintfW(u"!!!Micron4GbX8NDBBR2Addr Need porting!!!\r\n");
    if (K == K7) NKDbgPrintfW(u"!!!Micron8GbX8NDBBR2Addr Need porting!!!\r\n");
    if (cmd == s.cmdRead || cmd == s.cmdProgram)
        *address = convertReadProgram(K, value);
    else if (cmd == s.cmdErase)
        *address = convertErase(K, value);
    return DFC_STATUS_SUCCESS;
}

struct Timings {
    DWORD tCH, tCS, tWH, tWP, tRH, tRP, tR, tWHR, tAR;
};
struct Geometry {
    DWORD ppb, ras, idBytes, ncsx, page, spare, chipBus, dfcBus, blocks, cycles;
};

constexpr FlashSpec entry(DWORD chipId, Timings t, Geometry g, DWORD cmdRead, PFN_DFC_ADDR addr,
                          PFN_DFC_NDBBR2ADDR ndbbr) {
    return FlashSpec{t.tCH, t.tCS, t.tWH, t.tWP, t.tRH, t.tRP, t.tR, t.tWHR, t.tAR,
                     1, g.ppb, g.ras, g.idBytes, 0, g.ncsx, g.page, g.spare, g.chipBus, g.dfcBus, g.blocks, g.cycles,
                     chipId, cmdRead, 0x50, 0x1080, 0x70, 0x90, 0xD060, 0xFF, 0x2A, 0x2423, 0x7A, addr, ndbbr};
}

constexpr Timings kT1 = {10, 25, 15, 25, 15, 25, 25000, 60, 10};   // entries 2-6
constexpr Timings kT2 = {10, 35, 15, 25, 30, 25, 25000, 60, 10};   // entries 8-10

}  // namespace

extern "C" {

constinit FlashSpec g_FlashSpec[FLASH_SPEC_COUNT] = {
    entry(0x46EC, {10, 0, 20, 40, 20, 40, 11123, 110, 10}, {32, 0, 7, 0, 512, 16, 16, 16, 4096, 4}, 0x0000,
          addrSmallPage<0>, ndbbrSmallPage<0>),
    entry(0x0000, {10, 25, 20, 30, 20, 30, 25000, 110, 20}, {64, 1, 5, 0, 2048, 64, 8, 8, 2048, 5}, 0x3000,
          addrLargePage<1, 0x1FFFF, false>, ndbbrLargePage<1, K2>),
    entry(0xA12C, kT1, {64, 1, 7, 0, 2048, 64, 8, 8, 1024, 4}, 0x3000, addrLargePage<2, 0xFFFF, false>,
          ndbbrLargePage<2, K4>),
    entry(0xB12C, kT1, {64, 1, 4, 0, 2048, 64, 16, 16, 1024, 4}, 0x3000, addrLargePage<3, 0xFFFF, false>,
          ndbbrLargePage<3, K5>),
    entry(0xDC2C, kT1, {64, 1, 5, 0, 2048, 64, 8, 8, 4096, 5}, 0x3000, addrLargePage<4, 0x3FFFFF, false>,
          ndbbrLargePage<4, K6>),
    entry(0xD32C, kT1, {64, 1, 5, 0, 2048, 64, 8, 8, 8192, 5}, 0x3000, addrLargePage<5, 0x3FFFFF, false>,
          ndbbrLargePage<5, K7>),
    // DEFAULT: a copy of entry 4 whose captured part the probe rewrites at every FMD_Init.
    entry(0xDC2C, kT1, {64, 1, 5, 0, 2048, 64, 8, 8, 4096, 5}, 0x3000, addrLargePage<6, 0x3FFFFF, false>,
          ndbbrLargePage<6, K6>),
    entry(0xB1CC, {10, 35, 15, 25, 15, 25, 25000, 60, 10}, {64, 1, 4, 0, 2048, 64, 16, 16, 4096, 5}, 0x3000,
          addrLargePage<7, 0, true>, ndbbrLargePage<7, K8>),
    entry(0xF120, kT2, {64, 1, 4, 0, 2048, 64, 8, 8, 1024, 4}, 0x3000, addrLargePage<8, 0xFFFF, false>,
          ndbbrLargePage<8, K3>),
    entry(0xF120, kT2, {64, 1, 4, 1, 2048, 64, 8, 8, 2048, 5}, 0x3000, addrLargePage<9, 0x1FFFF, false>,
          ndbbrLargePage<9, K2>),
    entry(0xB120, kT2, {64, 1, 4, 0, 2048, 64, 16, 16, 1024, 4}, 0x3000, addrLargePage<10, 0xFFFF, false>,
          ndbbrLargePage<10, K5>),
    entry(0xBA20, {10, 35, 15, 25, 15, 25, 25000, 60, 10}, {64, 1, 4, 0, 2048, 64, 16, 16, 2048, 5}, 0x3000,
          addrLargePage<11, 0x1FFFF, false>, ndbbrLargePage<11, K9>),
    entry(0xBA98, {6, 10, 10, 15, 14, 25, 25000, 100, 10}, {64, 1, 4, 0, 2048, 64, 16, 16, 2048, 5}, 0x3000,
          addrLargePage<12, 0x1FFFF, false>, ndbbrLargePage<12, K9>),
};

constinit const FlashTypeInfo typeInfo[FLASH_TYPE_ROWS] = {
    {0x20, 0xDA, 11, &g_FlashSpec[9]},  {0x2C, 0xA1, 2, &g_FlashSpec[2]}, {0x2C, 0xDC, 10, &g_FlashSpec[4]},
    {0x2C, 0xD3, 12, &g_FlashSpec[5]},  {0xEC, 0x46, 1, &g_FlashSpec[0]}, {0x2C, 0xB1, 3, &g_FlashSpec[3]},
    {0x20, 0xB1, 4, &g_FlashSpec[10]},  {0x20, 0xBA, 5, &g_FlashSpec[11]}, {0x98, 0xBA, 6, &g_FlashSpec[12]},
    {0, 0, 0, nullptr},
};

void DfcNandGetTiming(FmdContext* ctx, DWORD clockMHz) {
    FlashSpec* s = ctx->pSpec;
    if (!s || !clockMHz) return;
    const DWORD t0 = DfcNandReadReg(ctx, NDTR0CS0);
    const DWORD t1 = DfcNandReadReg(ctx, NDTR1CS0);
    auto ns = [clockMHz](DWORD cycles) { return cycles * 1000 / clockMHz; };
    s->tRP = ns(t0 & 7);
    s->tRH = ns((t0 >> 3) & 7);
    s->tWP = ns((t0 >> 8) & 7);
    s->tWH = ns((t0 >> 11) & 7);
    s->tCS = ns((t0 >> 16) & 7);
    s->tCH = ns((t0 >> 19) & 3);
    s->tAR = ns(t1 & 0xF);
    s->tWHR = ns((t1 >> 4) & 0xF);
    s->tR = ns(t1 >> 16);
}

DWORD DfcNandCaptureDefault(FmdContext* ctx, DWORD clockMHz) {
    FlashSpec* s = ctx->pSpec;
    if (!s) return DFC_STATUS_FAILURE;
    DfcNandGetTiming(ctx, clockMHz);
    const DWORD cr = DfcNandReadReg(ctx, NDCR);
    s->arbiter = (cr & NDCR_ARBITER) ? 1 : 0;
    if (cr & NDCR_RA_START) s->rowAddrStart = 1;
    s->readIdBytes = (cr >> NDCR_RD_ID_CNT_SHIFT) & 7;
    s->ncsx = (cr & NDCR_NCSX) ? 1 : 0;
    s->pagesPerBlock = 64;
    s->pageSize = 2048;
    s->flashWidth = 8;
    s->dfcWidth = 8;
    return DFC_STATUS_SUCCESS;
}

DWORD PXA_Platform_DfcNandProbe(FmdContext* ctx) {
    NKDbgPrintfW(u"+PXA_Platform_DfcNandProbe\r\n");
    ctx->pSpec = &g_FlashSpec[FLASH_SPEC_DEFAULT];
    (void)DfcNandCaptureDefault(ctx, DFC_CLOCK_MHZ);
    bool found = false;
    DWORD maker = 0, device = 0;
    for (DWORD i = 0; i < FLASH_TYPE_ROWS && typeInfo[i].chipType != 0; ++i) {
        const FlashTypeInfo& row = typeInfo[i];
        NKDbgPrintfW(u"PXA_Platform_DfcNandProbe: typeInfo[%d].deviceId = 0x%x, NDSR=0x%x\r\n", i, row.deviceId,
                     DfcNandReadReg(ctx, NDSR));
        ctx->pSpec = row.pSpec;
        DWORD st = PXA_DfcNandInit(ctx, DFC_CLOCK_MHZ);
        if (st) {
            NKDbgPrintfW(u"PXA_Platform_DfcNandProbe: PXA_DfcNandInit() returned 0x%x (fail)\r\n", st);
            continue;
        }
        st = PXA_DfcNandReadID(ctx, &maker, &device);
        if (st) {
            NKDbgPrintfW(u"PXA_Platform_DfcNandProbe: PXA_DfcNandReadID() returned 0x%x (fail)\r\n", st);
            continue;
        }
        NKDbgPrintfW(u"PXA_Platform_DfcNandProbe: -NDSR = 0x%x\r\n", DfcNandReadReg(ctx, NDSR));
        if (maker == row.manufacturerId && device == row.deviceId) {
            found = true;
            break;
        }
        NKDbgPrintfW(u"PXA_Platform_DfcNandProbe: Manufacturer(0x%x)/Device(0x%x) mismatch!\r\n", maker, device);
    }
    if (found) {
        ctx->pSpec->chipId = device << 8 | maker;
        if (ctx->pSpec->chipId == 0xBA20) ctx->pSpec->cmdRead = 0x3100;
    } else {
        ctx->pSpec = &g_FlashSpec[FLASH_SPEC_DEFAULT];
        (void)PXA_DfcNandInit(ctx, DFC_CLOCK_MHZ);
    }
    return DFC_STATUS_SUCCESS;
}

}  // extern "C"
