// The boot-loader services as the kernel image links them: the loader's work (mounting,
// starting images, raw flash, its TIM and its copy of the boot arguments, its menu, its
// Ethernet set-up) is not in this image, so each answers as it does here: no volume, nothing
// written or started, the TIM missing.
#include "monitor/loader_services.h"

extern "C" {

FatVolume* GetMountedVolume(ForthContext*, ForthEntry*) { return nullptr; }

DWORD JumpToImage(DWORD entry, DWORD) { return entry; }

void LoaderMenu() {}

DWORD SaveBspArgs(void*, DWORD) { return 0; }

DWORD LoadTim(TimHandle*) { return 109; }

TimPackage* FindTimPackage(DWORD* notFound, TimHandle*, DWORD) {
    *notFound = 1;
    return nullptr;
}

DWORD AddTimPackage(TimHandle*, const TimPackage*) { return 1; }

DWORD SaveTim() { return 3; }

DWORD ParseTim(TimHandle*, DWORD) { return 109; }

DWORD SetLoaderBlocks(DWORD, DWORD) { return 0; }

DWORD FlashWriteBlocks(DWORD, const void*, DWORD) { return 0; }

DWORD FlashReadSector(DWORD, BYTE*, SectorInfo*) { return 0; }

DWORD InitMfuEthernet(DWORD, DWORD, const void*) { return 0; }

}  // extern "C"
