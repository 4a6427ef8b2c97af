// Stand-in for the DMA driver library the image imports (its five PXA_DMA_* calls, declared
// for the image in flash/fmdnand.h), working the DMA controller model through its registers
// as the library does on the board, and the set-up a board's DMA service does for the flash
// controller's DMA mode (the image leaves that service empty; tests and benchmarks call it).
//
// What the library takes and does (its own choice where the image relies on nothing more):
// - a descriptor is the virtual address of a 16-byte controller descriptor in DRAM (next,
//   source, target, command, as sim/models/dma.h reads them); a chain's descriptors lie one
//   after another from it, and the index of PXA_DMA_UpdateTransferLength counts along them;
// - PXA_DMA_ArmTransfer (channel, descriptor): stops the channel, clears its events and
//   interrupt request and points it at the descriptor (its physical address); 0, or 1 for a
//   channel beyond the controller's 32 or a descriptor outside the kernel's mapping;
// - PXA_DMA_UpdateTransferLength (descriptor, index, length): the length field of that
//   descriptor's command word (13 bits); 0;
// - PXA_DMA_StartTransfer (channel): sets the run bit; 0 (1 for a bad channel);
// - PXA_DMA_PollingForTransferDone (channel): one read of the channel's status, nonzero when
//   the channel has stopped after running (its stopped event set, run clear);
// - PXA_DMA_TerminateTransfer (channel, status): reads the channel's status into *status,
//   then stops it and clears its events and interrupt request; 0.
// Register accesses go over the board's bus at the controller's physical address and
// descriptor words through the kernel's mapping, as the library's own accesses would.
#pragma once
#include <cstdint>

namespace dmalib {

// The flash controller's DMA mode as a set-up service would leave it: two channels, the
// controller's data request line (97) on `dataChannel` and its command line (99) on
// `cmdChannel`, and in DRAM from physical `pa` (16-byte aligned): the command-word
// descriptor, the read and the write descriptor, the three command words and the page
// buffer (2112 bytes and more). Addresses are the uncached virtual ones the image uses.
struct NandDma {
    uint32_t cmdChannel, dataChannel;
    uint32_t readDescriptor, writeDescriptor, cmdDescriptor;
    uint32_t cmdWords;  // DWORD[3]
    uint32_t buffer;    // page data, then the spare bytes
};
NandDma setUpNandDma(uint32_t pa, unsigned dataChannel, unsigned cmdChannel);

// One controller descriptor written at virtual `va` (the library's format).
void writeDescriptor(uint32_t va, uint32_t next, uint32_t source, uint32_t target, uint32_t command);
uint32_t physical(uint32_t va);  // through the kernel's mapping

// Counts of the library's calls, for benchmarks.
struct Calls {
    uint64_t arm = 0, length = 0, start = 0, polls = 0, terminate = 0;
};
Calls& calls();

}  // namespace dmalib
