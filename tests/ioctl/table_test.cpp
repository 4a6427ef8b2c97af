// The board's IOCTL table: its rows in their order, and every row reached by its code
// through the kernel's IOCTL slot, each recognised by what only its handler does.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "ioctl_fixture.h"
#include "oal/reginit.h"
#include "oal/cfgpage.h"
#include "flash/regpersist.h"
#include "oal/cache.h"
#include "oal/intr.h"
#include "oal/perfmext.h"
#include "oal/xscdbg.h"
#include "power/ipm_ioctl.h"
#include "power/suspend.h"
#include "soc/cpuid.h"
#include "soc/intc.h"
#include "time/rtc.h"

namespace {

using iotest::Booted;
using iotest::io;
using iotest::Result;

// Checks the board's IOCTL table in two ways: by comparing its entries with a specified list, and
// by sending requests and looking for an effect that identifies the handler. The list drives the
// order test and the first-match test, which read g_oalIoCtlTable directly. The request cases come
// from reaches(), which pairs a code with a probe, and the parameterised test at the end runs one
// probe on each booted fixture. The probes look at the kernel log, the recorded KITL calls, the
// output bytes or the simulated board. Two further tests scan the source tree for codes defined
// more than once.
struct Row {
    DWORD code;
    PFN_IOCTL_HANDLER handler;  // nullptr: the row's subsystem is not in the image yet
};

// The board's table as it is specified, row by row. Two codes appear twice: 0x010100A8
// (row 12, the wake source, before the KITL row 37) and 0x01013F70 (row 48, the
// performance monitor, before the trace extension's row 62); the later row of each is
// never the one that answers.
const Row kRows[] = {
    {0x01010048, OALIoCtlHalTranslateIrq},     {0x01010098, OALIoCtlHalRequestSysIntr},
    {0x010100D8, OALIoCtlHalReleaseSysIntr},   {0x01010090, OALIoCtlHalRequestIrq},
    {0x010100C4, OALIoCtlHalGetHiveCleanFlag}, {0x01010038, OALIoCtlHalInitRTC},
    {0x0101003C, OALIoCtlHalReboot},           {0x010101BC, OEMIoCtlHalWatchdog},
    {0x010100B4, OALIoCtlHalPostInit},         {0x01010014, OALIoCtlHalDdkCall},
    {0x010100A4, OALIoCtlHalBoardDisableWake}, {0x010100A0, OALIoCtlHalBoardEnableWake},
    {0x010100A8, OALIoCtlHalGetWakeSource},    {0x010100F4, OALIoCtlHalPreSuspend},
    {0x01010108, OALIoCtlHalGetCacheInfo},     {0x01010114, OALIoCtlHalGetRNdisMacAddr},
    {0x01010004, OALIoCtlHalGetDeviceInfo},    {0x01010054, OALIoCtlHalGetDeviceId},
    {0x01010034, OALIoCtlHalGetUUID},          {0x01010064, OALIoCtlProcessorInfo},
    {0x01010058, OALIoCtlHalProfile},          {0x01010134, OALIoCtlHalUpdateMode},
    {0x010100B0, OALIoCtlHalInitRegistryVovudaro},
    {0x010100F8, OALIoCtlHalGetHWEntropy},     {0x010100D0, OALIoCtlHalGetRandomSeed},
    {0x0101008C, OALIoCtlHalGetRegSecureKeys}, {0x01010118, OALIoCtlHalQueryFormatPartition},
    {0x01010088, OALIoCtlKitlForward},         {0x0101007C, OALIoCtlKitlForward},
    {0x01010084, OALIoCtlKitlForward},         {0x01010078, OALIoCtlKitlForward},
    {0x01010070, OALIoCtlKitlForward},         {0x01010074, OALIoCtlKitlForward},
    {0x01010068, OALIoCtlKitlForward},         {0x0101006C, OALIoCtlKitlForward},
    {0x01010080, OALIoCtlKitlForward},         {0x0101009C, OALIoCtlKitlForward},
    {0x010100A8, OALIoCtlKitlForward},         {0x010100AC, OALIoCtlKitlForward},
    {0x01013E80, OALIoCtlHalGetBspArgs},       {0x01013EA8, OALIoCtlGetPhysicalAdress},
    {0x01013EAC, OALIoCtlSetPhysicalAdress},   {0x01010024, OALIoCtlRefuse},
    {0x01013ED0, OALIoCtlGetCpuId},            {0x01013E88, OALIoCtlAccept},
    {0x01013E84, OALIOCtlIPM},                 {0x01013EBC, OALIOCtlUpdateGpioIntrCfg},
    {0x01013EF8, OALIoCtlSystemProf},
    {0x01013F70, OALIOCtl_PERFMEXT},           {0x01013F74, OALIOCtl_PERFMEXT},
    {0x010101C0, OALIoCtlHalRegFlush},         {0x0101019C, OALIoCtlHalRegErase},
    {0x01013F48, OALIoCtlXscDbg}, {0x01013F4C, OALIoCtlXscDbg}, {0x01013F50, OALIoCtlXscDbg},
    {0x01013F54, OALIoCtlXscDbg}, {0x01013F58, OALIoCtlXscDbg}, {0x01013F5C, OALIoCtlXscDbg},
    {0x01013F60, OALIoCtlXscDbg}, {0x01013F64, OALIoCtlXscDbg}, {0x01013F68, OALIoCtlXscDbg},
    {0x01013F6C, OALIoCtlXscDbg},  // trace extension
    {0x01013F70, OALIoCtlXscDbg},  // trace extension, behind the performance monitor's row
};
// Stops the build when a row is dropped from or added to the list by accident, before the tests
// compare against a wrong specification.
static_assert(std::size(kRows) == 63);

// Every row the image has is one of the specified rows, in the specified order.
TEST(IoctlTable, RowsInOrderWithFlagsZeroAndAnEndRow) {
    // `next` only moves forward through kRows, so a table entry can match only a row behind the
    // one matched before it. Swapping two table entries therefore leaves the second without a
    // match.
    size_t n = 0, next = 0;
    for (const IOCTL_TABLE_ENTRY* e = g_oalIoCtlTable; e->pfnHandler; ++e, ++n) {
        // Both code and handler must agree, which tells the two rows of 0x010100A8 apart. A row
        // with a null handler can't match here, since the outer loop ends at a null pfnHandler, so
        // it is passed over.
        while (next < std::size(kRows) && !(kRows[next].code == e->code && kRows[next].handler == e->pfnHandler))
            ++next;
        // This must be an ASSERT: going on with `next` at the end of kRows would step past it for
        // the following entries.
        ASSERT_LT(next, std::size(kRows)) << "row " << n << " (code 0x" << std::hex << e->code
                                          << ") is not a specified row after the one before it";
        // Uses up the matched row, so one specified row can't account for two table entries.
        ++next;
        EXPECT_EQ(e->flags, 0u) << "row " << n;
    }
    // After the loop `n` is the index of the entry with the null handler, which ends the table.
    // Its other two fields must be zero as well.
    EXPECT_EQ(g_oalIoCtlTable[n].code, 0u);
    EXPECT_EQ(g_oalIoCtlTable[n].flags, 0u);
    // Every specified row whose handler the image has is there.
    size_t present = 0;
    for (const Row& r : kRows) present += r.handler != nullptr;
    // The loop above proved that the entries are distinct rows with handlers, so equal counts mean
    // that none of those rows is missing. With no null handler in kRows, both counts are 63.
    EXPECT_EQ(n, present);
}

// What the dispatcher's first match must give: every code goes to the handler of its first
// specified row, never to a later row with the same code (0x01013F70 belongs to the
// performance monitor, not to the trace extension's version row behind it).
TEST(IoctlTable, EveryCodeIsAnsweredByItsFirstSpecifiedRow) {
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const DWORD code = kRows[i].code;
        bool first = true;
        // Looks for the same code in an earlier row. At i = 37 the code 0x010100A8 is found again
        // at j = 12, so row 37 is skipped; row 62 is skipped because of row 48.
        for (size_t j = 0; j < i; ++j) first &= kRows[j].code != code;
        if (!first) continue;
        const PFN_IOCTL_HANDLER want = kRows[i].handler;
        // Repeats a first-match search by hand. If the code is absent, `e` stops on the end row,
        // whose null handler differs from `want` unless the specified row is null too.
        const IOCTL_TABLE_ENTRY* e = g_oalIoCtlTable;
        while (e->pfnHandler && e->code != code) ++e;
        EXPECT_EQ(e->pfnHandler, want) << "code 0x" << std::hex << code << " (first specified row " << std::dec
                                       << i << ")";
    }
}

// Every IOCTL code has one name in one header: two definitions of a code drift apart
// unnoticed, and a table row or a caller may then use the stale one.
TEST(IoctlCodes, EachCodeIsDefinedOnceInTheHeaders) {
    namespace fs = std::filesystem;
    // Matches only a constexpr DWORD with a hexadecimal literal; a code written as an expression
    // or in decimal is not counted. Group 1 is the name and group 2 the number.
    const std::regex definition(R"(constexpr\s+DWORD\s+(IOCTL_\w+)\s*=\s*(0x[0-9A-Fa-f]+))");
    // The key is the numeric value, so two names for one code meet in one entry, as do two
    // spellings such as 0x0101003C and 0x101003c.
    std::map<DWORD, std::vector<std::string>> names;  // code -> "NAME (file)"
    for (const char* dir : {"image", "platform", "harness", "sim"}) {
        for (const auto& f : fs::recursive_directory_iterator(fs::path(QRB_SOURCE_DIR) / dir)) {
            if (f.path().extension() != ".h") continue;
            std::ifstream in(f.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string t = text.str();
            // The regex iterator refers to the string it searches, so the text is held in the
            // local `t` for the whole loop rather than passed as a temporary.
            for (std::sregex_iterator m(t.begin(), t.end(), definition), end; m != end; ++m)
                names[static_cast<DWORD>(std::stoul((*m)[2], nullptr, 16))].push_back(
                    (*m)[1].str() + " (" + fs::relative(f.path(), QRB_SOURCE_DIR).string() + ")");
        }
    }
    // Without this lower bound, a wrong directory or a pattern that matches nothing would leave
    // the map empty and the loop below would pass having checked nothing.
    ASSERT_GE(names.size(), 30u) << "the board's codes were not found";
    for (const auto& [code, defs] : names) {
        std::string all;
        for (const auto& d : defs) all += " " + d;
        EXPECT_EQ(defs.size(), 1u) << "code 0x" << std::hex << code << ":" << all;
    }
}

// Every Win32 error code the handlers report has one definition in the image: a second one
// in a source file drifts apart from the first unnoticed.
TEST(ErrorCodes, EachCodeIsDefinedOnceInTheImage) {
    namespace fs = std::filesystem;
    // Error codes are matched as decimal literals, unlike the IOCTL codes above.
    const std::regex definition(R"(constexpr\s+DWORD\s+(ERROR_\w+)\s*=\s*(\d+))");
    // Keyed by name, not value: the same name defined twice is reported even if the values agree,
    // while two names with one value are accepted. The value is kept as text so that a failure
    // shows whether the definitions differ.
    std::map<std::string, std::vector<std::string>> places;  // name -> "value (file)"
    for (const auto& f : fs::recursive_directory_iterator(fs::path(QRB_SOURCE_DIR) / "image")) {
        // Source files count here too, because a private copy in a .cpp is just what this test
        // looks for.
        if (f.path().extension() != ".h" && f.path().extension() != ".cpp") continue;
        std::ifstream in(f.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string t = text.str();
        for (std::sregex_iterator m(t.begin(), t.end(), definition), end; m != end; ++m)
            places[(*m)[1].str()].push_back((*m)[2].str() + " (" + fs::relative(f.path(), QRB_SOURCE_DIR).string() + ")");
    }
    // Guards against an empty scan, as in the IOCTL test.
    ASSERT_GE(places.size(), 6u) << "the image's error codes were not found";
    for (const auto& [name, defs] : places) {
        std::string all;
        for (const auto& d : defs) all += " " + d;
        EXPECT_EQ(defs.size(), 1u) << name << ":" << all;
    }
}

// One row's request and what shows that its own handler answered.
struct Reach {
    std::string what;
    DWORD code;
    // The code is passed in rather than fixed in the probe, so that one function such as
    // expectKitl can serve many rows.
    std::function<void(DWORD code)> probe;
};

// GoogleTest builds a new fixture object for each parameter. The probes depend on a fresh start:
// expectKitl wants exactly one recorded call and expectOut wants none.
class Reached : public Booted, public ::testing::WithParamInterface<Reach> {};

// The result of the call is deliberately not checked: the log line is the evidence, even when the
// handler rejects the request. The whole log is searched, so `text` has to be something that only
// the wanted handler writes.
void expectLog(DWORD code, const std::string& text, const void* in = nullptr, DWORD inSize = 0) {
    DWORD out[4] = {};
    io(code, in, inSize, out, sizeof out);
    EXPECT_TRUE(kern::logText().find(text) != std::string::npos) << "no \"" << text << "\" in:\n" << kern::logText();
}

// Shows that the request was forwarded with its code unchanged. The size check is an ASSERT
// because the next line indexes the first call.
void expectKitl(DWORD code) {
    DWORD out = 0;
    io(code, nullptr, 0, &out, 4);
    ASSERT_EQ(kern::state().kitlCalls.size(), 1u);
    EXPECT_EQ(kern::state().kitlCalls[0].code, code);
}

// N is the output size offered to the handler, and `want` may be shorter but never longer, since
// its length is read from `out`. DeviceInfo offers 32 bytes and compares 16: seven UTF-16
// characters and their terminator.
template <size_t N>
void expectOut(DWORD code, DWORD in, const std::vector<uint8_t>& want) {
    uint8_t out[N] = {};
    Result r = io(code, &in, sizeof in, out, N);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(iotest::bytes(out, want.size()), want);
    // Needed for 0x010100A8, which has a KITL row as well: an empty call list shows that the wake
    // source row took it.
    EXPECT_TRUE(kern::state().kitlCalls.empty());
}

// These have static storage because the probes run after reaches() has returned and pass their
// addresses. The logs print some of them in hexadecimal, so 13 shows as 0x0000000d, 21 as
// 0x00000015 and 18 as 12.
const DWORD kOne = 1, k13 = 13, k18 = 18, k21 = 21, kSecond = 1000000;

std::vector<Reach> reaches() {
    std::vector<Reach> v = {
        {"TranslateIrq", 0x01010048, [](DWORD c) { expectLog(c, "IOCTL_HAL_TRANSLATE_IRQ: 13 -> ", &k13, 4); }},
        {"RequestSysIntr", 0x01010098, [](DWORD c) { expectLog(c, "[IOCTL_HAL_REQUEST_SYSINTR] 0x0000000d", &k13, 4); }},
        {"ReleaseSysIntr", 0x010100D8, [](DWORD c) { expectLog(c, "[IOCTL_HAL_RELEASE_SYSINTR] 0x00000015", &k21, 4); }},
        {"RequestIrq", 0x01010090, [](DWORD c) { expectLog(c, "+OALIoCtlHalRequestIrq"); }},
        {"HiveCleanFlag", 0x010100C4, [](DWORD c) { expectLog(c, "OALIoCtlHalGetHiveCleanFlag"); }},
        {"InitRtc", 0x01010038,
         [](DWORD c) {
             // SYSTEMTIME puts the day of the week before the day, so the 0 is Sunday and 17 is
             // the day of the month.
             SYSTEMTIME t = {2020, 5, 0, 17, 8, 30, 0, 0};  // the handler writes the chip time back
             expectLog(c, "OALIoCtlHalInitRTC\r\n", &t, sizeof t);
         }},
        {"Reboot", 0x0101003C, [](DWORD c) { expectLog(c, "+ALIoCtlHalReboot"); }},
        {"Watchdog", 0x010101BC, [](DWORD c) { expectLog(c, "-OEMIoCtlHalWatchdog", &kSecond, 4); }},
        {"PostInit", 0x010100B4, [](DWORD c) { expectLog(c, "+OALIoCtlHalPostInit"); }},
        {"DdkCall", 0x01010014,
         [](DWORD c) {
             // The bus address is expected back unchanged; `out` starts at 0, so success without a
             // result would fail.
             const OAL_DDK_PARAMS p = {OAL_DDK_TRANSLATE_BUS_ADDRESS, 0, 0, 0xD4019000};
             DWORD out = 0;
             EXPECT_TRUE(io(c, p, out).ok);
             EXPECT_EQ(out, 0xD4019000u);
         }},
        {"DisableWake", 0x010100A4, [](DWORD c) { expectLog(c, "Kernel: IOCTL_HAL_DISABLE_WAKE 12", &k18, 4); }},
        {"EnableWake", 0x010100A0, [](DWORD c) { expectLog(c, "Kernel: IOCTL_HAL_ENABLE_WAKE 12", &k18, 4); }},
        {"WakeSourceNotKitl", 0x010100A8, [](DWORD c) { expectOut<4>(c, 0, {0xFF, 0xFF, 0xFF, 0xFF}); }},
        {"PreSuspend", 0x010100F4, [](DWORD c) { expectLog(c, "OALIoCtlHalPreSuspend"); }},
        {"CacheInfo", 0x01010108, [](DWORD c) { expectOut<56>(c, 0, iotest::bytes(&g_oalCacheInfo, 56)); }},
        {"RndisMac", 0x01010114, [](DWORD c) { expectOut<6>(c, 0, {0x80, 0x00, 0x60, 0x0F, 0xE8, 0x00}); }},
        {"DeviceInfo", 0x01010004,
         [](DWORD c) { expectOut<32>(c, SPI_GETPROJECTNAME, iotest::bytes(u"Torvisk", 16)); }},
        {"DeviceId", 0x01010054, [](DWORD c) { expectLog(c, "OALIoCtlHalGetDeviceId"); }},
        {"Uuid", 0x01010034, [](DWORD c) { expectOut<16>(c, 0, iotest::bytes(g_UuidPad, 16)); }},
        {"ProcessorInfo", 0x01010064,
         [](DWORD c) {
             // Zeroed first, so szVendor reads as a terminated string even if the handler writes
             // nothing.
             PROCESSOR_INFO p{};
             EXPECT_TRUE(io(c, nullptr, 0, &p, sizeof p).ok);
             EXPECT_EQ(std::u16string(p.szVendor), u"Divezor");
         }},
        {"Profile", 0x01010058, [](DWORD c) { expectLog(c, "OALIoCtlHalProfile"); }},
        {"HWEntropy", 0x010100F8,
         [](DWORD c) {
             uint8_t out[8] = {};
             EXPECT_TRUE(io(c, nullptr, 0, out, 8).ok);
             EXPECT_EQ(iotest::bytes(out, 2), (std::vector<uint8_t>{0x5A, 0x59}));
         }},
        {"RandomSeed", 0x010100D0,
         [](DWORD c) {
             uint8_t out[16] = {};
             Result r = io(c, nullptr, 0, out, 16);
             EXPECT_TRUE(r.ok);
             // Checks the returned length and not the bytes, so the case doesn't depend on a
             // particular seed.
             EXPECT_EQ(r.returned, 16u);
         }},
        {"SecureKeys", 0x0101008C,
         [](DWORD c) {
             // Filled with ones so that the zero checked in out[0] can only come from the handler.
             // The two returned bytes are one WCHAR.
             WCHAR out[4] = {1, 1, 1, 1};
             Result r = io(c, nullptr, 0, out, sizeof out);
             EXPECT_TRUE(r.ok);
             EXPECT_EQ(r.returned, 2u);
             EXPECT_EQ(out[0], 0);
         }},
        {"BspArgs", 0x01013E80,
         [](DWORD c) {
             std::vector<uint8_t> out(4096);
             EXPECT_TRUE(io(c, nullptr, 0, out.data(), 4096).ok);
             EXPECT_EQ(out, iotest::bytes(sim::board().phys(0, 4096), 4096));
         }},
        {"GetPhysical", 0x01013EA8, [](DWORD c) { expectOut<4>(c, 0xD4282C00, {0x68, 0xA1, 0xA0, 0x00}); }},
        {"SetPhysical", 0x01013EAC,
         [](DWORD c) {
             // The request is the physical address followed by the value. The result is read from
             // the simulated board, not through the matching read IOCTL, so the case stands on its
             // own.
             const DWORD req[2] = {0x00200000, 0x12345678};
             EXPECT_TRUE(io(c, req, 8, nullptr, 0).ok);
             EXPECT_EQ(sim::board().physRead32(0x00200000), 0x12345678u);
         }},
        {"Refuse", 0x01010024,
         [](DWORD c) {
             DWORD out = 0;
             Result r = io(c, kOne, out);
             EXPECT_FALSE(r.ok);
             // The failure alone would not identify this handler; the error must also still be
             // kNoError.
             EXPECT_EQ(r.error, iotest::kNoError);
         }},
        {"CpuId", 0x01013ED0, [](DWORD c) {
             // Starts at a nonzero value so that an unwritten output is not mistaken for an
             // answer.
             DWORD out = 0xFF;
             EXPECT_TRUE(io(c, nullptr, 0, &out, 4).ok);
             EXPECT_EQ(out, PXA_GetCpuId());
         }},
        {"PerfBegin", 0x01013F70,
         [](DWORD c) {
             DWORD in[34] = {}, out[34] = {};
             EXPECT_TRUE(io(c, in, sizeof in, out, sizeof out).ok);
             // Byte offset 0x54 is DWORD 21 of the 34. This value tells the performance monitor
             // from the trace extension, which has a row with the same code.
             EXPECT_EQ(out[0x54 / 4], 0xD4014000u);
         }},
        {"PerfEnd", 0x01013F74, [](DWORD c) { expectLog(c, "IOCTL_PERFMEXT_ENDSESSION: end session"); }},
        {"Accept", 0x01013E88, [](DWORD c) { EXPECT_TRUE(io(c, nullptr, 0, nullptr, 0).ok); }},
        {"TraceDescriptor", 0x01013F6C, [](DWORD c) {
             DWORD out = 0;
             EXPECT_TRUE(io(c, nullptr, 0, &out, 4).ok);
             // The handler returns an address in a DWORD, so the expected pointer is cut to 32
             // bits in the same way on a 64-bit host.
             EXPECT_EQ(out, static_cast<DWORD>(reinterpret_cast<uintptr_t>(&g_XscDbgDesc)));
         }},
        {"GpioIntrCfg", 0x01013EBC, [](DWORD c) {
             const DWORD req[2] = {20, 0x83};
             EXPECT_TRUE(io(c, req, 8, nullptr, 0).ok);
             // Read back through the interrupt controller's own getter, which shows that the
             // setting arrived there.
             EXPECT_EQ(PXA_INTCGPIOGetConfig(20), 0x83u);
         }},
    };
    // Adds a case per forwarded code, except the one that the earlier wake source row answers. The
    // name needs 13 bytes with its terminator, and Reach copies it into a string, so reusing the
    // buffer is harmless.
    for (DWORD code : OAL_KITL_FORWARD_CODES)
        if (code != IOCTL_HAL_GET_WAKE_SOURCE) {
            char name[16];
            std::snprintf(name, sizeof name, "Kitl%08X", code);
            v.push_back({name, code, expectKitl});
        }
    return v;
}

TEST_P(Reached, ItsOwnHandlerAnswers) {
    GetParam().probe(GetParam().code);
}
// The cases are built when the suite is registered, before a board is booted, so reaches() itself
// must not touch board or kernel state; only the probes may.
INSTANTIATE_TEST_SUITE_P(EveryRow, Reached, ::testing::ValuesIn(reaches()), qtest::CaseName{});

}  // namespace
