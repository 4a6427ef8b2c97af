// The NAND vocabulary: the raw flash and the BootSection as block devices, and the NandDisk
// offset setting (carried by the settings script and exported; no word reads it).
#include "monitor/forth_table.h"
#include "monitor/nanddisk.h"

namespace {
constexpr ForthName kNand{"nand"};
constexpr ForthName kNandDisk{"nanddisk"};
constexpr ForthName kOffset{"nanddisk.offset"};
}  // namespace

extern "C" {
constinit ForthEntry g_ForthNandTable[] = {
    ForthCode(kNand, ForthNandWord),
    ForthCode(kNandDisk, ForthNandDiskWord),
    ForthVar(kOffset, 7),
    ForthEnd(),
};
static_assert(sizeof(g_ForthNandTable) / sizeof(ForthEntry) == MONITOR_NAND_ENTRIES + 1);
}  // extern "C"
