// The flash driver's operating-system services. The driver reaches mapping, locks, events,
// DMA and interrupt set-up, power-manager registration and the protection hooks only through
// these; in this image they are fixed answers: static mappings through OALPAtoVA, no lock (the
// flash stack has one caller at a time), the DMA and interrupt modes off, writes and erases
// always allowed.
#include "flash/fmdnand.h"

#include "nkservices.h"

extern "C" {

void FMDOAL_GetOptions(DWORD* options) {
    // DMA_en, Intr_en, ECC_en, Spare_en, Reloc_en, CLKGating_en, CS1_en
    constexpr DWORD kOptions[7] = {0, 0, 1, 1, 0, 0, 0};
    for (DWORD i = 0; i < 7; ++i) options[i] = kOptions[i];
}

BOOL FMDOAL_MapPhysical(DWORD* virtualAddress, DWORD physical, DWORD /*size*/) {
    *virtualAddress = static_cast<DWORD>(reinterpret_cast<uintptr_t>(OALPAtoVA(physical, FALSE)));
    return *virtualAddress != 0;
}

void FMDOAL_UnmapPhysical(DWORD /*virtualAddress*/, DWORD /*size*/) {}

void FMDOAL_CreateLock(DWORD* /*lock*/) {}
void FMDOAL_DeleteLock(DWORD* /*lock*/) {}
void FMDOAL_EnterLock(DWORD* /*lock*/) {}
void FMDOAL_LeaveLock(DWORD* /*lock*/) {}
void FMDOAL_SetBusy(FmdContext* /*ctx*/, DWORD /*busy*/) {}

DWORD FMDOAL_RegisterIPM(FmdContext* /*ctx*/) { return 1; }
DWORD FMDOAL_IsWriteAllowed(FmdContext* /*ctx*/, DWORD /*physicalSector*/) { return 1; }
DWORD FMDOAL_IsEraseAllowed(FmdContext* /*ctx*/, DWORD /*physicalBlock*/) { return 1; }

DWORD FMDOAL_InitDMA(FmdContext* /*ctx*/) { return 0; }
void FMDOAL_DeinitDMA(FmdContext* /*ctx*/) {}
DWORD FMDOAL_InitInterrupt(FmdContext* /*ctx*/) { return 0; }
void FMDOAL_DeinitInterrupt(FmdContext* /*ctx*/) {}
void FMDOAL_InterruptDone(FmdContext* /*ctx*/) {}
void FMDOAL_ResetEvent(HANDLE /*event*/) {}
DWORD FMDOAL_WaitForInterrupt(FmdContext* /*ctx*/) { return 1; }
DWORD FMDOAL_WaitForDMA(FmdContext* /*ctx*/) { return 1; }

DWORD FMDOAL_EraseBlocks(DWORD /*firstBlock*/, DWORD /*lastBlock*/) { return 0; }

}  // extern "C"
