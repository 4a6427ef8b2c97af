// The SDHC vocabulary: the SD/MMC settings (the device words mmc and mmc2 join the table
// ahead of them with the SD/MMC host driver).
#include "monitor/forth_table.h"

namespace {
constexpr ForthName kClk{"sdhc.clk"};
constexpr ForthName kClkRate{"sdhc.clkrate"};
constexpr ForthName k4Bit{"sdhc.4bit"};
}  // namespace

extern "C" {
constinit ForthEntry g_ForthSdhcTable[] = {
    ForthVar(kClk, 3),            // clock divider for data transfer
    ForthVar(kClkRate, 24000000),
    ForthVar(k4Bit, 4),           // nonzero: 4-bit bus for SD cards
    ForthEnd(),
};
}  // extern "C"
