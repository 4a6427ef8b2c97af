// Services of the boot loader that the monitor's words call. The monitor's home is the boot
// loader, whose code answers these (the volume it mounted, starting an image, raw flash
// writes, its TIM and boot-argument stores, its menu, its Ethernet set-up). The kernel image
// links the monitor without the loader, so its copies of these services (loader_services.cpp)
// are fixed answers: no volume, nothing written, nothing started. The words that depend on
// them end with their "not mounted" messages or do nothing.
#pragma once
#include <cstddef>

#include "flash/fat.h"
#include "flash/fmd.h"
#include "monitor/forth.h"

// What LoadTim fills and the package services take; its content is the loader's business.
struct TimHandle {
    DWORD words[5];
};
static_assert(sizeof(TimHandle) == 20);

// A TIM package as the words read it: a four-character id (first character in bits 31-24),
// the size including this 8-byte header, then the data.
struct TimPackage {
    DWORD id;
    DWORD size;
};
static_assert(sizeof(TimPackage) == 8);

extern "C" {
// The volume that the last successful MountVolume of `device` mounted, or NULL.
FatVolume* GetMountedVolume(ForthContext* ctx, ForthEntry* device);
// Starts a loaded image at `entry` (physical for an NB0 image) and does not return.
DWORD JumpToImage(DWORD entry, DWORD handOff);
// The loader's interactive menu.
void LoaderMenu();
// Saves the BSP_ARGS page for the loader (flag 1: with the product information).
DWORD SaveBspArgs(void* page, DWORD flag);
// The running loader's TIM: 0 when loaded.
DWORD LoadTim(TimHandle* tim);
// The package with that id and *notFound 0, or NULL and *notFound 1.
TimPackage* FindTimPackage(DWORD* notFound, TimHandle* tim, DWORD id);
DWORD AddTimPackage(TimHandle* tim, const TimPackage* package);
DWORD SaveTim();
// Parses a new TIM image at `image` before the saved packages are added back.
DWORD ParseTim(TimHandle* tim, DWORD image);
// The first block behind the loader's own area (7 on 2048-byte-page flash, else 29).
DWORD SetLoaderBlocks(DWORD zero, DWORD firstBlock);
// Raw flash blocks from `firstBlock` on, erased and written with `bytes` bytes of `data`.
DWORD FlashWriteBlocks(DWORD firstBlock, const void* data, DWORD bytes);
// One flash sector (page) and its spare-area record.
DWORD FlashReadSector(DWORD sector, BYTE* buffer, SectorInfo* info);
// Sets up the Ethernet controller and its context for the monitor's PHY words.
DWORD InitMfuEthernet(DWORD registers, DWORD zero, const void* mac);
}
