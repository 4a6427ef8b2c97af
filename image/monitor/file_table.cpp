// The FILE vocabulary: the volume and file words and the load address of an NB0 image.
#include "monitor/forth_table.h"
#include "monitor/nanddisk.h"
#include "monitor/volumes.h"

namespace {
constexpr ForthName kMount{"mount"};
constexpr ForthName kCd{"cd"};
constexpr ForthName kDir{"dir"};
constexpr ForthName kStore{"store"};
constexpr ForthName kDel{"del"};
constexpr ForthName kBfmt{"bfmt"};
constexpr ForthName kDumpFile{"dumpfile"};
constexpr ForthName kJump{"jump"};
constexpr ForthName kWinceAdr{"winceadr"};
}  // namespace

extern "C" {
constinit ForthEntry g_ForthFileTable[] = {
    ForthCode(kMount, ForthMountWord),
    // boot (device, file) joins here with the boot-image words.
    ForthCode(kCd, ForthCdWord),
    ForthCode(kDir, ForthDirWord),
    // show (image address) joins here with the display words.
    ForthCode(kStore, ForthStoreWord),
    ForthCode(kDel, ForthDelWord),
    ForthCode(kBfmt, ForthBfmtWord),
    ForthCode(kDumpFile, ForthDumpFileWord),
    ForthCode(kJump, ForthJumpWord),
    ForthVar(kWinceAdr, 0x80001000),  // load address of an NB0 image
    ForthEnd(),
};
}  // extern "C"
