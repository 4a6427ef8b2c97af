// The boot-loader stand-in's boot volume: on a chip it has just provisioned, the loader's
// monitor has also laid out the flash as its `bfmt` does: the MBR on the first block after
// the loader's blocks, the boot-section partition (type 0x20, read-only, active) and in it
// the FAT16 NandDisk, empty. Written with this file's own code, straight into the chip model
// through its page-program transaction (with the controller's ECC), never with the image's
// partition or FAT code.
//
// Layout on a chip with 2048-byte pages and 64 pages per block (the only geometry the NandDisk
// is defined for; other chips get no boot volume):
// - MBR: sector 0 of the first block that is neither the loader's (reserved) nor bad, as the
//   flash driver numbers blocks (after its relocation table); signature E9 FD FF, one entry at
//   byte 446 {bootInd 0x03, type 0x20, start sector 64, 128 x 64 sectors, CHS bytes}, 55 AA;
//   its record: logical sector 0, read-only flag clear.
// - Boot section: logical blocks 1-128 (the next 128 usable blocks), partition byte 0 on a
//   block boundary; the first page of every block carries the read-only record (the block's
//   status), and every page of the first block (the volume's boot sector, FAT and root).
// - NandDisk: boot sector EB 3C 90 "QRB BOOT", 512 bytes per sector, 4 per cluster, 4 reserved,
//   1 FAT of 248 sectors at sector 4, 64 root entries at sector 252, media F8, 256 hidden,
//   32768 total sectors, drive 0x80, volume id FFFFFFFF, blank label, "FAT16   ", 55 AA; FAT
//   entries 0 and 1 F8 FF FF FF; the data area (cluster 2) at sector 256.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class NandChip;

inline constexpr uint32_t kBootSectionBlocks = 128;

// Lays out the MBR, the boot section and an empty NandDisk; false when the chip's geometry has
// no NandDisk or there are not enough usable blocks.
bool provisionBootVolume(NandChip& chip);

// The boot volume as the partition table places it, read page by page with this file's own
// partition code (the MBR on the first usable block, logical blocks over the usable ones):
// the boot section's bytes, a flat FAT image (its first maxBytes). False, with the reason, when
// there is none.
bool readBootVolume(const NandChip& chip, std::vector<uint8_t>& out, std::string* why, size_t maxBytes = SIZE_MAX);

// The other way: a flat image of the boot section's bytes (a volume prepared by other tools)
// written back over it, block by block (erased, then its pages programmed with the controller's
// code and the loader's records). False, with the reason, when there is no boot section, the
// image has another size, or the chip fails an operation.
bool writeBootVolume(NandChip& chip, const std::vector<uint8_t>& image, std::string* why);

}  // namespace sim
