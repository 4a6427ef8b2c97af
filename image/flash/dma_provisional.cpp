// provisional: the DMA page workers of the controller layer. The DMA mode is off in this image
// (its set-up service is empty, so no channel or buffer exists); until the DMA mode is built
// these answer "unsupported", which the page loops and the erase report as a failure.
#include "flash/fmdnand.h"

extern "C" {

// provisional: page read by DMA.
DWORD DfcNandDMARead(FmdContext* /*ctx*/, DWORD /*address*/) { return DFC_STATUS_UNSUPPORTED; }
// provisional: page program by DMA.
DWORD DfcNandDMAProgram(FmdContext* /*ctx*/, DWORD /*address*/) { return DFC_STATUS_UNSUPPORTED; }
// provisional: block erase through the command channel.
DWORD DfcNandDMAEraseOne(FmdContext* /*ctx*/, DWORD /*address*/) { return DFC_STATUS_UNSUPPORTED; }

}  // extern "C"
