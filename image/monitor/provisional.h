// provisional: the monitor's flash geometry record, which the flash words (NandDisk and
// NAND vocabularies) own and fill. The weak stand-in in provisional.cpp gives way to their
// definition; this header goes once theirs exists.
#pragma once
#include "oal_types.h"

extern "C" {
// The geometry fields of the monitor's FlashInfo copy (the layout of FlashInfo).
struct MonitorFlashGeometry {
    DWORD flashType;
    DWORD dwNumBlocks;
    DWORD dwBytesPerBlock;
    WORD wSectorsPerBlock;
    WORD wDataBytesPerSector;
};
extern MonitorFlashGeometry g_MonitorFlashInfo;
}
