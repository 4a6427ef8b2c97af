// Inside the flash media driver: the driver context, the chip descriptors, the data-flash
// controller layer (DFC at physical 0xD4283000), the relocation table and the operating-system
// service shims. Only the driver's own files and tests include this header; the rest of the
// system uses flash/fmd.h.
//
// Every routine below the FMD_* entries returns one of the DFC_STATUS_* codes. Addresses are
// byte addresses on the chip (page number x page size).
#pragma once
#include <cstddef>

#include "flash/fmd.h"
#include "oal_types.h"

// Status codes of the controller layer and the relocation table.
enum : DWORD {
    DFC_STATUS_SUCCESS = 0,
    DFC_STATUS_FAILURE = 1,        // unsupported geometry, no descriptor, a refusal
    DFC_STATUS_BAD_BLOCK = 2,      // program or erase failed: the chip reported a bad block
    DFC_STATUS_ECC_ERROR = 3,      // uncorrectable ECC error on a page that is not erased
    DFC_STATUS_TIMEOUT = 4,
    DFC_STATUS_UNSUPPORTED = 5,    // command unknown to the composer, the pattern table or DMA
    DFC_STATUS_BEYOND_CHIP = 6,    // byte address beyond the chip
    DFC_STATUS_NO_RELOC_TABLE = 7,
};

// ---- DFC registers ----------------------------------------------------------------------
inline constexpr DWORD DFC_PA = 0xD4283000;
inline constexpr DWORD DFC_WINDOW = 0x80;
inline constexpr DWORD DFC_CLK_RES_CTRL_PA = 0xD4282860;  // PMUA NAND clock/reset register
inline constexpr DWORD PAD_WINDOW_PA = 0xD401E000;
inline constexpr DWORD PAD_WINDOW = 0x400;

enum : DWORD {
    NDCR = 0x00,     // control
    NDTR0CS0 = 0x04, // timing 0: tCH tCS tWH tWP tRH tRP
    NDTR1CS0 = 0x0C, // timing 1: tR tWHR tAR
    NDSR = 0x14,     // status, write one to clear
    NDDB = 0x40,     // data
    NDCB0 = 0x48,    // command buffer (takes the words one after another)
    NDCB1 = 0x4C,    // second and third words: reached only through NDCB0
    NDCB2 = 0x50,
    NDCB3 = 0x54,    // fourth word
};

// Control register bits.
inline constexpr DWORD NDCR_INT_MASK = 0xFFF;          // 1 = event masked
inline constexpr DWORD NDCR_ARBITER = 1u << 12;
inline constexpr DWORD NDCR_PG_PER_BLK_64 = 1u << 14;
inline constexpr DWORD NDCR_RA_START = 1u << 15;
inline constexpr DWORD NDCR_RD_ID_CNT_SHIFT = 16;     // 3 bits
inline constexpr DWORD NDCR_NCSX = 1u << 23;
inline constexpr DWORD NDCR_PAGE_SZ_2K = 1u << 24;
inline constexpr DWORD NDCR_DWIDTH_M_16 = 1u << 26;   // chip bus
inline constexpr DWORD NDCR_DWIDTH_C_16 = 1u << 27;   // controller bus
inline constexpr DWORD NDCR_ND_RUN = 1u << 28;
inline constexpr DWORD NDCR_DMA_EN = 1u << 29;
inline constexpr DWORD NDCR_ECC_EN = 1u << 30;
inline constexpr DWORD NDCR_SPARE_EN = 1u << 31;

// Status register events.
inline constexpr DWORD NDSR_WRCMDREQ = 0x001;
inline constexpr DWORD NDSR_RDDREQ = 0x002;
inline constexpr DWORD NDSR_WRDREQ = 0x004;
inline constexpr DWORD NDSR_DBERR = 0x010;     // uncorrectable ECC error
inline constexpr DWORD NDSR_CS1_BBD = 0x020;
inline constexpr DWORD NDSR_CS0_BBD = 0x040;
inline constexpr DWORD NDSR_CS1_CMDD = 0x080;
inline constexpr DWORD NDSR_CS0_CMDD = 0x100;
inline constexpr DWORD NDSR_RDY = 0x800;
inline constexpr DWORD NDSR_CLEAR_ALL = 0x1FFF;

inline constexpr DWORD DFC_NO_ADDRESS = 0xFFFFFFFF;
inline constexpr DWORD DFC_CLOCK_MHZ = 156;
inline constexpr DWORD DFC_CMD_READ_UNIQUE_ID = 0xED;
inline constexpr DWORD DFC_CMD_0x34 = 0x34;
inline constexpr DWORD DFC_CHIP_BA20 = 0xBA20;  // the chip whose DMA page reads end with command 0x34
inline constexpr DWORD DFC_PAGE_BUFFER_BYTES = 2112;  // one 2 KB page and 64 spare bytes

// ---- Chip descriptors ----------------------------------------------------------------------
struct FlashSpec;
// Address encoder: byte address -> address cycles 1-4 of the command; 0 or DFC_STATUS_BEYOND_CHIP.
using PFN_DFC_ADDR = DWORD (*)(DWORD cmd, DWORD address, DWORD* addressWord);
// Bad-block-register converter (nothing calls it): register value -> byte address; always 0.
using PFN_DFC_NDBBR2ADDR = DWORD (*)(DWORD cmd, DWORD value, DWORD* address);

struct FlashSpec {
    DWORD tCH, tCS, tWH, tWP, tRH, tRP;  // ns
    DWORD tR, tWHR, tAR;                 // ns
    DWORD arbiter;
    DWORD pagesPerBlock;                 // 32 or 64
    DWORD rowAddrStart;
    DWORD readIdBytes;                   // 0-7
    DWORD mode;
    DWORD ncsx;
    DWORD pageSize;                      // 512 or 2048
    DWORD spareSize;                     // 16 or 64
    DWORD flashWidth;                    // chip bus, 8 or 16
    DWORD dfcWidth;                      // controller bus, 8 or 16
    DWORD numBlocks;
    DWORD addrCycles;                    // read and program
    DWORD chipId;                        // device << 8 | maker
    DWORD cmdRead, cmdRead2, cmdProgram, cmdReadStatus, cmdReadId, cmdErase, cmdReset, cmdLock,
        cmdUnlock, cmdLockStatus;        // first command byte low, second high
    PFN_DFC_ADDR pfnAddr;
    PFN_DFC_NDBBR2ADDR pfnNDBBR2Addr;
};
static_assert(sizeof(FlashSpec) == 34 * 4);
static_assert(offsetof(FlashSpec, pagesPerBlock) == 10 * 4);
static_assert(offsetof(FlashSpec, numBlocks) == 19 * 4);
static_assert(offsetof(FlashSpec, chipId) == 21 * 4);
static_assert(offsetof(FlashSpec, cmdRead) == 22 * 4);
static_assert(offsetof(FlashSpec, pfnAddr) == 32 * 4);

struct FlashTypeInfo {
    BYTE manufacturerId;
    BYTE deviceId;
    DWORD chipType;    // nonzero; 0 ends the table
    FlashSpec* pSpec;
};
static_assert(sizeof(FlashTypeInfo) == 12);

inline constexpr DWORD FLASH_SPEC_COUNT = 13;
inline constexpr DWORD FLASH_SPEC_DEFAULT = 6;  // the descriptor the probe falls back to
inline constexpr DWORD FLASH_TYPE_ROWS = 10;    // nine chips and the end row

// ---- Relocation table ----------------------------------------------------------------------
inline constexpr DWORD RELOC_TABLE_BYTES = 512;
inline constexpr WORD RELOC_MAGIC = 0x524E;
inline constexpr DWORD RELOC_MAX_PAIRS = 127;
inline constexpr DWORD RELOC_COPY_SLOTS = 62;   // copies a 64-page block 0 can hold
inline constexpr WORD RELOC_BAD_REPLACEMENT = 0xFFFF;

// ---- Driver context ------------------------------------------------------------------------
struct FmdContext {
    FlashSpec* pSpec;
    DWORD DMA_en;        // the seven option words, in the order FMDOAL_GetOptions fills them
    DWORD Intr_en;
    DWORD ECC_en;
    DWORD Spare_en;
    DWORD Reloc_en;
    DWORD CLKGating_en;
    DWORD CS1_en;
    DWORD reserved1;
    DWORD cmdDmaChannel;
    DWORD dataDmaChannel;
    DWORD readDescriptor;
    DWORD writeDescriptor;
    DWORD cmdDescriptor;
    DWORD* pCmdWords;
    DWORD reserved2;
    BYTE* pDmaBuffer;
    DWORD reserved3;
    DWORD lock;
    HANDLE hEvent;
    DWORD pDfcRegs;                // virtual address of the DFC registers
    DWORD pPMUA_NF_CLK_RES_CTRL;   // virtual address of the DFC clock/reset register
    DWORD pCS3Window;
    DWORD slot;                    // page of block 0 holding the current table copy
    BYTE relocTable[RELOC_TABLE_BYTES];
};
static_assert(offsetof(FmdContext, DMA_en) == 4);
static_assert(offsetof(FmdContext, CS1_en) == 28);
static_assert(offsetof(FmdContext, lock) == 72);
static_assert(offsetof(FmdContext, pDfcRegs) == 80);
static_assert(offsetof(FmdContext, slot) == 92);
static_assert(offsetof(FmdContext, relocTable) == 96);
static_assert(sizeof(FmdContext) == 96 + RELOC_TABLE_BYTES);

// Source paths of the "ERROR: %s line %d: " prefix.
inline constexpr const WCHAR* FMD_SRC = u"SOC\\pxa168_dvzr_v1\\FMD\\.\\fmd";
inline constexpr const WCHAR* FMDNAND_SRC = u"SOC\\pxa168_dvzr_v1\\FMD\\.\\fmdnand";

extern "C" {
extern FlashSpec g_FlashSpec[FLASH_SPEC_COUNT];
extern const FlashTypeInfo typeInfo[FLASH_TYPE_ROWS];
extern FmdContext g_FmdContext;

// Controller layer.
void DfcNandWriteReg(FmdContext* ctx, DWORD offset, DWORD value);
DWORD DfcNandReadReg(FmdContext* ctx, DWORD offset);
void DfcNandSetBits(FmdContext* ctx, DWORD offset, DWORD mask);
void DfcNandClearBits(FmdContext* ctx, DWORD offset, DWORD mask);
DWORD DfcNandSetECC(FmdContext* ctx, DWORD on);
DWORD DfcNandSetDMA(FmdContext* ctx, DWORD on);
DWORD DfcNandSetSpare(FmdContext* ctx, DWORD on);
void DfcNandUnmaskEvents(FmdContext* ctx, DWORD mask);
void DfcNandMaskEvents(FmdContext* ctx, DWORD mask);
void DfcNandStop(FmdContext* ctx);
void DfcNandSetTiming(FmdContext* ctx, DWORD clockMHz);
DWORD PXA_DfcNandInit(FmdContext* ctx, DWORD clockMHz);
DWORD DfcNandBuildCommand(FmdContext* ctx, DWORD cmd, DWORD address, DWORD count, DWORD* w0, DWORD* w1, DWORD* w2);
DWORD DfcNandSendCommand(FmdContext* ctx, DWORD cmd, DWORD address, DWORD count);
DWORD DfcNandWaitEvent(FmdContext* ctx, DWORD mask, DWORD* status);
DWORD DfcNandGetPattern(FmdContext* ctx, DWORD cmd, DWORD* dataSize, DWORD* paddingSize);
DWORD DfcNandReadSectors(FmdContext* ctx, DWORD sector, BYTE* data, SectorInfo* info, DWORD count, DWORD* failedAddress);
DWORD DfcNandWriteSectors(FmdContext* ctx, DWORD sector, const BYTE* data, const SectorInfo* info, DWORD count,
                          DWORD* failedAddress);
DWORD DfcNandEraseBlock(FmdContext* ctx, DWORD block, DWORD count, DWORD* failedBlock);
DWORD PXA_DfcNandReadID(FmdContext* ctx, DWORD* maker, DWORD* device);
void DfcNandSpareToSectorInfo(FmdContext* ctx, DWORD sector, const BYTE* spare, SectorInfo* info);
void DfcNandSectorInfoToSpare(FmdContext* ctx, DWORD sector, BYTE* spare, const SectorInfo* info);
DWORD DfcNandPIORead(FmdContext* ctx, DWORD address, BYTE* data, BYTE* spare);
DWORD DfcNandPIOProgram(FmdContext* ctx, DWORD address, const BYTE* data, const BYTE* spare);
DWORD DfcNandEraseOne(FmdContext* ctx, DWORD address);
// DMA mode (off in this image: its set-up service FMDOAL_InitDMA leaves the channel,
// descriptor and buffer fields empty). Page data and spare bytes are in pDmaBuffer; the
// command words go through the command channel, or by the processor with CLKGating_en.
DWORD DfcNandDMARead(FmdContext* ctx, DWORD address);
DWORD DfcNandDMAProgram(FmdContext* ctx, DWORD address);
DWORD DfcNandDMAEraseOne(FmdContext* ctx, DWORD address);  // the erase through the command channel
DWORD DfcNandArmCommandDMA(FmdContext* ctx, DWORD cmd, DWORD address, DWORD count);
DWORD DfcNandArmDataDMA(FmdContext* ctx, DWORD cmd);  // 0 or DFC_STATUS_UNSUPPORTED
DWORD DfcNandWaitDMA(FmdContext* ctx, DWORD channel);  // 0, DFC_STATUS_TIMEOUT or the interrupt wait's
DWORD DfcNandIsErased(const BYTE* buffer, DWORD length);  // 1 when every byte is 0xFF
// Chip commands nothing calls.
DWORD DfcNandPIOSetFeature(FmdContext* ctx);
DWORD PXA_DfcNandReadUniqueID(FmdContext* ctx, BYTE* buffer);  // buffer of at least 512 bytes

// The DMA driver library, imported by name (the platform's).
DWORD PXA_DMA_ArmTransfer(DWORD channel, DWORD descriptor);
DWORD PXA_DMA_UpdateTransferLength(DWORD descriptor, DWORD index, DWORD length);
DWORD PXA_DMA_StartTransfer(DWORD channel);
BOOL PXA_DMA_PollingForTransferDone(DWORD channel);
DWORD PXA_DMA_TerminateTransfer(DWORD channel, DWORD* status);

// Chip descriptors and identification.
DWORD PXA_Platform_DfcNandProbe(FmdContext* ctx);
DWORD DfcNandCaptureDefault(FmdContext* ctx, DWORD clockMHz);
void DfcNandGetTiming(FmdContext* ctx, DWORD clockMHz);

// Relocation table.
DWORD DfcNandLoadRelocTable(FmdContext* ctx, DWORD verbose);
DWORD DfcNandGetRelocatedBlock(FmdContext* ctx, DWORD block, DWORD* result);
DWORD DfcNandGetRelocCount(FmdContext* ctx);
DWORD DfcNandUpdateRelocTable(FmdContext* ctx, DWORD block);
DWORD DfcNandRelocBadBlock(FmdContext* ctx, DWORD block, BOOL writeTable);
DWORD DfcNandResetRelocTable(FmdContext* ctx, BOOL rescan);
DWORD DfcNandReservedBlocks(FmdContext* ctx);
// Lowest page of block 0 that may hold a table copy (pages 0 and 1 never do).
DWORD DfcNandLowestRelocSlot(const FlashSpec* descriptor);

// Operating-system services of the driver (fixed answers in this image).
void FMDOAL_GetOptions(DWORD* options);
BOOL FMDOAL_MapPhysical(DWORD* virtualAddress, DWORD physical, DWORD size);
void FMDOAL_UnmapPhysical(DWORD virtualAddress, DWORD size);
void FMDOAL_CreateLock(DWORD* lock);
void FMDOAL_DeleteLock(DWORD* lock);
void FMDOAL_EnterLock(DWORD* lock);
void FMDOAL_LeaveLock(DWORD* lock);
void FMDOAL_SetBusy(FmdContext* ctx, DWORD busy);
DWORD FMDOAL_RegisterIPM(FmdContext* ctx);
DWORD FMDOAL_IsWriteAllowed(FmdContext* ctx, DWORD physicalSector);
DWORD FMDOAL_IsEraseAllowed(FmdContext* ctx, DWORD physicalBlock);
DWORD FMDOAL_InitDMA(FmdContext* ctx);
void FMDOAL_DeinitDMA(FmdContext* ctx);
DWORD FMDOAL_InitInterrupt(FmdContext* ctx);
void FMDOAL_DeinitInterrupt(FmdContext* ctx);
void FMDOAL_InterruptDone(FmdContext* ctx);
void FMDOAL_ResetEvent(HANDLE event);
DWORD FMDOAL_WaitForInterrupt(FmdContext* ctx);
DWORD FMDOAL_WaitForDMA(FmdContext* ctx);

void GetPhysSectorAddr(DWORD sector, DWORD* address);
}
