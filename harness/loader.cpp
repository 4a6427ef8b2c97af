#include "harness/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "harness/loader_fat.h"
#include "harness/loader_nand.h"
#include "harness/settings_script.h"
#include "sim/chips/lp3972.h"
#include "sim/chips/nand_chip.h"
#include "sim/image_segment.h"
#include "sim/models/dfc.h"
#include "sim/models/pmua.h"
#include "sim/models/pmum.h"

#include "platform/kernel.h"

extern "C" void StartUp(uint32_t r0, uint32_t r1);
// The image's resume entry, which the loader calls with the MMU off after a suspend.
extern "C" uint32_t OALCpuResume();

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

namespace {

uint32_t get32(const uint8_t* p, uint32_t off) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(p[off + i]) << (8 * i);
    return v;
}

// The loader's operating points: core supply and the power units' clock words.
struct LoaderPoint {
    uint32_t mhz, mv, fccr, ccr, pll2cr, pll2Reg1;
};
constexpr LoaderPoint kLoaderPoints[6] = {
    {156, 1225, 0x00004290, 0x00C48001, 0x00097000, 0x90020464},
    {400, 1225, 0x40004290, 0x00C48240, 0x00097000, 0x91120464},
    {624, 1325, 0x20004290, 0x00C482C0, 0x00097000, 0x90020464},
    {800, 1325, 0x40004290, 0x00C082C0, 0x00097000, 0x90020464},
    {1066, 1350, 0x40004290, 0x00C082C0, 0x0009EC00, 0x90040664},
    {1200, 1450, 0x40004290, 0x00C084C0, 0x000A2800, 0x900C0664},
};
constexpr uint32_t kCcr800Alt = 0x00C092C0;  // boot-argument ipmMode bit 0x200

// One register of the LP3972 written as the loader does over the power I2C bus.
void pmicWrite(Lp3972& pmic, uint8_t reg, uint8_t value) {
    pmic.start(false);
    pmic.write(reg);
    pmic.write(value);
    pmic.stop();
}

// Reads `pa` until (value & mask) == want; the loader's waits are bounded.
void waitFor(Board& b, uint32_t pa, uint32_t mask, uint32_t want, const char* what) {
    for (int i = 0; i < 100000; ++i)
        if ((b.busRead(pa, 4) & mask) == want) return;
    throw std::runtime_error(std::string("loader: ") + what + " never came");
}

}  // namespace

// The loader runs the operating point its boot arguments report: it sets the core supply
// (the boot clock, 312 MHz, runs on every voltage of the table) and lets it settle, then
// changes the clocks with DRAM in self-refresh. A point outside the table leaves the board
// at its reset clocks.
void loaderOperatingPoint(Board& b, const uint8_t* page) {
    const uint32_t op = get32(page, 0xF4);
    Lp3972* pmic = b.machine().part<Lp3972>();
    if (op >= 6 || !pmic) return;
    const LoaderPoint& p = kLoaderPoints[op];
    pmicWrite(*pmic, Lp3972::kAdtv1, static_cast<uint8_t>((p.mv - 725) / 25));
    pmicWrite(*pmic, Lp3972::kVcc1, 1);  // GO
    for (int i = 0; i < 100 && pmic->appliedMv() != p.mv; ++i) b.clock.advance(100000);
    b.clock.advance(1000000);  // the loader's settle time

    const uint32_t pmua = Pmua::kBase, pmum = Pmum::kBase;
    const uint32_t ccr = p.mhz == 800 && (get32(page, 0xF0) & 0x200) ? kCcr800Alt : p.ccr;
    b.busWrite(pmua + Pmua::SLP_REQ, 1, 4);
    waitFor(b, pmua + Pmua::SLP_REQ, 2, 2, "the self-refresh acknowledge");
    b.busWrite(pmum + Pmum::PLL2CR, (p.pll2cr | 0x200) & ~0x100u, 4);
    if (p.fccr & 0x41000000) {
        b.busWrite(pmum + Pmum::PLL2_REG1, p.pll2Reg1, 4);
        b.busWrite(pmum + Pmum::PLL2_REG2, 0x84000070, 4);
        b.busWrite(pmum + Pmum::PLL2CR, b.busRead(pmum + Pmum::PLL2CR, 4) | 0x300, 4);
    }
    b.busWrite(pmum + Pmum::FCCR, p.fccr, 4);
    b.busWrite(pmua + Pmua::CCR, ccr & ~0x0F000000u, 4);
    b.busWrite(pmua + Pmua::CCR, ccr | 0x0F000000u, 4);
    waitFor(b, pmua + Pmua::ISR, 2, 2, "the frequency change");
    b.busWrite(pmua + Pmua::ISR, 0, 4);
    b.busWrite(pmua + Pmua::SLP_REQ, 0, 4);
    waitFor(b, pmua + Pmua::SLP_REQ, 2, 0, "DRAM's return from self-refresh");
}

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

namespace {

constexpr uint32_t kResumeSignature = 0x55AA55AA;
constexpr uint32_t kSaveWords = 3166;  // the area's words after its checksum
constexpr uint32_t kChecksumSeed = 0x5A72;

// The loader's clocks for its own waits: the OS timers' APB clock on, the counters enabled.
void loaderTimers(Board& b) {
    b.busWrite(0xD4015034, 0x33, 4);
    b.busWrite(0xD4014084, 7, 4);
}

// Resumes the image when the record is good; returns when there is nothing to resume into
// or the resume entry refused.
void tryResume(Board& b, const LoaderOptions& o) {
    LoaderStats& st = loaderStats();
    const ResumeCheck c = checkResumeRecord(b, o);
    if (!c.resume) {
        st.lastDecision = "cold start: " + c.why;
        return;
    }
    // The host runs image code only at its entry points: the record's entry must be the
    // image's resume entry where this loader placed the image.
    const uint32_t entryVa = kImageVa + (c.entryPa - o.loadPa);
    if (entryVa != static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&OALCpuResume)))
        throw Stop(Stop::Kind::Fault, "loader: the resume record's entry " + hex(c.entryPa) +
                                          " is not the image's resume entry");
    ++st.resumes;
    st.lastDecision = "resume";
    b.cpu.entryPa = c.entryPa;
    if (OALCpuResume() == 1) {
        ++st.refusals;
        st.lastDecision = "cold start: the resume entry refused the save area";
    }
}

void loadAndStart(Board& b, const LoaderOptions& o);

}  // namespace

LoaderStats& loaderStats() {
    static LoaderStats s;
    return s;
}

ResumeCheck checkResumeRecord(const Board& b, const LoaderOptions& o) {
    ResumeCheck c;
    if (b.physRead32(8) != kResumeSignature) {
        c.why = "no resume signature";
        return c;
    }
    c.entryPa = b.physRead32(0);
    c.areaPa = b.physRead32(4);
    if ((c.areaPa & 3) || !b.phys(c.areaPa, 4 * (kSaveWords + 1)) || c.areaPa >= b.dramBytes()) {
        c.why = "the save area " + hex(c.areaPa) + " is not in DRAM";
        return c;
    }
    if (b.physRead32(c.areaPa + 4) != kSaveWords) {
        c.why = "the save area's word count is " + std::to_string(b.physRead32(c.areaPa + 4));
        return c;
    }
    if (b.physRead32(c.areaPa + 8) != kImageVa + (c.areaPa - o.loadPa)) {
        c.why = "the save area's address word " + hex(b.physRead32(c.areaPa + 8)) + " is not its own";
        return c;
    }
    uint32_t sum = kChecksumSeed;
    for (uint32_t i = 0; i < kSaveWords; ++i) {
        sum += b.physRead32(c.areaPa + 4 + 4 * i);
        sum = sum << 1 | sum >> 31;
    }
    if (sum != b.physRead32(c.areaPa)) {
        c.why = "the save area's checksum does not match";
        return c;
    }
    c.resume = true;
    return c;
}

void loaderPowerOn(Board& b, const LoaderOptions& o) {
    loaderTimers(b);
    if (o.resumeOp) {
        uint8_t page[4096];
        std::memcpy(page, b.phys(0, 4096), 4096);
        put32(page, 0xF4, *o.resumeOp);
        loaderOperatingPoint(b, page);
    }
    tryResume(b, o);
    // Nothing to resume into: the image starts anew, and so does the kernel.
    kern::reset();
    checkLoaderOptions(b.machine(), o);
    loadAndStart(b, o);
}

void loadAndEnter(Board& b, const LoaderOptions& o) {
    checkLoaderOptions(b.machine(), o);
    tryResume(b, o);
    loadAndStart(b, o);
}

namespace {
// The options are checked by the caller.
void loadAndStart(Board& b, const LoaderOptions& o) {
    ++loaderStats().coldStarts;
    uint8_t* page = b.phys(0, 4096);
    // The 12 bytes ahead of the boot arguments' header are the resume record: the loader
    // writes the page from its header on and leaves the record as it finds it.
    uint8_t record[12];
    std::memcpy(record, page, sizeof record);
    if (o.bspArgs) {
        std::memcpy(page, o.bspArgs->data(), 4096);
    } else {
        writeFactoryArgs(page);
    }
    std::memcpy(page, record, sizeof record);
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
    // Provisioning a new board is the factory's work: a power cut counted for the run does
    // not fall into it (it would leave a board that never boots).
    PowerCut& cut = b.machine().powerCut;
    cut.hold(true);
    try {
        loaderNand(b, page, o.nand, o.bootVolume);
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
    loaderTimers(b);
    loaderOperatingPoint(b, page);
    // It jumps to StartUp where the copy put it.
    const uint32_t startUpVa = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&StartUp));
    b.cpu.entryPa = o.loadPa + (startUpVa - kImageVa);
    StartUp(0, r1);
}
}  // namespace

}  // namespace sim
