// The QRB command words (see board_words.h). The memory words and the CAN-controller test
// touch whatever address they are given through the HAL, as a load or store of their width;
// that is their job, so they check nothing.
#include "monitor/board_words.h"

#include "flash/fmd.h"
#include "hal/hal.h"
#include "lib/bytes.h"
#include "lib/hex.h"
#include "lib/le.h"
#include "monitor/forth_internal.h"
#include "monitor/loader_services.h"
#include "monitor/nanddisk.h"
#include "monitor/volumes.h"
#include "nkservices.h"
#include "oal/bsp_args.h"
#include "soc/ost.h"

namespace {

// The one argument of a word, through ARGS.
DWORD arg1(ForthContext* ctx, DWORD first) {
    // The braces give the value used when the caller passed no argument, so a word run bare still
    // finds one cell to pop.
    ForthArgsOr(ctx, {first});
    return ForthPop(ctx);
}

// A load or store of the word's width at any address, through the HAL.
template <typename T>
DWORD load(DWORD a) {
    if constexpr (sizeof(T) == 4) return hal::read32(a);
    else if constexpr (sizeof(T) == 2) return hal::read16(a);
    else return hal::read8(a);
}
template <typename T>
void store(DWORD a, DWORD v) {
    if constexpr (sizeof(T) == 4) hal::write32(a, v);
    else if constexpr (sizeof(T) == 2) hal::write16(a, static_cast<uint16_t>(v));
    else hal::write8(a, static_cast<uint8_t>(v));
}

// cl, cw, cb (address, value): the old value, the value written (cut to the width) and what
// reads back.
template <typename T>
void change(ForthContext* ctx, const char* format) {
    ForthArgsOr(ctx, {0, 0});
    // The address is popped before the value. The mask keeps only the bits the width can hold: cb
    // with 0x1234 writes and prints 0x34, while cl keeps all 32 bits.
    const DWORD a = ForthPop(ctx), v = ForthPop(ctx) & DWORD(T(~0u));
    const DWORD old = load<T>(a);
    store<T>(a, v);
    // The last argument is a fresh load after the store, so a register that ignores or alters a
    // write shows a value different from the one written.
    ForthPrint(ctx, format, a, old, v, load<T>(a));
}

// dumpl, dumpw (address, bytes): whole words only, `perRow` to a row.
template <typename T>
void dumpWords(ForthContext* ctx, DWORD perRow, const char* format) {
    ForthArgsOr(ctx, {0, sizeof(T)});
    const DWORD a = ForthPop(ctx), bytes = ForthPop(ctx);
    ForthPrint(ctx, "\n Memory Dump from 0x%08x to 0x%08x", a, a + bytes);
    // The division drops a partial word at the end: dumpl with 10 bytes prints two words, although
    // the heading gives the end as address plus 10. Both callers choose perRow so that a row
    // covers 16 bytes.
    for (DWORD i = 0; i < bytes / sizeof(T); ++i) {
        const DWORD at = a + sizeof(T) * i;
        if (i % perRow == 0) ForthPrint(ctx, "\n[%08x] ", at);
        ForthPrint(ctx, format, load<T>(at));
    }
}

// The words that leave the monitor call this last, after the menu has returned or the hand-off
// variables are set, so those results are in place once the cell reads stopped.
void stop() { ForthVarCell(FORTH_ROOT_RUNNING) = FORTH_STOPPED; }

// The offset counts bytes, hence the cast to BYTE* before the addition; added to g_pBSPArgs
// directly it would be scaled by the size of the record.
ProductInfoBlock* productInfo() {
    return reinterpret_cast<ProductInfoBlock*>(reinterpret_cast<BYTE*>(g_pBSPArgs) + MONITOR_PRODUCT_INFO_OFFSET);
}

// The four text buffers and their constants, in ProductInfoBlock order.
struct InfoText {
    // Ties together the three places one text lives: the RAM buffer, the QRB constant that refers
    // to it, and the id of the TIM package that can supply it.
    char* buffer;
    MonitorQrbIndex constant;
    DWORD timId;
};
// The position in this table is also the index infoField takes. Reordering one without the other
// would load and store texts under the wrong field.
constexpr InfoText kTexts[] = {
    {g_ProductText, MONITOR_QRB_PRODUCT, TIM_ID_PNO},
    {g_SerialNoText, MONITOR_QRB_SERIAL_NO, TIM_ID_SNO},
    {g_CpldVersionText, MONITOR_QRB_CPLD_VERSION, TIM_ID_CNO},
    {g_ManufactureText, MONITOR_QRB_MANUFACTURE, TIM_ID_TIME},
};
// The index must be 0 to 3, matching kTexts; it is not checked here.
char* infoField(ProductInfoBlock* b, DWORD i) {
    char* fields[] = {b->product, b->serialNo, b->cpldVersion, b->manufacture};
    return fields[i];
}

// Erased flash reads as 0xFF and a cleared field as 0x00, so the first byte alone tells whether a
// text was ever stored. ForthEpinfoWord relies on this when it fills the block with 0xFF.
bool emptyField(BYTE first) { return first == 0x00 || first == 0xFF; }
bool emptyWord(DWORD w) { return w == 0 || w == 0xFFFFFFFF; }

// ramtest: every word holds its own address.
constexpr DWORD kMb = 0x100000;
constexpr DWORD kRamBase = 0x80000000;
constexpr DWORD kTestedFrom = 0x80001000;    // above the boot-arguments page
constexpr DWORD kLoaderFrom = 0x86F00000;    // the boot loader's own region ...
constexpr DWORD kLoaderTo = 0x87F00000;      // ... which the whole-RAM test leaves alone

// Writing each word's own address makes every value in the range distinct, so two addresses that
// reach the same cell show up in check. That only works if the whole range is filled before
// checking begins.
void fill(ForthContext* ctx, DWORD from, DWORD to, bool stars) {
    // The second condition ends the loop when the address wraps: after 0xFFFFFFFC, adding 4 gives
    // 0, which is below any nonzero start.
    for (DWORD a = from; a < to && a >= from; a += 4) {
        hal::write32(a, a);
        // One star follows the last word of each aligned megabyte, for example after 0x800FFFFC.
        // Timed passes switch the stars off so that console output is not measured.
        if (stars && ((a + 4) & (kMb - 1)) == 0) ForthPrint(ctx, "*");
    }
}
void check(ForthContext* ctx, DWORD from, DWORD to, bool stars) {
    for (DWORD a = from; a < to && a >= from; a += 4) {
        const DWORD v = hal::read32(a);
        // The address doubles as the expected value, so it is printed twice: where the error is,
        // what was expected, and what was read. Checking goes on after an error.
        if (v != a) ForthPrint(ctx, "\nError at %x: %x->%x ", a, a, v);
        if (stars && ((a + 4) & (kMb - 1)) == 0) ForthPrint(ctx, "*");
    }
}

// MB/s (10^6 bytes a second) is bytes per microsecond; the OS timer counts 3.25 a
// microsecond.
DWORD rate(DWORD bytes, DWORD ticks) {
    // 3.25 counts a microsecond is 13/4, so 3250 ticks give 3250 * 4 / 13 = 1000 us. The product
    // is formed in 64 bits because ticks * 4 overflows 32 bits from 0x40000000 ticks on.
    uint64_t us = uint64_t(ticks) * 4 / 13;
    // A pass shorter than one microsecond counts as one: the rate has no zero to divide by.
    if (us == 0) us = 1;
    return static_cast<DWORD>(bytes / us);
}

// The position in this table is the register id found in the TIM's DDR package, so entries must
// not be moved. ForthDdrWord compares ids with the literal 48, which has to follow the table's
// size.
constexpr const char* kDdrNames[48] = {
    "DEVUR_SDRREVREG_ID",   "DEVUR_SDRADCREG_ID",   "DEVUR_SDRCFGREG0_ID",  "DEVUR_SDRCFGREG1_ID",
    "DEVUR_SDRTMGREG1_ID",  "DEVUR_SDRTMGREG2_ID",  "DEVUR_SDRTMGREG3_ID",  "DEVUR_SDRTMGREG4_ID",
    "DEVUR_SDRTMGREG5_ID",  "DEVUR_SDRCTLREG1_ID",  "DEVUR_SDRCTLREG2_ID",  "DEVUR_SDRCTLREG3_ID",
    "DEVUR_SDRCTLREG4_ID",  "DEVUR_SDRCTLREG5_ID",  "DEVUR_SDRCTLREG6_ID",  "DEVUR_SDRCTLREG7_ID",
    "DEVUR_SDRCTLREG13_ID", "DEVUR_SDRCTLREG14_ID", "DEVUR_SDRERRREG_ID",   "DEVUR_ADRMAPREG0_ID",
    "DEVUR_ADRMAPREG1_ID",  "DEVUR_USRCMDREG0_ID",  "DEVUR_SDRSTAREG_ID",   "DEVUR_PHYCTLREG3_ID",
    "DEVUR_PHYCTLREG7_ID",  "DEVUR_PHYCTLREG8_ID",  "DEVUR_PHYCTLREG9_ID",  "DEVUR_PHYCTLREG10_ID",
    "DEVUR_PHYCTLREG11_ID", "DEVUR_PHYCTLREG12_ID", "DEVUR_PHYCTLREG13_ID", "DEVUR_PHYCTLREG14_ID",
    "DEVUR_DLLCTLREG1_ID",  "DEVUR_TSTMODREG0_ID",  "DEVUR_TSTMODREG1_ID",  "DEVUR_MCBCTLREG1_ID",
    "DEVUR_MCBCTLREG2_ID",  "DEVUR_MCBCTLREG3_ID",  "DEVUR_MCBCTLREG4_ID",  "DEVUR_PRFCTLREG0_ID",
    "DEVUR_PRFCTLREG1_ID",  "DEVUR_PRFSTAREG_ID",   "DEVUR_PRFSELREG_ID",   "DEVUR_PRFCNTREG_ID",
    "DEVUR_SDRTMGREG6_ID",  "DEVUR_PHYCTLREGTST_ID", "DEVUR_PRF_COUNTER_ID", "DEVUR_OPDELAY_ID",
};

// Two hexadecimal digits at p (fewer when a character that is no digit comes first). Each
// pair is parsed here rather than by the hex parser from two characters before it: for the
// first pair that would start before the line buffer.
DWORD hexPair(const char* p) {
    DWORD v = 0;
    for (int k = 0; k < 2; ++k) {
        const int d = HexDigitValue(p[k]);
        // What was gathered so far is kept: "A7" gives 0xA7, "5-" gives 5, and a pair starting
        // with a non-digit gives 0.
        if (d < 0) break;
        v = v << 4 | DWORD(d);
    }
    return v;
}

// Only the digit positions 0-1, 3-4 and so on up to 15-16 are written. The separators between them
// and the terminator at 17 must already be in g_MacText.
void macText(const BYTE* mac) {
    for (DWORD i = 0; i < 6; ++i) {
        g_MacText[3 * i] = HexDigitUpper(mac[i] >> 4);
        g_MacText[3 * i + 1] = HexDigitUpper(mac[i]);
    }
}

constexpr DWORD kSja1000First = 0x89000000;
constexpr DWORD kSja1000Second = 0x89200000;
// The controller's 8-bit registers lie two bytes apart on the bus: register 22 of the first
// controller is at 0x89000000 + 44 = 0x8900002C.
DWORD canReg(DWORD base, DWORD r) { return base + 2 * r; }

}  // namespace

extern "C" {

// Of the words here only eboot sets this flag; fb leaves it alone, which is the one difference
// between the two.
constinit DWORD g_EbootFlag = 0;
constinit DWORD g_HandOffAddress = 0;

void ForthClWord(ForthContext* ctx, ForthEntry*) { change<uint32_t>(ctx, "\nChange Adr 0x%08x(0x%08x)->0x%08x now 0x%08x\n"); }
void ForthCwWord(ForthContext* ctx, ForthEntry*) { change<uint16_t>(ctx, "\nChange Adr 0x%08x(0x%04x)->0x%04x now 0x%04x\n"); }
void ForthCbWord(ForthContext* ctx, ForthEntry*) { change<uint8_t>(ctx, "\nChange Adr 0x%08x(0x%02x)->0x%02x now 0x%02x\n"); }

void ForthDumplWord(ForthContext* ctx, ForthEntry*) { dumpWords<uint32_t>(ctx, 4, " %08x"); }
void ForthDumpwWord(ForthContext* ctx, ForthEntry*) { dumpWords<uint16_t>(ctx, 8, " %04x"); }

void ForthDumpWord(ForthContext* ctx, ForthEntry*) {
    ForthArgsOr(ctx, {0, 1});
    const DWORD a = ForthPop(ctx), count = ForthPop(ctx);
    // The arguments are popped and pushed back so that the address ends on top of the count, the
    // order in which HexDump gets them on the stack.
    ForthPush(ctx, count);
    ForthPush(ctx, a);
    HexDump(ctx);
}

void ForthRamtestWord(ForthContext* ctx, ForthEntry*) {
    ForthArgsOr(ctx, {3, 0x86C00000});
    const DWORD first = ForthPop(ctx), end = ForthPop(ctx);
    // The values 1 to 3 are a mode, not an address: bit 0 fills, bit 1 checks, and 3 does both.
    // Mode 1 followed later by mode 2 tests whether RAM kept its contents in between. Both
    // arguments are already popped, so the unused end does not stay on the stack.
    if (first >= 1 && first <= 3) {
        ramsize(ctx, nullptr);
        // ramsize leaves the RAM size on the stack, and it must be popped here. A size of
        // 0x10000000 gives a top of 0x90000000.
        const DWORD top = kRamBase + ForthPop(ctx);
        if (first & 1) {
            ForthPrint(ctx, "\nFill RAM: 0x80001000 to 0x%08x, skipping 0x86f00000..0x87f00000\n[", top);
            fill(ctx, kTestedFrom, kLoaderFrom, true);
            fill(ctx, kLoaderTo, top, true);
            ForthPrint(ctx, "]\n");
        }
        if (first & 2) {
            ForthPrint(ctx, "Check memory:\n[");
            check(ctx, kTestedFrom, kLoaderFrom, true);
            check(ctx, kLoaderTo, top, true);
            ForthPrint(ctx, "]\n");
        }
        return;
    }
    // An explicit range is overwritten exactly as given, without the gap for the loader's region,
    // so the caller has to choose one that avoids it. The default end, 0x86C00000, lies below that
    // region.
    ForthPrint(ctx, "\nFill memory: 0x%08x to 0x%08x\n[", first, end);
    fill(ctx, first, end, true);
    ForthPrint(ctx, "]\n");
    ForthPrint(ctx, "\nCheck memory: 0x%08x to 0x%08x\n[", first, end);
    check(ctx, first, end, true);
    ForthPrint(ctx, "]\n");
    ForthPrint(ctx, "Perf. Test...\r\n");
    // The test is repeated without stars for timing. The unsigned differences stay right if the
    // counter wraps once: from 0xFFFFFFF0 to 0x10 is 0x20 ticks.
    const DWORD t0 = PXA_OST_ReadCounter(0);
    fill(ctx, first, end, false);
    const DWORD t1 = PXA_OST_ReadCounter(0);
    check(ctx, first, end, false);
    const DWORD t2 = PXA_OST_ReadCounter(0);
    // With an end at or below the start both loops do nothing, and zero bytes makes the printed
    // rates 0 instead of a huge wrapped difference.
    const DWORD bytes = end > first ? end - first : 0;
    ForthPrint(ctx, "\nWrite: %d MB/s, Verify %d MB/s\n", rate(bytes, t1 - t0), rate(bytes, t2 - t1));
}

void ForthMonitorWord(ForthContext* ctx, ForthEntry*) {
    auto* stream = ForthPtr<ForthEntry>(arg1(ctx, 0));
    // Only a code word of the dictionary is a stream: the value word of anything else (no
    // argument at all is address 0) would be called as one at the next character.
    if (!MonitorIsDevice(stream)) {
        ForthPrint(ctx, "Not a stream!\r\n");
        return;
    }
    const DWORD handler = stream->value.u;
    // All three cells change together, so input, output and errors move to the same device. The
    // device check has to come first, since a bad handler would take the console away with it.
    ForthVarCell(FORTH_ROOT_STDOUT) = handler;
    ForthVarCell(FORTH_ROOT_STDIN) = handler;
    ForthVarCell(FORTH_ROOT_STDERR) = handler;
}

void ForthSleepWord(ForthContext* ctx, ForthEntry*) { PXA_OST_DelayUs(arg1(ctx, 0)); }

void ForthMenuWord(ForthContext*, ForthEntry*) {
    LoaderMenu();
    stop();
}

void ForthEbootWord(ForthContext*, ForthEntry*) {
    g_EbootFlag = 1;
    g_HandOffAddress = OALVAtoPA(ForthLineBuffer());
    stop();
}

void ForthFbWord(ForthContext*, ForthEntry*) {
    g_HandOffAddress = OALVAtoPA(ForthLineBuffer());
    stop();
}

void ForthEregWord(ForthContext* ctx, ForthEntry*) {
    MonitorQrbValue(MONITOR_QRB_EREG) = 1;
    ForthPrint(ctx, "Deleting registry.dat.\r\n");
    // The name is in the form of a FAT directory entry: eight characters of name and three of
    // extension, without the dot.
    NandDiskDelete(ctx, reinterpret_cast<const BYTE*>("REGISTRYDAT"));
}

void ForthEpsmWord(ForthContext*, ForthEntry*) {
    g_pBSPArgs->formatPartition = 1;
    MonitorQrbValue(MONITOR_QRB_EPSM) = 1;
}

void ForthEflashb0Word(ForthContext* ctx, ForthEntry*) {
    // The geometry is read here: what another word left in the record (zeros before any
    // flash word ran) would make the last block 0xFFFFFFFF.
    if (!MonitorReadFlashInfo(ctx)) return;
    // The last block is given inclusively: with 2048 blocks it is 2047. Starting past the loader
    // keeps the loader's own blocks.
    FMDOAL_EraseBlocks(MonitorFirstBlockPastLoader(), g_MonitorFlashInfo.dwNumBlocks - 1);
}

void ForthMacWord(ForthContext* ctx, ForthEntry*) {
    ForthPrint(ctx, "\nMAC Address Setup (Exit=ESC)\n");
    ForthPrint(ctx, "\nEnter MAC ADR. Act.Adr [%s]\n", g_MacText);
    ForthPrint(ctx, "\nEnter with brackets  ->");
    char* line = ForthLineBuffer();
    ForthSetLinePtr(line);
    // ForthReadLine takes the input device from the stack. It reads into the same line buffer that
    // held the current command, which is why the buffer is emptied at the end.
    ForthPush(ctx, ForthVarCell(FORTH_ROOT_STDIN));
    ForthReadLine(ctx);
    if (line[0] == '[') {
        // The expected line is a bracket, 17 characters such as 00-11-22-33-44-55, and a closing
        // character at index 18. A full stop there changes only the text in RAM; a closing bracket
        // also stores the address in the TIM.
        CopyBytes(g_MacText, line + 1, 17);
        g_MacText[17] = 0;
        if (line[18] == '.') {
            ForthPrint(ctx, "\nStore %s temporary\n", line);
        } else if (line[18] == ']') {
            BYTE mac[6];
            // Pair i starts at index 1 + 3 * i, so the last one is at 16 and 17. The separators
            // are skipped without being looked at.
            for (DWORD i = 0; i < 6; ++i) mac[i] = static_cast<BYTE>(hexPair(line + 1 + 3 * i));
            ForthPrint(ctx, "\nStore %02x-%02x-%02x-%02x-%02x-%02x permanently\n", mac[0], mac[1], mac[2], mac[3], mac[4],
                       mac[5]);
            // Laid out as a TIM package: id, size, six address bytes and two zero bytes of
            // padding. The size of 16 includes the 8-byte head, and the alignment allows the cast
            // to TimPackage.
            alignas(4) BYTE package[16] = {};
            LeWrite32(package, TIM_ID_MAC);
            LeWrite32(package + 4, sizeof package);
            CopyBytes(package + 8, mac, 6);
            TimHandle tim{};
            if (LoadTim(&tim) != 0) {
                ForthPrint(ctx, "\nCould not load Tim\n");
            } else {
                DWORD notFound = 1;
                TimPackage* found = FindTimPackage(&notFound, &tim, TIM_ID_MAC);
                if (notFound || !found) {
                    AddTimPackage(&tim, reinterpret_cast<const TimPackage*>(package));
                } else if (found->size == sizeof package) {
                    CopyBytes(found, package, sizeof package);
                } else {
                    ForthPrint(ctx, "\nTim MAC corrupt!\n");
                }
                SaveTim();
            }
        }
    }
    // The interpreter finds the line consumed.
    ForthSetLinePtr(line);
    line[0] = 0;
}

void ForthDdrWord(ForthContext* ctx, ForthEntry*) {
    ForthPrint(ctx, "\nLoading DDR-Info\n");
    TimHandle tim{};
    if (LoadTim(&tim) != 0) {
        ForthPrint(ctx, "\nCould not load Tim\n");
        return;
    }
    DWORD notFound = 1;
    const TimPackage* p = FindTimPackage(&notFound, &tim, TIM_ID_DDRC);
    if (notFound || !p) {
        ForthPrint(ctx, "\nDid not find DDR-Info\n");
        return;
    }
    // The size counts the 8-byte package head: a smaller one would give some 2^29 pairs.
    if (p->size < sizeof(TimPackage)) {
        ForthPrint(ctx, "\nDDR-Info corrupt: size %d\n", p->size);
        return;
    }
    // Each setting is an id and a value of four bytes each. A package size of 88 gives (88 - 8) /
    // 8 = 10 settings, and leftover bytes that make no full pair are ignored.
    const DWORD n = (p->size - sizeof(TimPackage)) / 8;
    ForthPrint(ctx, "\n%d Settings\n", n);
    const BYTE* pairs = reinterpret_cast<const BYTE*>(p) + sizeof(TimPackage);
    for (DWORD i = 0; i < n; ++i) {
        const DWORD id = LeRead32(pairs + 8 * i), value = LeRead32(pairs + 8 * i + 4);
        if (id < 48) {
            ForthPrint(ctx, "[%s] = 0x%x\r\n", kDdrNames[id], value);
        } else {
            NKDbgPrintfW(u"[0x%x] = 0x%x\r\n", id, value);
        }
    }
}

void ForthInfoWord(ForthContext* ctx, ForthEntry*) {
    ForthBanner(ctx);
    ForthPrint(ctx, "Product: %s\n", g_ProductText);
    ForthPrint(ctx, "Serial:  %s\n", g_SerialNoText);
    ForthPrint(ctx, "CPLD:    %s\n", g_CpldVersionText);
    ForthPrint(ctx, "Time:    %s\n", g_ManufactureText);
    ForthPrint(ctx, "PCB:     %x\n", MonitorQrbValue(MONITOR_QRB_PCB));
    ForthPrint(ctx, "Freq.:   %dMHz\n", MonitorQrbValue(MONITOR_QRB_MAX_FREQ));
    ForthPrint(ctx, "MAC:     [%s]\n", g_MacText);
}

void ForthSja1000Word(ForthContext* ctx, ForthEntry*) {
    const DWORD controller = arg1(ctx, 1);
    // The numbers 1 and 2 select the board's two controllers; any other argument is taken as the
    // base address itself.
    const DWORD base = controller == 1 ? kSja1000First : controller == 2 ? kSja1000Second : controller;
    ForthPrint(ctx, "\n\rCAN Register-Test. SJA1000 @0x%x  Abort with key\n\r", base);
    hal::write8(canReg(base, 0), 1);  // reset mode
    for (DWORD r = 22; r <= 29; ++r) hal::write8(canReg(base, r), static_cast<uint8_t>(r));
    ForthPrint(ctx, "Wrote transmit buffer DUMP Regs \n\r");
    // The step from 9 to 22 leaves registers 10 to 21 out of the dump. The values written just
    // before are only shown here; the comparison comes in the next pass.
    for (DWORD r = 0; r <= 29; r = r == 9 ? 22 : r + 1)
        ForthPrint(ctx, "REG %2d = 0x%02x\n\r", r, DWORD(hal::read8(canReg(base, r))));
    hal::write8(canReg(base, 0), 0);  // operating mode
    // All eight registers are written before any is read, so a write that lands in a neighbouring
    // register is noticed as well.
    for (DWORD i = 0; i < 8; ++i) hal::write8(canReg(base, 22 + i), static_cast<uint8_t>(i));
    DWORD errors = 0;
    for (DWORD i = 0; i < 8; ++i) {
        const DWORD v = hal::read8(canReg(base, 22 + i));
        if (v != i) {
            ForthPrint(ctx, "Err Reg %2d wrote 0x%02x read 0x%02x\n\r", 22 + i, i, v);
            ++errors;
        }
    }
    hal::write8(canReg(base, 0), 0);
    // The percentage is cut to a whole number: 3 errors of 8 print as 37.
    ForthPrint(ctx, "Finished %d Tests with %d errors (%d %%)\n\r", 8, errors, errors * 100 / 8);
}

// Clearing first leaves no remains of a longer old text. A text of 32 or more characters fills the
// field with no terminating zero, which is why the loop also stops at 32 when such a field is the
// source.
void CopyInfoText(char* field, const char* text) {
    FillBytes(field, 0, 32);
    for (DWORD i = 0; i < 32 && text[i]; ++i) field[i] = text[i];
}

void ForthEpinfoWord(ForthContext*, ForthEntry*) {
    // Filling with 0xFF makes every field count as empty at the next LoadProductInfo. The texts
    // and values already in RAM stay as they are.
    FillBytes(productInfo(), 0xFF, 0x800);
    SaveBspArgs(g_pBSPArgs, 1);
}

void ForthStorepinfoWord(ForthContext*, ForthEntry*) {
    ProductInfoBlock* b = productInfo();
    // The text is taken through the QRB constant rather than from kTexts' buffer, so whatever the
    // constant refers to at this moment is stored.
    for (DWORD i = 0; i < 4; ++i) CopyInfoText(infoField(b, i), g_ForthQrbTable[kTexts[i].constant].value.text);
    LeWrite32(b->pcb, MonitorQrbValue(MONITOR_QRB_PCB));
    LeWrite32(b->maxFreq, MonitorQrbValue(MONITOR_QRB_MAX_FREQ));
    SaveBspArgs(g_pBSPArgs, 1);
}

// Sources are applied from weakest to strongest: existing defaults, then the non-empty fields of
// the product block, then the TIM packages. A value missing from a later source keeps what the
// earlier one gave.
void LoadProductInfo(ForthContext*) {
    ProductInfoBlock* b = productInfo();
    const DWORD start = LeRead32(reinterpret_cast<const BYTE*>(b));
    // "0 VA" or "1 VA": the area holds a settings script, not product information.
    if (start != 0x41562030 && start != 0x41562031) {
        for (DWORD i = 0; i < 4; ++i) {
            const char* field = infoField(b, i);
            if (!emptyField(BYTE(field[0]))) CopyInfoText(kTexts[i].buffer, field);
        }
        const DWORD pcb = LeRead32(b->pcb), maxFreq = LeRead32(b->maxFreq);
        if (!emptyWord(pcb)) MonitorQrbValue(MONITOR_QRB_PCB) = pcb;
        if (!emptyWord(maxFreq)) MonitorQrbValue(MONITOR_QRB_MAX_FREQ) = maxFreq;
    }
    TimHandle tim{};
    if (LoadTim(&tim) == 0) {
        DWORD notFound = 1;
        const auto data = [&](DWORD id) -> const BYTE* {
            // Reset before each search, so a hit for one id cannot pass as a hit for the next. The
            // pointer returned is to the data just behind the package head.
            notFound = 1;
            const TimPackage* p = FindTimPackage(&notFound, &tim, id);
            return notFound || !p ? nullptr : reinterpret_cast<const BYTE*>(p) + sizeof(TimPackage);
        };
        if (const BYTE* mac = data(TIM_ID_MAC)) {
            // The address goes both to the text that info and mac show and to the boot arguments.
            macText(mac);
            CopyBytes(g_pBSPArgs->kitlMac, mac, 6);
        }
        for (const InfoText& t : kTexts)
            if (const BYTE* text = data(t.timId)) CopyInfoText(t.buffer, reinterpret_cast<const char*>(text));
        if (const BYTE* pcb = data(TIM_ID_PCB)) MonitorQrbValue(MONITOR_QRB_PCB) = LeRead32(pcb);
        if (const BYTE* freq = data(TIM_ID_MFRQ)) MonitorQrbValue(MONITOR_QRB_MAX_FREQ) = LeRead32(freq);
    }
    // Done even when neither source supplied anything, so the constants refer to the buffers in
    // every case.
    for (const InfoText& t : kTexts) g_ForthQrbTable[t.constant].value.text = t.buffer;
}

}  // extern "C"
