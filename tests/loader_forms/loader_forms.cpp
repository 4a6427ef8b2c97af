// The boot loader's forms of the monitor's services (see loader_forms.h).
#include "loader_forms.h"

#include <cstdio>
#include <cstring>

#include "drivers/mfu.h"
#include "monitor/loader_services.h"
#include "monitor/volumes.h"
#include "sim/board.h"
#include "sim/chips/nand_chip.h"
#include "sim/machine.h"
#include "sim/stop.h"
#include "soc/clk.h"
#include "soc/pmx.h"

namespace loader {

// Provides the boot loader services that the monitor calls, backed by the simulator instead of a
// real loader. One static Record, created on first use, is shared by them all: it holds the log of
// calls, the TIM packages, the saved arguments page and the flash counters. The TIM services work
// on the package bytes in that record, while the flash services erase, program and read the
// simulated NAND chip and advance the board's clock. A test calls reset() to start from a fresh
// record, and a jump to an image ends the run by throwing.
Record& record() {
    static Record r;
    return r;
}

void reset() { record() = Record{}; }

// Appends one package: id and total size as little-endian words, then the data and zero padding.
// The size includes the 8-byte header, so 5 data bytes give 8 + 8 = 16, with 3 bytes of padding.
// Growing the vector may move it, which invalidates pointers from FindTimPackage.
void addPackage(uint32_t id, const std::vector<uint8_t>& data) {
    auto& p = record().tim.packages;
    // The TIM keeps its packages on word boundaries: the data is padded to whole words.
    const uint32_t size = uint32_t(8 + (data.size() + 3) / 4 * 4);
    for (uint32_t v : {id, size})
        for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i)));
    p.insert(p.end(), data.begin(), data.end());
    p.resize(p.size() + (size - 8 - data.size()), 0);
}

namespace {

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}
void note(const std::string& call) { record().calls.push_back(call); }

sim::NandChip& chip() {
    sim::NandChip* c = sim::machine().part<sim::NandChip>();
    if (!c) throw sim::Stop(sim::Stop::Kind::Fault, "the loader's flash service: no NAND chip");
    return *c;
}

// The loader's flash driver waits for the chip as any driver does.
void waitReady(sim::NandChip& c) {
    // UINT64_MAX is excluded because running the clock up to it would not end in practice; a time
    // already past needs no wait.
    const uint64_t at = c.readyAt();
    if (at != UINT64_MAX && at > sim::board().clock.now()) sim::board().clock.runUntil(at);
}

// The spare-byte layout of the flash driver's record.
SectorInfo recordOf(const sim::NandType& t, const uint8_t* s) {
    // `s` points at the page's spare bytes, not at its data. Multi-byte fields are assembled low
    // byte first.
    SectorInfo i{};
    i.bOEMReserved = s[2];
    i.wReserved2 = WORD(s[3] | s[4] << 8);
    i.dwReserved1 = DWORD(s[6]) | DWORD(s[7]) << 8 | DWORD(s[8]) << 16 | DWORD(s[9]) << 24;
    // The bad-block mark sits at a place that depends on page size and bus width. On 2048-byte
    // pages with an 8-bit bus two bytes are ANDed, so a mark in either shows: 0xFF & 0x00 gives 0.
    if (t.pageSize == 2048) i.bBadBlock = t.busWidth == 8 ? BYTE(s[1] & s[5]) : s[0];
    else i.bBadBlock = t.busWidth == 16 ? s[0] : s[5];
    return i;
}

}  // namespace

}  // namespace loader

using loader::hex;
using loader::note;
using loader::record;

extern "C" {

// Forwards to the monitor's own lookup; the context is not used and the call is not noted.
FatVolume* GetMountedVolume(ForthContext*, ForthEntry* device) { return MonitorMountedVolume(device); }

// Never returns, as a real jump would not. The note comes first so that the call is on record when
// the exception unwinds.
DWORD JumpToImage(DWORD entry, DWORD handOff) {
    note("JumpToImage " + hex(entry) + " " + hex(handOff));
    throw sim::Stop(sim::Stop::Kind::EndOfRun, "jump to " + hex(entry) + " (hand-off " + hex(handOff) + ")");
}

void LoaderMenu() { note("LoaderMenu"); }

// `page` must have 4096 readable bytes. They are copied, replacing an earlier save, and 1 means
// success here, whereas the TIM services return 0.
DWORD SaveBspArgs(void* page, DWORD flag) {
    note("SaveBspArgs " + hex(flag));
    const auto* p = static_cast<const uint8_t*>(page);
    record().savedArgs.assign(p, p + 4096);
    return 1;
}

DWORD LoadTim(TimHandle* tim) {
    note("LoadTim");
    // Without a TIM the handle is left untouched and the caller gets 109.
    if (!record().tim.present) return 109;
    std::memset(tim, 0, sizeof *tim);
    tim->words[0] = 1;
    return 0;
}

// Returns the first package with the id, as a pointer into the record's vector, valid until a
// package is added or the record is reset.
TimPackage* FindTimPackage(DWORD* notFound, TimHandle*, DWORD id) {
    note("FindTimPackage " + hex(id));
    auto& p = record().tim.packages;
    for (size_t at = 0; at + 8 <= p.size();) {
        auto* pkg = reinterpret_cast<TimPackage*>(p.data() + at);
        if (pkg->id == id) {
            *notFound = 0;
            return pkg;
        }
        // A size below the header's 8 bytes would stall the walk, at 0 forever, so the search ends
        // as not found.
        if (pkg->size < 8) break;
        at += pkg->size;
    }
    *notFound = 1;
    return nullptr;
}

DWORD AddTimPackage(TimHandle*, const TimPackage* package) {
    note("AddTimPackage " + hex(package->id));
    const auto* b = reinterpret_cast<const uint8_t*>(package);
    // The payload is copied out before the list grows, so `package` may itself point into the
    // list. An existing package with the same id is kept and is still the one found.
    loader::addPackage(package->id, std::vector<uint8_t>(b + 8, b + package->size));
    return 0;
}

DWORD SaveTim() {
    note("SaveTim");
    return 0;
}

DWORD ParseTim(TimHandle*, DWORD image) {
    note("ParseTim " + hex(image));
    return 0;
}

DWORD SetLoaderBlocks(DWORD zero, DWORD first) {
    note("SetLoaderBlocks " + hex(zero) + " " + hex(first));
    return 0;
}

// Raw blocks from `first` on: each erased, then its pages programmed (with the controller's
// ECC, the spare bytes blank) as far as the data goes; the last page is padded with 0xFF.
DWORD FlashWriteBlocks(DWORD first, const void* data, DWORD bytes) {
    note("FlashWriteBlocks " + hex(first) + " " + hex(bytes));
    sim::NandChip& c = loader::chip();
    const sim::NandType& t = c.type();
    const auto* src = static_cast<const uint8_t*>(data);
    DWORD done = 0;
    // With 2048-byte pages, 5000 bytes go out as 2048, 2048 and 904. A length of 0 erases nothing,
    // and data beyond the last block is left unwritten.
    for (uint32_t b = first; done < bytes && b < t.blocks; ++b) {
        const bool erased = c.eraseBlock(b);
        loader::waitReady(c);
        ++record().flashErases;
        // A failure returns the bytes programmed so far, so the caller detects it by a count below
        // `bytes`. The counters include the failed attempt.
        if (!erased) return done;
        for (uint32_t p = 0; p < t.pagesPerBlock && done < bytes; ++p) {
            std::vector<uint8_t> page(c.pageBytes(), 0xFF);
            const DWORD n = std::min<DWORD>(t.pageSize, bytes - done);
            std::memcpy(page.data(), src + done, n);
            const bool ok = c.programPage(b * t.pagesPerBlock + p, page.data(), uint32_t(page.size()), true);
            loader::waitReady(c);
            ++record().flashPages;
            if (!ok) return done;
            done += n;
        }
    }
    return done;
}

DWORD FlashReadSector(DWORD sector, BYTE* buffer, SectorInfo* info) {
    sim::NandChip& c = loader::chip();
    const sim::NandType& t = c.type();
    if (sector >= c.pages()) return 0;
    std::vector<uint8_t> page(c.pageBytes());
    const sim::NandChip::ReadResult r = c.readPage(sector, page.data(), true);
    loader::waitReady(c);
    // The data and spare record are handed over even when the read is then reported as failed;
    // either pointer may be null.
    if (buffer) std::memcpy(buffer, page.data(), t.pageSize);
    if (info) *info = loader::recordOf(t, page.data() + t.pageSize);
    return r.ecc == sim::PageEcc::Broken || r.injectedError ? 0 : 1;
}

// The loader sets the controller up for the monitor: its pins, its clock domain out of
// reset and clocked, the context's register base and the port started.
DWORD InitMfuEthernet(DWORD registers, DWORD zero, const void* mac) {
    note("InitMfuEthernet " + hex(registers) + " " + hex(zero) + " " + hex(DWORD(reinterpret_cast<uintptr_t>(mac))));
    MFU_CONTEXT* ctx = nullptr;
    MFU_GetContext(&ctx);
    // The register base has to be in the context before MFU_Init() starts the port. The MAC
    // pointer is only noted, not read.
    ctx->regBase = registers;
    (void)PMX_ActivateGroup(PMX_GROUP_ETHERNET, TRUE);
    PXA_FunctionDomainReset(PXA_PMUA_MFU_CRC);
    PXA_ClockChange(PXA_PMUA_MFU_CRC, 0, 7, 1);
    return MFU_Init();
}

}  // extern "C"
