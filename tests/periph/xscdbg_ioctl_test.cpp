// The trace extension's IOCTLs: their argument checks, the saved-register requests, the
// coprocessor transfers (run through the HAL against the core model) and their filter, and
// the memory read-out with its range check.
#include <functional>

#include "periph/trace_fixture.h"

namespace {

using iotest::kNoError;
using iotest::kUntouched;
using tracetest::addr;
using tracetest::Trace;

// Encodings of the coprocessor register transfers.
constexpr DWORD mrc(unsigned cp, unsigned op1, unsigned rd, unsigned crn, unsigned crm, unsigned op2,
                    unsigned cond = 0xE) {
    // The set bit 4 makes this a single register transfer, and the set bit 20 makes it a read from
    // the coprocessor. Fields are ORed in unmasked, so each argument must fit its field or it
    // spills into the next. For mrc(14, 0, 0, 10, 0, 0), 0xE0000000 | 0x0E100010 | 0xA0000 | 0xE00
    // gives 0xEE1A0E10.
    return cond << 28 | 0x0E100010 | op1 << 21 | crn << 16 | rd << 12 | cp << 8 | op2 << 5 | crm;
}
constexpr DWORD mcr(unsigned cp, unsigned op1, unsigned rd, unsigned crn, unsigned crm, unsigned op2,
                    unsigned cond = 0xE) {
    // Read and write encodings differ only in bit 20, so clearing it reverses the direction and
    // keeps the other fields.
    return mrc(cp, op1, rd, crn, crm, op2, cond) & ~0x00100000u;
}
constexpr DWORD mrrc(unsigned cp, unsigned opc, unsigned rd, unsigned rn, unsigned crm) {
    // A double transfer names two ARM registers: rd at bit 12 takes the low word of the
    // coprocessor register and rn at bit 16 the high word. The condition is fixed at 0xE here, so
    // the tests of other conditions go through mrc.
    return 0xEC500000u | rn << 16 | rd << 12 | cp << 8 | opc << 4 | crm;
}
constexpr DWORD mcrr(unsigned cp, unsigned opc, unsigned rd, unsigned rn, unsigned crm) {
    return mrrc(cp, opc, rd, rn, crm) & ~0x00100000u;
}
static_assert(mcr(15, 0, 0, 1, 0, 0) == 0xEE010F10);  // mcr p15, 0, r0, c1, c0, 0
static_assert(mrrc(0, 0, 0, 1, 5) == 0xEC510005);     // mrrc p0, 0, r0, r1, c5

constexpr DWORD kReadDcsr = 0xEE1A0E10;  // mrc p14, 0, r0, c10, c0, 0
static_assert(mrc(14, 0, 0, 10, 0, 0) == kReadDcsr);

// --- argument checks ---------------------------------------------------------------------

struct Check {
    const char* what;
    DWORD code;
    // False sends a null pointer while inSize is still passed on, so a row can pair a missing
    // buffer with an otherwise good size.
    bool inGiven;
    DWORD inSize;
    bool outGiven;
    DWORD outSize;
    bool returnedGiven;
    DWORD error;
};
class Checks : public Trace, public ::testing::WithParamInterface<Check> {};

// Sends a request with one broken argument and shows that the refusal came before any effect: the
// returned size keeps its marker, the output keeps its fill, and the descriptor, the watched
// thread and the core's count of coprocessor writes are as before. Valid contents matter, since a
// bad id or range could otherwise cause the refusal instead of the argument under test.
TEST_P(Checks, RefuseWithTheirError) {
    const Check& c = GetParam();
    // An input that passes every other check: an allowed transfer, ids, a range inside the
    // descriptor, control operation 1.
    DWORD in[4] = {kReadDcsr, 0, 0, 0};
    if (c.code == IOCTL_XSCDBG_READ_MEMORY) {
        in[0] = addr(&g_XscDbgDesc);
        in[1] = 8;
    }
    // The control request is 9 bytes long, and its operation is the byte at offset 8, which is the
    // low byte of in[2].
    if (c.code == IOCTL_XSCDBG_CONTROL) in[2] = 1;
    if (c.code == IOCTL_XSCDBG_GET_REGISTER || c.code == IOCTL_XSCDBG_SET_REGISTER) in[0] = 0x2105;
    if (c.code == IOCTL_XSCDBG_WATCH_THREAD) in[1] = 0x10;
    // The buffer is larger than the output sizes in the table, so a handler that wrote despite its
    // refusal would hit the 0xAB fill and be seen.
    std::vector<BYTE> out(0x500, 0xAB);
    const XSCDBG_DESC before = g_XscDbgDesc;
    const DWORD watched = g_TraceWatchedThread;
    const auto cpWrites = board().cpu.cpWrites;
    const iotest::Result r = iotest::io(c.code, c.inGiven ? in : nullptr, c.inSize, c.outGiven ? out.data() : nullptr,
                                        c.outSize, c.returnedGiven);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.returned, kUntouched);
    for (BYTE b : out) ASSERT_EQ(b, 0xAB);
    EXPECT_EQ(std::memcmp(&before, &g_XscDbgDesc, sizeof before), 0);
    EXPECT_EQ(g_TraceWatchedThread, watched);
    EXPECT_EQ(board().cpu.cpWrites, cpWrites);
}
// Each row spoils one argument and leaves the others acceptable. 87 is ERROR_INVALID_PARAMETER and
// 122 is ERROR_INSUFFICIENT_BUFFER. Which one applies depends on the request as well as on the
// argument: a missing input gives 87 for a coprocessor read but 122 for control and read memory,
// while a missing returned size gives 122 in every row that tests it. The sizes sit one byte below
// the limit, such as 7 for an 8-byte answer.
INSTANTIATE_TEST_SUITE_P(
    Requests, Checks,
    ::testing::Values(
        Check{"coproc read without input", 0x01013F48, false, 4, true, 8, true, 87},
        Check{"coproc read without output", 0x01013F48, true, 4, false, 8, true, 87},
        Check{"coproc read into 7 bytes", 0x01013F48, true, 4, true, 7, true, 122},
        Check{"coproc read without returned size", 0x01013F48, true, 4, true, 8, false, 122},
        Check{"coproc write without input", 0x01013F4C, false, 12, false, 0, true, 87},
        Check{"coproc write with 11 bytes", 0x01013F4C, true, 11, false, 0, true, 87},
        Check{"register ids without output", 0x01013F50, false, 0, false, 0x400, true, 87},
        Check{"register ids into 0x3FF bytes", 0x01013F50, false, 0, true, 0x3FF, true, 87},
        Check{"get register without input", 0x01013F54, false, 4, true, 8, true, 87},
        Check{"get register without output", 0x01013F54, true, 4, false, 8, true, 87},
        Check{"get register with 3 bytes", 0x01013F54, true, 3, true, 8, true, 87},
        Check{"get register into 7 bytes", 0x01013F54, true, 4, true, 7, true, 122},
        Check{"get register without returned size", 0x01013F54, true, 4, true, 8, false, 122},
        Check{"set register without input", 0x01013F58, false, 12, false, 0, true, 87},
        Check{"set register with 11 bytes", 0x01013F58, true, 11, false, 0, true, 87},
        Check{"set register without returned size", 0x01013F58, true, 12, false, 0, false, 122},
        Check{"control without input", 0x01013F5C, false, 9, false, 0, true, 122},
        Check{"control with 8 bytes", 0x01013F5C, true, 8, false, 0, true, 122},
        Check{"control without returned size", 0x01013F5C, true, 9, false, 0, false, 122},
        Check{"read trace without returned size", 0x01013F60, false, 0, true, 0x108, false, 122},
        Check{"read trace without output", 0x01013F60, false, 0, false, 0x108, true, 122},
        Check{"read trace into 0x107 bytes", 0x01013F60, false, 0, true, 0x107, true, 122},
        Check{"watch without input", 0x01013F64, false, 8, false, 0, true, 87},
        Check{"watch with 7 bytes", 0x01013F64, true, 7, false, 0, true, 87},
        Check{"watch without returned size", 0x01013F64, true, 8, false, 0, false, 122},
        Check{"read memory without input", 0x01013F68, false, 8, true, 8, true, 122},
        Check{"read memory with 7 bytes", 0x01013F68, true, 7, true, 8, true, 122},
        Check{"read memory without returned size", 0x01013F68, true, 8, true, 8, false, 122},
        Check{"read memory without output", 0x01013F68, true, 8, false, 8, true, 122},
        Check{"read memory into 7 bytes", 0x01013F68, true, 8, true, 7, true, 122},
        Check{"descriptor without output", 0x01013F6C, false, 0, false, 4, true, 122},
        Check{"descriptor into 3 bytes", 0x01013F6C, false, 0, true, 3, true, 122}),
    qtest::CaseName{});

TEST_F(Trace, UnknownCodeIsNotSupported) {
    DWORD out[2] = {};
    DWORD returned = kUntouched;
    // Setting the error first proves that the value checked below comes from this call and not
    // from an earlier one.
    kern::state().lastError = kNoError;
    EXPECT_FALSE(OALIoCtlXscDbg(0x01013F78, nullptr, 0, out, 8, &returned));
    EXPECT_EQ(kern::state().lastError, ERROR_NOT_SUPPORTED);
    EXPECT_EQ(returned, kUntouched);
}

// The table sends 0x01013F70 to the performance monitor first; the extension's own answer.
TEST_F(Trace, VersionQueryAnswersOneThree) {
    DWORD out[2] = {};
    DWORD returned = kUntouched;
    ASSERT_TRUE(OALIoCtlXscDbg(IOCTL_PERFMEXT_BEGINSESSION, nullptr, 0, out, 8, &returned));
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 3u);
    EXPECT_EQ(returned, 8u);
    kern::state().lastError = kNoError;
    // The answer is two words, so 7 bytes are one too few.
    EXPECT_FALSE(OALIoCtlXscDbg(IOCTL_PERFMEXT_BEGINSESSION, nullptr, 0, out, 7, &returned));
    EXPECT_EQ(kern::state().lastError, ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(Trace, DescriptorAddressIsTheKernelAddressOfTheDescriptor) {
    DWORD out = 0;
    const iotest::Result r = iotest::io(IOCTL_XSCDBG_GET_DESCRIPTOR, nullptr, 0, &out, 4);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(out, addr(&g_XscDbgDesc));
    EXPECT_EQ(r.returned, 4u);
    EXPECT_TRUE(hal::isKernelAddress(&g_XscDbgDesc));
}

// --- saved registers ------------------------------------------------------------------

TEST_F(Trace, RegisterIdsListTheTwentyTwoRegisters) {
    DWORD out[0x100] = {};
    const iotest::Result r = iotest::io(IOCTL_XSCDBG_GET_REGISTER_IDS, nullptr, 0, out, 0x400);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 92u);
    // The ids follow the layout of the saved context, which is why the control registers stand
    // between the data registers. With one word for a 0x10000x00 id and two for a 0x21xx id,
    // starting at word 1, 0x2100 lands on word 3, 0x10000800 on word 9 and 0x2105 on word 14.
    const std::vector<DWORD> want = {22,         0x10000200, 0x10000300, 0x2100,     0x2101,     0x2102,
                                     0x10000800, 0x2103,     0x2104,     0x2105,     0x2106,     0x2107,
                                     0x2108,     0x2109,     0x210A,     0x210B,     0x210C,     0x210D,
                                     0x210E,     0x210F,     0x10000900, 0x10000A00, 0x10000B00};
    EXPECT_EQ(std::vector<DWORD>(out, out + 23), want);
    // The word after the last id keeps its zero, so nothing is written beyond the 92 bytes
    // reported.
    EXPECT_EQ(out[23], 0u);
}

// The index counts 4-byte words in an area that is addressed as bytes, and memcpy avoids any
// demand on its alignment. There is no bounds check, so callers must stay below WMMX_CONTEXT_SIZE
// / 4.
void setContextWord(DWORD index, DWORD v) { std::memcpy(OALCoProcSaveArea.context + 4 * index, &v, 4); }
DWORD contextWord(DWORD index) {
    DWORD v;
    std::memcpy(&v, OALCoProcSaveArea.context + 4 * index, 4);
    return v;
}

struct Reg {
    const char* what;
    DWORD id;
    DWORD word;  // its index in the saved context
    // True when the register fills two context words. A narrow one fills a single word, and its
    // second output word reads as zero.
    bool wide;
};
class SavedRegister : public Trace, public ::testing::WithParamInterface<Reg> {};

TEST_P(SavedRegister, ReadsAndWritesItsWordsOfTheWatchedThreadsContext) {
    const Reg& g = GetParam();
    // Every word holds 0x1000 plus its own index, so a value read back tells which word it came
    // from. For wR5 at word 14 the answer must be 0x100E and 0x100F; for wCGR0 at word 9 it must
    // be 0x1009 and 0.
    for (DWORD i = 0; i < WMMX_CONTEXT_SIZE / 4; ++i) setContextWord(i, 0x1000 + i);
    // Filled with a value other than zero, so the zero expected for a narrow register has to be
    // written by the request.
    DWORD out[2] = {0xAAAA, 0xAAAA};
    iotest::Result r = iotest::io(IOCTL_XSCDBG_GET_REGISTER, &g.id, 4, out, 8);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 8u);
    EXPECT_EQ(out[0], 0x1000 + g.word);
    EXPECT_EQ(out[1], g.wide ? 0x1000 + g.word + 1 : 0u);

    // The request is 12 bytes for narrow registers too. Their second value, 0x52, must be ignored,
    // which the check of the following word shows.
    const DWORD set[3] = {g.id, 0x51, 0x52};
    r = iotest::io(IOCTL_XSCDBG_SET_REGISTER, set, 12, nullptr, 0);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 0u);
    EXPECT_EQ(contextWord(g.word), 0x51u);
    // A register at the very end of the context has no following word, and reading one would run
    // past the area.
    if (g.word + 1 < WMMX_CONTEXT_SIZE / 4) {
        EXPECT_EQ(contextWord(g.word + 1), g.wide ? 0x52u : 0x1000 + g.word + 1);
    }
    // The lowest index in the table is 1, so this subtraction cannot wrap.
    EXPECT_EQ(contextWord(g.word - 1), 0x1000 + g.word - 1);
}
INSTANTIATE_TEST_SUITE_P(Ids, SavedRegister,
                         ::testing::Values(Reg{"wCSSF", 0x10000200, 1, false}, Reg{"wR0", 0x2100, 3, true},
                                           Reg{"wR5", 0x2105, 14, true}, Reg{"wCGR0", 0x10000800, 9, false},
                                           Reg{"wR15", 0x210F, 34, true}, Reg{"wCGR2", 0x10000A00, 37, false},
                                           Reg{"wCGR3", 0x10000B00, 38, false}),
                         qtest::CaseName{});

// Id 0x2110 is one above wR15, the last data register. The read still succeeds, so only the
// returned size of 0 tells the caller that the output was not filled.
TEST_F(Trace, AnUnknownRegisterIdLeavesOutputAndContextAlone) {
    std::vector<BYTE> before(OALCoProcSaveArea.context, OALCoProcSaveArea.context + WMMX_CONTEXT_SIZE);
    const DWORD id = 0x2110;
    DWORD out[2] = {0xAAAA, 0xBBBB};
    iotest::Result r = iotest::io(IOCTL_XSCDBG_GET_REGISTER, &id, 4, out, 8);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 0u);
    EXPECT_EQ(out[0], 0xAAAAu);
    EXPECT_EQ(out[1], 0xBBBBu);
    const DWORD set[3] = {id, 1, 2};
    EXPECT_TRUE(iotest::io(IOCTL_XSCDBG_SET_REGISTER, set, 12, nullptr, 0).ok);
    EXPECT_EQ(iotest::bytes(OALCoProcSaveArea.context, WMMX_CONTEXT_SIZE), before);
}

// --- coprocessor transfers ----------------------------------------------------------------

TEST_F(Trace, CoprocReadRunsTheTransferWithTheOutputWordsAsRegisters) {
    // The output words serve as r0 and r1 going in as well as coming out. This transfer loads r0
    // alone, so the 0x22 placed in the second word must survive.
    DWORD out[2] = {0x11, 0x22};
    const iotest::Result r = iotest::io(IOCTL_XSCDBG_COPROC_READ, &kReadDcsr, 4, out, 8);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.returned, 8u);
    EXPECT_EQ(out[0], unit().dcsr());
    EXPECT_EQ(out[1], 0x22u);
}

// Each allowed kind of transfer, run through IOCTL 0x01013F4C with r0 = 0x1234, r1 = 0x5678,
// and what the core then holds.
struct Allowed {
    const char* what;
    DWORD insn;
    // Prepares the core before the transfer. It may be empty, and the test must look before
    // calling, since calling an empty std::function throws.
    std::function<void()> before;
    std::function<void(DWORD r0, DWORD r1)> check;
};
class AllowedTransfer : public Trace, public ::testing::WithParamInterface<Allowed> {};

TEST_P(AllowedTransfer, RunsOnTheCore) {
    if (GetParam().before) GetParam().before();
    // The request holds the instruction, then r0, then r1. The registers are written back into the
    // same words, so a read sent through this request shows its result in req[1] or req[2]
    // although the returned size is 0.
    DWORD req[3] = {GetParam().insn, 0x1234, 0x5678};
    const iotest::Result r = iotest::io(IOCTL_XSCDBG_COPROC_WRITE, req, sizeof req, nullptr, 0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.returned, 0u);
    EXPECT_EQ(req[0], GetParam().insn);
    GetParam().check(req[1], req[2]);
}
// The callbacks are plain lambdas outside the fixture, so they reach the core through sim::board()
// and not through the fixture's board().
const std::vector<Allowed> kAllowed = {
        Allowed{"checkpoint 0 from r1", mcr(14, 0, 1, 12, 0, 0), nullptr,
                [](DWORD, DWORD) { EXPECT_EQ((hal::cp14Read<0, 12, 0, 0>()), 0x5678u); }},
        Allowed{"debug control into r1", mrc(14, 0, 1, 10, 0, 0), nullptr,
                [](DWORD r0, DWORD r1) {
                    // The instruction names r1 as its target, so r0 must come back with the value
                    // it was sent with.
                    EXPECT_EQ(r0, 0x1234u);
                    EXPECT_EQ(r1, XSCDBG_DCSR_FILL_ONCE);
                }},
        Allowed{"trace byte into r0", mrc(14, 0, 0, 11, 0, 0),
                [] {
                    // The byte has to exist before the transfer can fetch it, so tracing is
                    // switched on and one branch is fed to the model. The argument 5 comes back as
                    // 0x85, which is 0x80 | 5.
                    XSCDBG_TraceEnable();
                    qtest::model<sim::TraceUnit>().directBranch(5);
                },
                [](DWORD r0, DWORD) { EXPECT_EQ(r0, 0x85u); }},
        Allowed{"CP14 c1 CRm 1 from r0", mcr(14, 0, 0, 1, 1, 0), nullptr,
                [](DWORD, DWORD) { EXPECT_EQ(sim::board().cpu.read(14, 0, 1, 1, 0), 0x1234u); }},
        Allowed{"wCGR0 from r0", mcr(1, 0, 0, 8, 0, 0), nullptr,
                [](DWORD, DWORD) { EXPECT_EQ(sim::board().cpu.wc[8], 0x1234u); }},
        Allowed{"wCSSF into r1", mrc(1, 0, 1, 2, 0, 0), [] { sim::board().cpu.wc[2] = 0x99; },
                [](DWORD, DWORD r1) { EXPECT_EQ(r1, 0x99u); }},
        Allowed{"wR5 into r0 and r1", mrrc(0, 0, 0, 1, 5), [] { sim::board().cpu.wr[5] = 0xAABBCCDD11223344ull; },
                [](DWORD r0, DWORD r1) {
                    // The low word goes to rd and the high word to rn. The next row swaps the
                    // registers, with rd = r1 and rn = r0, so wR3 gets 0x5678 as its low word and
                    // 0x1234 as its high word.
                    EXPECT_EQ(r0, 0x11223344u);
                    EXPECT_EQ(r1, 0xAABBCCDDu);
                }},
        Allowed{"wR3 from r1 and r0", mcrr(0, 0, 1, 0, 3), nullptr,
                [](DWORD, DWORD) { EXPECT_EQ(sim::board().cpu.wr[3], uint64_t{0x0000123400005678}); }}};
INSTANTIATE_TEST_SUITE_P(Transfers, AllowedTransfer, ::testing::ValuesIn(kAllowed), qtest::CaseName{});

// Words the extension must not run: CP15 (the MMU, caches and protection), other
// coprocessors, other conditions, ARM registers beyond r0 and r1, registers outside the set,
// and anything that is not a register transfer.
struct Refused {
    const char* what;
    DWORD insn;
};
class RefusedTransfer : public Trace, public ::testing::WithParamInterface<Refused> {};

// Tries the same word through the read request, the write request and a direct call. A refusal
// must leave the register words, the count of coprocessor writes and the CP15 control register
// alone.
TEST_P(RefusedTransfer, NeitherRequestRunsIt) {
    const DWORD insn = GetParam().insn;
    const auto writes = board().cpu.cpWrites;
    const uint32_t control = board().cpu.control();
    DWORD out[2] = {0x1234, 0x5678};
    iotest::Result r = iotest::io(IOCTL_XSCDBG_COPROC_READ, &insn, 4, out, 8);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(r.returned, kUntouched);
    DWORD req[3] = {insn, 0x1234, 0x5678};
    r = iotest::io(IOCTL_XSCDBG_COPROC_WRITE, req, sizeof req, nullptr, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(out[0], 0x1234u);
    EXPECT_EQ(req[1], 0x1234u);
    EXPECT_EQ(req[2], 0x5678u);
    EXPECT_EQ(board().cpu.cpWrites, writes);
    EXPECT_EQ(board().cpu.control(), control);
    DWORD r0 = 1, r1 = 2;
    // Calling the function directly shows that the filter also binds callers that do not come
    // through an IOCTL.
    EXPECT_FALSE(XSCDBG_ExecCoprocInsn(insn, &r0, &r1));
    EXPECT_EQ(board().cpu.cpWrites, writes);
}
// Many rows are an allowed word with one field changed, so each pins one part of the filter. The
// debug control read 0xEE1A0E10 is accepted, yet the same word with condition 1, 0x1E1A0E10, is
// not. Coprocessor 0 takes double transfers only, and its two ARM registers must differ on a read.
// 0xEE000E00 has bit 4 clear, which makes it a data operation and not a register transfer.
INSTANTIATE_TEST_SUITE_P(
    Words, RefusedTransfer,
    ::testing::Values(Refused{"CP15 control register write", mcr(15, 0, 0, 1, 0, 0)},
                      Refused{"CP15 translation table write", mcr(15, 0, 1, 2, 0, 0)},
                      Refused{"CP15 main id read", mrc(15, 0, 0, 0, 0, 0)},
                      Refused{"CP15 cache clean", mcr(15, 0, 0, 7, 10, 4)},
                      Refused{"CP15 double transfer", mcrr(15, 0, 0, 1, 0)},
                      Refused{"coprocessor 2", mcr(2, 0, 0, 0, 0, 0)},
                      Refused{"coprocessor 13", mrc(13, 0, 0, 10, 0, 0)},
                      Refused{"condition not equal", mrc(14, 0, 0, 10, 0, 0, 0x1)},
                      Refused{"condition never", mrc(14, 0, 0, 10, 0, 0, 0xF)},
                      Refused{"register r2", mrc(14, 0, 2, 10, 0, 0)},
                      Refused{"register pc", mrc(14, 0, 15, 10, 0, 0)},
                      Refused{"CP14 with op1 1", mrc(14, 1, 0, 10, 0, 0)},
                      Refused{"CP14 with op2 1", mrc(14, 0, 0, 10, 0, 1)},
                      Refused{"CP14 CRm 3", mrc(14, 0, 0, 0, 3, 0)},
                      Refused{"iWMMXt reserved control register", mcr(1, 0, 0, 4, 0, 0)},
                      Refused{"iWMMXt control with CRm 1", mcr(1, 0, 0, 8, 1, 0)},
                      Refused{"element transfer on coprocessor 0", mrc(0, 0, 0, 1, 0, 0)},
                      Refused{"double read into one register", mrrc(0, 0, 1, 1, 2)},
                      Refused{"double transfer with opcode 1", mcrr(0, 1, 0, 1, 2)},
                      Refused{"double transfer on CP14", mcrr(14, 0, 0, 1, 0)},
                      Refused{"double transfer with r2", mcrr(0, 0, 0, 2, 0)},
                      Refused{"coprocessor load", 0xED900E00},
                      Refused{"coprocessor data operation", 0xEE000E00},
                      Refused{"mov r0, r0", 0xE1A00000},
                      Refused{"software interrupt", 0xEF000000}),
    qtest::CaseName{});

// --- memory read-out -----------------------------------------------------------------------

TEST_F(Trace, ReadMemoryCopiesARangeOfTheRing) {
    for (DWORD i = 0; i < 64; ++i) g_OALTraceBuffer[0x100 + i] = static_cast<BYTE>(i);
    const DWORD req[2] = {addr(g_OALTraceBuffer) + 0x100, 64};
    BYTE out[64] = {};
    const iotest::Result r = iotest::io(IOCTL_XSCDBG_READ_MEMORY, req, 8, out, 64);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 64u);
    EXPECT_EQ(iotest::bytes(out, 64), iotest::bytes(g_OALTraceBuffer + 0x100, 64));
}

struct Range {
    const char* what;
    // A function and not a value, so the address is worked out when the test runs and not when the
    // table is built.
    DWORD (*address)();
    DWORD length;
};
class ReadMemoryRange : public Trace, public ::testing::WithParamInterface<Range> {};

TEST_P(ReadMemoryRange, OutsideTheDescriptorAndTheRingIsRefused) {
    const DWORD req[2] = {GetParam().address(), GetParam().length};
    std::vector<BYTE> out(0x2000, 0xAB);
    // The claimed output size is the largest possible, so even a length of 0xFFFFFFF0 passes the
    // size check and only the range check can refuse it.
    const iotest::Result r = iotest::io(IOCTL_XSCDBG_READ_MEMORY, req, 8, out.data(), 0xFFFFFFFF);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(r.returned, kUntouched);  // refused by the check, not by a fault of the copy
    for (BYTE b : out) ASSERT_EQ(b, 0xAB);
}
// The wrapping rows defeat a plain comparison of address plus length with the end: descriptor + 8
// plus 0xFFFFFFFC wraps to descriptor + 4, which looks like an end inside the range. The other
// rows cross an end narrowly or start elsewhere: 36 + 5 reaches offset 41, one byte beyond the
// descriptor's 40.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ReadMemoryRange,
    ::testing::Values(Range{"user address", [] { return DWORD{0x00012000}; }, 4},
                      Range{"past the end of the ring", [] { return addr(g_OALTraceBuffer) + 0x14F0 - 4; }, 8},
                      Range{"ring start with a wrapping length", [] { return addr(g_OALTraceBuffer) + 4; }, 0xFFFFFFF0},
                      Range{"descriptor with a wrapping length", [] { return addr(&g_XscDbgDesc) + 8; }, 0xFFFFFFFC},
                      Range{"one byte past the descriptor", [] { return addr(&g_XscDbgDesc) + 36; }, 5},
                      Range{"the image's code", [] { return addr(reinterpret_cast<void*>(&OALIoCtlXscDbg)); }, 4}),
    qtest::CaseName{});

// The range is valid here, so the copy starts and faults. The error equals that of a refused
// range, but the returned size is set to 0 and not left untouched, which tells the two apart.
TEST_F(Trace, ReadMemoryIntoAFaultingBufferReportsNothingCopied) {
    const DWORD req[2] = {addr(&g_XscDbgDesc), 16};
    const iotest::Result r = iotest::io(IOCTL_XSCDBG_READ_MEMORY, req, 8, iotest::faultPtr(), 16);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(r.returned, 0u);
}

// A fault while reading the input has its own error, distinct from the ERROR_INVALID_PARAMETER
// given for a null input.
TEST_F(Trace, AFaultingInputIsAnInvalidUserBuffer) {
    DWORD out[2] = {};
    const iotest::Result r = iotest::io(IOCTL_XSCDBG_COPROC_READ, iotest::faultPtr(), 4, out, 8);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_USER_BUFFER);
}

}  // namespace
