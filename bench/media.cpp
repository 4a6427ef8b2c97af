// bench-media: what the monitor's block devices cost on the simulated board, in the models'
// counts:
//   - per card kind (MMC, SDSC, SDHC): the commands on the card bus, data-port reads, bus
//     accesses and virtual time of one identification (the slot's INIT) and of one verified
//     block read (two copies of 512 bytes);
//   - per NandDisk operation (a store of 100 bytes, of 300 KB, an overwrite, a delete): the
//     flash page reads, programs and block erases, and virtual time.
// It links the boot loader's forms of the monitor's services (the volume query of the NandDisk
// words), as the tests of the words' real paths do. Virtual quantities only.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness/boot.h"
#include "loader_forms/loader_forms.h"
#include "monitor/forth_internal.h"
#include "monitor/nanddisk.h"
#include "monitor/sdmmc.h"
#include "oal/bsp_args.h"
#include "sim/chips/nand_chip.h"
#include "sim/chips/sd_card.h"
#include "sim/models/sdh.h"

namespace {

// Output word that discards what it is given but keeps the Forth stack balanced. The operation
// code is on top; OUT and OUTS carry one operand below it, which is popped too, while IN and PEEK
// must leave one result. A missing pop or push here would shift the stack for the interpreter.
void sink(ForthContext* c, ForthEntry*) {
    const DWORD op = ForthPop(c);
    if (op == FORTH_OP_OUT || op == FORTH_OP_OUTS) ForthPop(c);
    if (op == FORTH_OP_IN) ForthPush(c, 0xFFFFFFFE);
    if (op == FORTH_OP_PEEK) ForthPush(c, 0);
}

// Looked up through g_pBSPArgs at each call, so it follows the pointer's current value after
// another boot.
ForthContext* engine() { return reinterpret_cast<ForthContext*>(&g_pBSPArgs->forthContext); }

// Interprets one line by making a string the engine's input for the duration of the call. The
// newline ends the line for the interpreter.
void run(const std::string& line) {
    static std::vector<std::string> texts;
    // The append comes before c_str() is taken, because growing the vector can move the characters
    // of short strings.
    texts.push_back(line + "\n");
    ForthContext* ctx = engine();
    // The stream word finds its operation on top of the stack and the text address beneath it, so
    // the address is pushed first.
    ForthPush(ctx, ForthToCell(texts.back().c_str()));
    ForthPush(ctx, FORTH_OP_INIT);
    ForthStringStream(ctx, nullptr);
    // The previous input is kept and put back after ForthInterpret, so that the string stream does
    // not remain the engine's input.
    const DWORD saved = *ForthStdinCell();
    *ForthStdinCell() = ForthToCell(&ForthStringStream);
    ForthInterpret(ctx);
    *ForthStdinCell() = saved;
}

bool bootBoard() {
    const sim::BootResult r = sim::boot();
    if (!r.completed) {
        std::printf("boot failed: %s\n", r.reason.c_str());
        return false;
    }
    ForthRootCell(FORTH_ROOT_STDOUT) = ForthToCell(&sink);
    loader::reset();
    return true;
}

struct SdCounts {
    uint64_t commands, dataPortReads, accesses, ns;
};
// Unlike the flash benchmark's figure, accesses here include memory reads and writes as well as
// bus ones.
SdCounts sdSnapshot(sim::Sdh& h) {
    sim::Board& b = sim::board();
    return {h.counters.commands, h.counters.dataPortReads, b.busReads + b.busWrites + b.memReads + b.memWrites, b.clock.now()};
}
void sdRow(const char* kind, const char* what, const SdCounts& a, const SdCounts& b) {
    std::printf("  %-5s %-22s %5llu commands %5llu data-port reads %7llu accesses %9.3f ms\n", kind, what,
                static_cast<unsigned long long>(b.commands - a.commands),
                static_cast<unsigned long long>(b.dataPortReads - a.dataPortReads),
                static_cast<unsigned long long>(b.accesses - a.accesses), double(b.ns - a.ns) / 1e6);
}

// Boots a new board for each card kind, so that every identification is measured on a slot no
// earlier kind has used. The host model is looked up after the boot for the same reason.
bool cards(const std::string& image) {
    std::printf("SD/MMC slot 2 (identification at 187.5 kHz, data at 8 MHz):\n");
    for (sim::SdKind kind : {sim::SdKind::Mmc, sim::SdKind::Sdsc, sim::SdKind::Sdhc}) {
        if (!bootBoard()) return false;
        sim::machine().part<sim::SdCards>()->insert(2, kind, image);
        sim::Sdh& host = *dynamic_cast<sim::Sdh*>(sim::board().deviceAt(sim::Sdh::baseOf(2)));
        SdCounts a = sdSnapshot(host);
        // The device word takes its operation from the stack, not as an argument. Its outcome is
        // read from g_SdSlotReady, where slot 2 has index 1.
        ForthPush(engine(), FORTH_OP_INIT);
        MMC_Slot2Device(engine(), nullptr);
        SdCounts b = sdSnapshot(host);
        sdRow(sim::sdKindName(kind), "identification", a, b);
        if (!g_SdSlotReady[1]) {
            std::printf("  no card found\n");
            return false;
        }
        static BYTE block[512];
        a = sdSnapshot(host);
        const DWORD ok = MMC_Read(engine(), SDH_SLOT2_VA, 2, 100, block);
        b = sdSnapshot(host);
        // The row is printed before the result is tested, so a failed read still shows its counts.
        sdRow(sim::sdKindName(kind), "one block read", a, b);
        if (!ok) return false;
    }
    return true;
}

struct FlashCounts {
    uint64_t reads, programs, erases, ns;
};
FlashCounts flashSnapshot(const sim::NandChip& c) {
    return {c.counters.reads, c.counters.programs, c.counters.erases, sim::board().clock.now()};
}

// The four operations run on one mounted disk and each starts from what the last one left: the
// overwrite replaces the file of the first store, and the delete removes that of the second.
bool nandDisk() {
    std::printf("NandDisk on the 2CDC chip (128 KB blocks):\n");
    if (!bootBoard()) return false;
    run("0x100000 0x87500000 free");  // the stand-alone monitor's heap, for the 128 KB block buffer
    run("mount nanddisk");
    sim::NandChip& chip = *sim::machine().part<sim::NandChip>();
    const uint32_t sourcePa = 0x03000000;
    // 307200 bytes, more than two 128 KB blocks (262144), so this store cannot fit in two blocks
    // as the 100-byte one could.
    std::vector<uint8_t> data(300 * 1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    std::memcpy(sim::board().phys(sourcePa, uint32_t(data.size())), data.data(), data.size());
    // The same memory in the processor's view: physical 0x03000000 is read at 0x83000000.
    BYTE* source = ForthPtr<BYTE>(0x80000000 + sourcePa);
    // A plain function pointer accepts only lambdas without captures, which is why the source
    // address is a parameter.
    struct Op {
        const char* what;
        bool (*f)(BYTE* source);
    };
    // Names are in the eleven-character FAT directory form: eight for the name, padded with
    // spaces, then three for the extension, with no dot.
    const Op ops[] = {
        {"store 100 bytes", [](BYTE* s) { return NandDiskWrite(engine(), reinterpret_cast<const BYTE*>("SMALL   BIN"), s, 100) != 0; }},
        {"store 300 KB", [](BYTE* s) { return NandDiskWrite(engine(), reinterpret_cast<const BYTE*>("LARGE   BIN"), s, 300 * 1024) != 0; }},
        {"overwrite 100 bytes", [](BYTE* s) { return NandDiskWrite(engine(), reinterpret_cast<const BYTE*>("SMALL   BIN"), s, 100) != 0; }},
        {"delete 300 KB", [](BYTE*) { return NandDiskDelete(engine(), reinterpret_cast<const BYTE*>("LARGE   BIN")) != 0; }},
    };
    for (const Op& op : ops) {
        const FlashCounts a = flashSnapshot(chip);
        const bool ok = op.f(source);
        const FlashCounts b = flashSnapshot(chip);
        std::printf("  %-22s %5llu page reads %5llu programs %3llu erases %9.3f ms%s\n", op.what,
                    static_cast<unsigned long long>(b.reads - a.reads), static_cast<unsigned long long>(b.programs - a.programs),
                    static_cast<unsigned long long>(b.erases - a.erases), double(b.ns - a.ns) / 1e6, ok ? "" : "  FAILED");
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/bench-media-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string image = std::string(dir) + "/card.img";
    {
        std::vector<uint8_t> bytes(4u << 20);
        // i * 13 alone repeats in every 512-byte block, since 512 * 13 is a multiple of 256.
        // Adding the block number i >> 9 makes neighbouring blocks differ: byte 0 is 0, byte 512
        // is 6657 mod 256 = 1.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + (i >> 9));
        FILE* f = std::fopen(image.c_str(), "wb");
        // fclose is checked too, since buffered bytes may reach the disk, or fail to, only then.
        // The file has to be complete before the card model uses it.
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) return 1;
    }
    std::printf("bench-media\n");
    // The result is kept in a variable so that the directory is removed whether the measurements
    // passed or failed.
    const bool ok = cards(image) && nandDisk();
    (void)!std::system((std::string("rm -rf ") + dir).c_str());
    return ok ? 0 : 1;
}
