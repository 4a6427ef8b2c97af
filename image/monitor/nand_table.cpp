// The NAND vocabulary: the NandDisk offset setting (the block devices nand and nanddisk
// join the table ahead of it with the NAND words).
#include "monitor/forth_table.h"

namespace {
constexpr ForthName kOffset{"nanddisk.offset"};
}  // namespace

extern "C" {
constinit ForthEntry g_ForthNandTable[] = {
    ForthVar(kOffset, 7),
    ForthEnd(),
};
}  // extern "C"
