// ramsize: 128 or 256 MB of DRAM. A 128 MB board does not decode the address line above
// 128 MB, so physical 0x08000000 then answers with the word at physical 0.
#include "monitor/forth_internal.h"
#include "nkservices.h"

extern "C" void ramsize(ForthContext* ctx, ForthEntry*) {
    auto* low = static_cast<volatile DWORD*>(OALPAtoVA(0, FALSE));
    auto* high = static_cast<volatile DWORD*>(OALPAtoVA(0x08000000, FALSE));
    if (!low || !high) {
        // Nothing is mapped above 128 MB: there is no more.
        ForthPush(ctx, 0x08000000);
        return;
    }
    const DWORD savedLow = *low;
    const DWORD savedHigh = *high;
    *high = 0x10000000;
    *low = 0x08000000;
    const DWORD size = *high;
    *low = savedLow;
    *high = savedHigh;
    ForthPush(ctx, size);
}
