// The FILE vocabulary: the volume and file words (mount, boot, cd, dir, show, store, del,
// bfmt, dumpfile, jump join the table ahead of winceadr with the file words) and the load
// address of an NB0 image.
#include "monitor/forth_table.h"

namespace {
constexpr ForthName kWinceAdr{"winceadr"};
}  // namespace

extern "C" {
constinit ForthEntry g_ForthFileTable[] = {
    ForthVar(kWinceAdr, 0x80001000),
    ForthEnd(),
};
}  // extern "C"
