// bench-flush: the flash work of one registry flush through the kernel's write slot, by
// image size: block erases, page programs and page reads on the NAND chip model, against
// the format's least work of ceil(S / 128 KB) data blocks + the volume's first block, each
// erased once. The read pass that follows is counted too. Virtual counts only.
#include <cstdio>
#include <vector>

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
    std::printf("  %9s %8s %9s %10s %10s %12s\n", "bytes", "erases", "minimum", "programs", "page reads",
                "read-pass reads");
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
        if (!kern::regFlush()) {
            std::printf("flush of %zu bytes failed\n", bytes);
            return 1;
        }
        const Work b = now(chip);
        kern::readRegistry();
        const Work c = now(chip);
        const uint64_t minimum = (bytes + 0x1FFFF) / 0x20000 + 1;
        std::printf("  %9zu %8llu %9llu %10llu %10llu %12llu\n", bytes, static_cast<unsigned long long>(b.erases - a.erases),
                    static_cast<unsigned long long>(minimum), static_cast<unsigned long long>(b.programs - a.programs),
                    static_cast<unsigned long long>(b.reads - a.reads), static_cast<unsigned long long>(c.reads - b.reads));
    }
    return 0;
}
