#include "harness/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "harness/loader_fat.h"
#include "harness/loader_nand.h"
#include "harness/settings_script.h"
#include "sim/chips/nand_chip.h"
#include "sim/image_segment.h"
#include "sim/models/dfc.h"

extern "C" void StartUp(uint32_t r0, uint32_t r1);

namespace sim {

namespace {
void put32(uint8_t* p, uint32_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint32_t off, uint16_t v) {
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

// The loader's factory configuration of the boot-arguments page (its version 1.26).
void writeFactoryArgs(uint8_t* page) {
    std::memset(page, 0, 4096);
    std::memcpy(page + 0x0C, "ARGS", 4);
    put16(page, 0x10, 1);
    put16(page, 0x12, 26);
    put32(page, 0x14, 4096);
    put32(page, 0x48, 0xD4208000);
    const uint8_t mac[6] = {0x00, 0x02, 0xB3, 0xC3, 0x5F, 0x11};
    std::memcpy(page + 0x50, mac, 6);
    const uint8_t ip[4] = {192, 168, 80, 1};
    std::memcpy(page + 0x58, ip, 4);
    const uint8_t mask[4] = {255, 255, 255, 0};
    std::memcpy(page + 0x5C, mask, 4);
    put32(page, 0x64, 0xD4017000);
    put32(page, 0x7C, 1);
    put32(page, 0x84, 1);
    put32(page, 0x88, 1);
    put32(page, 0x8C, 0xF);
    put32(page, 0x98, 3);
    put32(page, 0xAC, 0x01020305);
    put32(page, 0xC8, 2);
    put32(page, 0xCC, 8);
    put32(page, 0xD8, 1);
    put32(page, 0xE0, 2);
    put32(page, 0xE4, 0xFFFFFFFF);
    put32(page, 0xF0, 0x33);
    put32(page, 0xF4, 4);
    put32(page, 0xF8, 4);
    put32(page, 0xFC, 4);
    put32(page, 0x100, 12000000);
    put32(page, 0x104, 8);
    put32(page, 0x108, 1);
    put32(page, 0x10C, 1);
    put32(page, 0x110, 3);
    put32(page, 0x11C, 2);
    put32(page, 0x120, 1);
    put32(page, 0x128, 120000);
    put32(page, 0x130, 3);
}

namespace {
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}
}  // namespace

void checkLoaderOptions(const Machine& m, const LoaderOptions& o) {
    const uint64_t dram = m.dramBytes();
    if (o.loadPa % kMegabyte != kImageLoadOffset || uint64_t(o.loadPa) + imageBytes() > dram)
        throw std::invalid_argument("load address " + hex(o.loadPa) +
                                    ": the image is linked to run at 0x80001000, so it loads 0x1000 past a megabyte "
                                    "boundary inside DRAM (0x00001000, 0x00101000, ... below " +
                                    hex(static_cast<uint32_t>(dram)) + ")");
    if (o.bspArgs && o.bspArgs->size() != 4096) throw std::invalid_argument("a BSP_ARGS page is 4096 bytes");
    if (o.cmdline) {
        const uint64_t end = uint64_t(o.cmdlinePa) + o.cmdline->size() + 1;
        if (end > dram) throw std::invalid_argument("command line at " + hex(o.cmdlinePa) + " lies outside DRAM");
        if (o.cmdlinePa < o.loadPa + imageBytes() && end > o.loadPa)
            throw std::invalid_argument("command line at " + hex(o.cmdlinePa) + " lies over the image");
    }
}

void loadAndEnter(Board& b, const LoaderOptions& o) {
    checkLoaderOptions(b.machine(), o);
    uint8_t* page = b.phys(0, 4096);
    if (o.bspArgs) {
        std::memcpy(page, o.bspArgs->data(), 4096);
    } else {
        writeFactoryArgs(page);
    }
    if (o.script || !o.bspArgs) {
        const std::string text = o.script ? *o.script : writeSettingsScript(defaultMonitorSettings()).bytes;
        std::memset(page + 0x800, 0, 0x800);
        std::memcpy(page + 0x800, text.data(), std::min<size_t>(text.size(), 0x800));
    }
    uint32_t r1 = 0;
    if (o.cmdline) {
        uint8_t* line = b.phys(o.cmdlinePa, static_cast<uint32_t>(o.cmdline->size() + 1));
        std::memcpy(line, o.cmdline->c_str(), o.cmdline->size() + 1);
        r1 = o.cmdlinePa;
    }
    NandChip* chip = b.find<Dfc>() ? b.find<Dfc>()->chip() : nullptr;
    const bool blank = chip && chip->blank();
    // Provisioning a new board is the factory's work: a power cut counted for the run does
    // not fall into it (it would leave a board that never boots).
    PowerCut& cut = b.machine().powerCut;
    cut.hold(true);
    try {
        loaderNand(b, page, o.nand);
        if (blank && o.nand.provision && o.bootVolume) provisionBootVolume(*chip);
    } catch (...) {
        cut.hold(false);
        throw;
    }
    cut.hold(false);
    // The image: a fresh copy at its load address, which becomes the memory it runs in.
    copyPristineImage(b.phys(o.loadPa, imageBytes()));
    b.mapImage(o.loadPa);
    // The loader times its own waits with the OS timers and leaves them counting: their APB
    // clocks on, the counters enabled.
    b.busWrite(0xD4015034, 0x33, 4);
    b.busWrite(0xD4014084, 7, 4);
    // It jumps to StartUp where the copy put it.
    const uint32_t startUpVa = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&StartUp));
    b.cpu.entryPa = o.loadPa + (startUpVa - kImageVa);
    StartUp(0, r1);
}

}  // namespace sim
