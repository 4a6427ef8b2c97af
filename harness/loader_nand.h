// The boot-loader stand-in's side of the NAND flash: what the board's loader leaves behind in
// the data-flash controller before it starts the image, and the provisioning of a blank chip
// with the loader's formats. Everything is written with this file's own code (its own command
// words, address cycles and spare-byte layout), through the controller model's registers and
// so through its ECC path, never with the image's encoders.
//
// Provisioning of a blank chip (2 KB pages; 512-byte-page chips in brackets):
// - blocks 0-6 (0-28) are the loader's: each one's first page carries the record
//   {dwReserved1 0xFFFFFFFF, bOEMReserved 0xFC (reserved and read-only), bBadBlock 0xFF,
//   wReserved2 0xFFFF}; blocks 0-5 (0-27) hold a page of the loader's image;
// - the configuration page: the BSP_ARGS page as the loader leaves it, 4096 bytes over the
//   first sectors of block 6 (28), each sector with the record above;
// - the relocation table in block 0 on the top page (page 63, or 31 on a 32-page block):
//   magic 0x524E, the pairs, 0xFF behind; no record. Factory-bad blocks between the loader's
//   blocks and the replacement pool get a replacement from the top of the pool (bad pool
//   blocks are recorded with 0xFFFF and skipped). A factory-bad block of the loader's is
//   left as it is.
// A chip that holds any programmed page is not blank and is left as it is (a flash without a
// table then stops the image's FMD_Init, as on the board).
// Kept provisionings: a new machine's blank chip gets the same bytes every time the same chip
// (type, factory-bad blocks, busy times, no injected faults) comes with the same loader page
// and the same controller state, and no other event of the board is pending that could fall
// into its time. The loader then puts back what it did the first time instead of doing it
// again: the chip's pages with their code states, its counters and ready line, the
// controller's state, the power-cut count of flash operations and the virtual time the
// provisioning took. What the chip and the controller then hold is what the provisioning
// would have left, byte for byte and count for count.
#pragma once
#include <cstdint>
#include <optional>

namespace sim {

class Board;
class Dfc;
class NandChip;
struct NandType;

struct LoaderNandSettings {
    // The controller registers as the loader leaves them; unset: the loader's defaults for the chip.
    std::optional<uint32_t> ndcr, ndtr0, ndtr1;
    bool provision = true;  // provision a blank chip
    bool reuseKept = true;  // a kept provisioning may stand in for doing it again (see above)
};

// The loader's controller settings for a chip: control word (run bit clear) and timing registers.
uint32_t loaderNdcr(const NandType& t);
inline constexpr uint32_t kLoaderNdtr0 = 3 | 2u << 3 | 3u << 8 | 2u << 11 | 2u << 16 | 1u << 19;
inline constexpr uint32_t kLoaderNdtr1 = 3 | 8u << 4 | 2000u << 16;

// First and configuration block of the loader's area.
uint32_t loaderConfigBlock(const NandType& t);

// What the loader does with the NAND before it starts the image: the NAND unit's clocks on,
// the controller left as the loader used it, a blank chip provisioned. bspArgs: the 4096-byte
// page the loader leaves (the configuration page copies it).
// bootVolume: on a chip it provisions, the loader also lays out the boot volume
// (harness/loader_fat.h).
void loaderNand(Board& b, const uint8_t* bspArgs, const LoaderNandSettings& s = {}, bool bootVolume = false);

// Provisionings kept and put back in this process (test side).
struct KeptProvisionings {
    uint64_t kept = 0, reused = 0;
};
KeptProvisionings& keptProvisionings();
void forgetKeptProvisionings();

// Provisions a blank chip through the controller (which must be clocked and set for the chip),
// polling in the board's time.
void provisionNand(Board& b, Dfc& dfc, const uint8_t* bspArgs);

}  // namespace sim
