// The SDHC vocabulary: the SD/MMC device words and settings.
#include "monitor/forth_table.h"
#include "monitor/sdmmc.h"

namespace {
constexpr ForthName kMmc{"mmc"};
constexpr ForthName kMmc2{"mmc2"};
constexpr ForthName kClk{"sdhc.clk"};
constexpr ForthName kClkRate{"sdhc.clkrate"};
constexpr ForthName k4Bit{"sdhc.4bit"};
}  // namespace

extern "C" {
constinit ForthEntry g_ForthSdhcTable[] = {
    ForthCode(kMmc, ForthMmcWord),
    ForthCode(kMmc2, ForthMmcWord),
    ForthVar(kClk, 3),            // clock divider for data transfer
    ForthVar(kClkRate, 24000000),  // carried by the settings script; no word reads it
    ForthVar(k4Bit, 4),           // nonzero: 4-bit bus for SD cards
    ForthEnd(),
};
static_assert(sizeof(g_ForthSdhcTable) / sizeof(ForthEntry) == MONITOR_SDHC_ENTRIES + 1);
}  // extern "C"
