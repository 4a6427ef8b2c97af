// The SoC's Fast Ethernet controller (the MFU port, registers at physical 0xC0800000) and its
// PHY on the controller's management interface: a small polled driver for the suspend and
// resume hooks, the monitor's PHY words, port start, ring set-up and single frames.
#pragma once
#include <cstddef>

#include "oal_types.h"

inline constexpr DWORD MFU_RING_SLOTS = 16;
inline constexpr DWORD MFU_BUFFER_BYTES = 2048;   // each frame buffer of the buffer area
inline constexpr DWORD MFU_RX_BUFFER_SIZE = 0x600;  // what a receive descriptor offers the DMA
// A received frame is at most the receive buffer less the 2 bytes of padding ahead of it
// and its 4-byte FCS: the caller's buffer of MFU_Receive must hold this much.
inline constexpr DWORD MFU_RX_MAX_FRAME = MFU_RX_BUFFER_SIZE - 6;
inline constexpr DWORD MFU_PHY_ADDRESS = 31;

// Status codes.
inline constexpr DWORD MFU_OK = 0;
inline constexpr DWORD MFU_TX_BUSY = 1;
inline constexpr DWORD MFU_RX_BUSY = 2;
inline constexpr DWORD MFU_NO_FRAME = 5;
inline constexpr DWORD MFU_NO_PHY = 7;
inline constexpr DWORD MFU_TIMEOUT = 8;  // also a bad argument

// Controller registers (offsets from the register base).
inline constexpr DWORD MFU_PHY_ADDR = 0x000;
inline constexpr DWORD MFU_SMI = 0x010;
inline constexpr DWORD MFU_PORT_CONFIG = 0x400;
inline constexpr DWORD MFU_PORT_CONFIG_EXT = 0x408;
inline constexpr DWORD MFU_SDMA_CONFIG = 0x440;
inline constexpr DWORD MFU_SDMA_CMD = 0x448;
inline constexpr DWORD MFU_INT_CAUSE = 0x450;
inline constexpr DWORD MFU_INT_W_CLEAR = 0x454;
inline constexpr DWORD MFU_INT_MASK = 0x458;
inline constexpr DWORD MFU_FIRST_RX_DESC = 0x480;
inline constexpr DWORD MFU_CUR_RX_DESC = 0x4A0;
inline constexpr DWORD MFU_CUR_TX_DESC = 0x4E4;

// One descriptor of the rings (16 bytes, little-endian, uncached memory the DMA shares).
inline constexpr DWORD MFU_DESC_CMD = 0;     // command/status; bit 31 owned by the DMA
inline constexpr DWORD MFU_DESC_RX_COUNT = 4;  // u16 received byte count
inline constexpr DWORD MFU_DESC_SIZE = 6;    // u16 bytes to send / receive buffer size
inline constexpr DWORD MFU_DESC_BUFFER = 8;
inline constexpr DWORD MFU_DESC_NEXT = 12;
inline constexpr DWORD MFU_DESC_BYTES = 16;
inline constexpr DWORD MFU_DESC_OWNED = 0x80000000u;
inline constexpr DWORD MFU_TX_COMMAND = 0x80C70000u;  // owned, interrupt, CRC, padding, first and last
inline constexpr DWORD MFU_RX_COMMAND = 0x80800000u;  // owned, interrupt

// The one context of the port, shared by the suspend hooks and the monitor's PHY words. The
// port's owner fills the register base and the two areas; MFU_InitRings builds the rest.
struct MFU_CONTEXT {
    DWORD regBase;        // virtual address of the controller's registers
    DWORD descAreaPa;     // 32 descriptors of 16 bytes: 16 transmit, then 16 receive
    DWORD descAreaVa;
    DWORD bufAreaPa;      // 32 buffers of 2048 bytes: 16 transmit, then 16 receive
    DWORD bufAreaVa;
    BYTE port;            // 0-2: the field of the PHY-address register used
    BYTE reserved0[3];
    DWORD txDescVa[MFU_RING_SLOTS];
    DWORD txDescPa[MFU_RING_SLOTS];
    DWORD rxDescVa[MFU_RING_SLOTS];
    DWORD rxDescPa[MFU_RING_SLOTS];
    DWORD txBufVa[MFU_RING_SLOTS];
    DWORD rxBufVa[MFU_RING_SLOTS];
    BYTE txIndex;         // next ring slot, 0-15
    BYTE rxIndex;
    BYTE keepCause;       // 0: MFU_Receive acknowledges pending interrupt causes
    BYTE reserved1;
    DWORD savedFirstRx;   // descriptor pointers saved at suspend
    DWORD savedTx;
    DWORD savedCurRx;
    DWORD wasRunning;     // 1 when the port had a receive ring at suspend
    BYTE reserved2[580 - 428];
};
static_assert(sizeof(MFU_CONTEXT) == 580);
static_assert(offsetof(MFU_CONTEXT, txDescVa) == 24);
static_assert(offsetof(MFU_CONTEXT, txIndex) == 408);
static_assert(offsetof(MFU_CONTEXT, wasRunning) == 424);

extern "C" {
extern MFU_CONTEXT* g_pMfuContext;  // set by the first MFU_PreSuspend
extern DWORD g_MfuTxBusy;
extern DWORD g_MfuRxBusy;

void MFU_GetContext(MFU_CONTEXT** out);
DWORD MFU_ClearContext();
DWORD MFU_ReadReg(const MFU_CONTEXT* ctx, DWORD offset);
void MFU_WriteReg(const MFU_CONTEXT* ctx, DWORD offset, DWORD value);
BYTE MFU_GetPhyAddr(const MFU_CONTEXT* ctx);
DWORD MFU_SetPhyAddr(const MFU_CONTEXT* ctx, DWORD address);
DWORD MFU_SmiRead(const MFU_CONTEXT* ctx, DWORD phy, DWORD reg, DWORD* value);
DWORD MFU_SmiWrite(const MFU_CONTEXT* ctx, DWORD phy, DWORD reg, DWORD value);
DWORD MFU_PhyReset(const MFU_CONTEXT* ctx);
DWORD MFU_PhyDetect(const MFU_CONTEXT* ctx);
DWORD MFU_Stop(const MFU_CONTEXT* ctx);
void MFU_Enable(const MFU_CONTEXT* ctx);
void MFU_LoadDescPointers(const MFU_CONTEXT* ctx);
DWORD MFU_InitRings(MFU_CONTEXT* ctx);
// One frame into the transmit ring: 0, 1 (busy) or 8 (larger than a buffer).
DWORD MFU_Send(const BYTE* data, DWORD length);
// The next received frame into buffer (MFU_RX_MAX_FRAME bytes): 0 with *length set, 2 busy,
// 5 no frame (also a frame of a length no buffer holds, which is dropped).
DWORD MFU_Receive(BYTE* buffer, DWORD* length);
DWORD MFU_Init();
void MFU_DumpRegs(const MFU_CONTEXT* ctx);
void MFU_DumpPhy(const MFU_CONTEXT* ctx);
void MFU_PreSuspend();
void MFU_PostResume();
DWORD MFU_Nop();
}
