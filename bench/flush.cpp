// bench-flush: the flash work of one registry flush through the kernel's write slot, by
// image size: block erases, page programs and page reads on the NAND chip model, against
// the format's least work of ceil(S / 128 KB) data blocks + the volume's first block, each
// erased once. The read pass that follows is counted too, and the read pass at boot of a stored
// image whose cluster chain loops back to its start. The flash's busy times (tPROG, tBERS, tR)
// are the chip model's typical ones. Virtual counts only.
#include <cstdio>
#include <vector>

#include "flash/bootpart.h"
#include "flash/oemfs.h"
#include "harness/boot.h"
#include "platform/kernel.h"
#include "sim/chips/nand_chip.h"

namespace {

struct Work {
    uint64_t erases, programs, reads;
};
Work now(const sim::NandChip& c) { return {c.counters.erases, c.counters.programs, c.counters.reads}; }

}  // namespace

int main() {
    std::printf("bench-flush: flash work per registry flush (2CDC chip, 128 KB blocks)\n");
    std::printf("  %9s %8s %9s %10s %10s %12s %11s\n", "bytes", "erases", "minimum", "programs", "page reads",
                "read-pass reads", "flush ms");
    for (uint32_t size : {1000u, 65536u, 131072u, 300000u, 1000000u}) {
        const sim::BootResult r = sim::boot();
        if (!r.completed) {
            std::printf("boot failed: %s\n", r.reason.c_str());
            return 1;
        }
        sim::NandChip& chip = *sim::machine().part<sim::NandChip>();
        DWORD on = 0xE0000000, out = 0;
        kern::kernelIoControl(0x010101C0, &on, 4, &out, 4, nullptr);
        // An image of about `size` bytes: one value holding the rest.
        kern::regSet("Software\\Bench", "Blob", 3, std::vector<uint8_t>(size > 100 ? size - 100 : size, 0xA5));
        const size_t bytes = kern::regImage().size();
        const Work a = now(chip);
        const uint64_t t0 = sim::machine().clock.now();
        if (!kern::regFlush()) {
            std::printf("flush of %zu bytes failed\n", bytes);
            return 1;
        }
        const Work b = now(chip);
        const double ms = static_cast<double>(sim::machine().clock.now() - t0) / 1e6;
        kern::readRegistry();
        const Work c = now(chip);
        const uint64_t minimum = (bytes + 0x1FFFF) / 0x20000 + 1;
        std::printf("  %9zu %8llu %9llu %10llu %10llu %12llu %11.1f\n", bytes,
                    static_cast<unsigned long long>(b.erases - a.erases), static_cast<unsigned long long>(minimum),
                    static_cast<unsigned long long>(b.programs - a.programs), static_cast<unsigned long long>(b.reads - a.reads),
                    static_cast<unsigned long long>(c.reads - b.reads), ms);
    }
    // A 4 MB image (clusters 2 .. 2049, one run) whose last FAT entry links back to cluster 2.
    const sim::BootResult r = sim::boot();
    if (!r.completed) return 1;
    sim::NandChip& chip = *sim::machine().part<sim::NandChip>();
    DWORD on = 0xE0000000, out = 0;
    kern::kernelIoControl(0x010101C0, &on, 4, &out, 4, nullptr);
    kern::regSet("Software\\Bench", "Blob", 3, std::vector<uint8_t>(4u << 20, 0x5A));
    if (!kern::regFlush()) return 1;
    const uint32_t clusters = uint32_t((kern::regImage().size() + 2047) / 2048);
    if (MyCreateFile("x.dat", GENERIC_WRITE, CREATE_ALWAYS) == INVALID_HANDLE_VALUE) return 1;
    HANDLE part = OpenPartition(NEXT_FREE_LOC, USE_REMAINING_SPACE, PART_BOOTSECTION, TRUE, PART_OPEN_EXISTING);
    std::vector<uint8_t> block(0x20000);
    if (!BP_SetDataPointer(part, 0) || !ReadData(part, block.data(), 0x20000)) return 1;
    const uint32_t last = 2 + clusters - 1;
    block[2048 + 2 * last] = 2, block[2048 + 2 * last + 1] = 0;
    if (!BP_SetDataPointer(part, 0) || !BP_WriteData(part, block.data(), 0x20000)) return 1;
    const uint64_t reads = chip.counters.reads, t0 = sim::machine().clock.now();
    const kern::RegLoad load = kern::readRegistry();
    std::printf("  read pass of a %u-cluster image whose chain loops: %llu page reads, %.1f ms virtual, %s\n", clusters,
                static_cast<unsigned long long>(chip.counters.reads - reads),
                static_cast<double>(sim::machine().clock.now() - t0) / 1e6,
                load == kern::RegLoad::Loaded ? "loaded" : "no stored image");
    return 0;
}
