// The MMU coming on: the kernel's view of the address space is what its first-level
// translation table in DRAM says. When code turns the MMU on (a resume does, after the
// power was off and the board lost its mapping), the board walks the table the translation
// table base register names and maps its sections again.
//
// Rules: section descriptors (bits 1-0 = 2) of the cached kernel window (virtual
// 0x80000000-0x9FFFFFFF) are taken, consecutive ones that map consecutive megabytes form one
// row, and each row is mapped as the kernel's start-up maps it (cached and uncached view,
// Board::mapRows). Sections outside the kernel window (an identity mapping of low memory a
// resume path sets up for itself) are not reachable from the host and are left out; the
// uncached window's entries are the uncached view mapRows makes anyway. A table base of 0,
// outside DRAM or a table without a single kernel section is a guest error and leaves the
// board unmapped.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/board.h"

namespace sim {

// The rows the table at physical `tablePa` maps in the cached kernel window (sizes in bytes).
std::vector<MapRow> tableRows(const Board& b, uint32_t tablePa);
// The board's MMU after the CPU turned it on: map what the table says.
void walkTranslationTable(Board& b);

}  // namespace sim
