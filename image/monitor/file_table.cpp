// The FILE vocabulary: the volume and file words, boot, show and the load address of an NB0
// image.
#include "monitor/boot_images.h"
#include "monitor/display.h"
#include "monitor/forth_table.h"
#include "monitor/nanddisk.h"
#include "monitor/volumes.h"

namespace {
constexpr ForthName kMount{"mount"};
constexpr ForthName kBoot{"boot"};
constexpr ForthName kShow{"show"};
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
    ForthCode(kBoot, ForthBootWord),
    ForthCode(kCd, ForthCdWord),
    ForthCode(kDir, ForthDirWord),
    ForthCode(kShow, ForthShowWord),
    ForthCode(kStore, ForthStoreWord),
    ForthCode(kDel, ForthDelWord),
    ForthCode(kBfmt, ForthBfmtWord),
    ForthCode(kDumpFile, ForthDumpFileWord),
    ForthCode(kJump, ForthJumpWord),
    ForthVar(kWinceAdr, 0x80001000),  // load address of an NB0 image
    ForthEnd(),
};
static_assert(sizeof(g_ForthFileTable) / sizeof(ForthEntry) == MONITOR_FILE_ENTRIES + 1);
}  // extern "C"
