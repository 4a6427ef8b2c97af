// Registry initialisation at IOCTL_HAL_INITREGISTRY, checked in the kernel stand-in's
// registry after a boot with a given BSP_ARGS page or settings script.
#include <cstring>

#include "common/image_test.h"
#include "harness/settings_script.h"
#include "monitor/forth.h"
#include "oal/reginit.h"
#include "oal/startup.h"

namespace {

// Checks what the image writes to the registry during IOCTL_HAL_INITREGISTRY: the keys, the exact
// value bytes and the log lines. Some tests shape the input before a boot, through words of the
// BSP_ARGS page, a settings script or injected registry errors. Others change the monitor's live
// dictionary through findEntry after a boot and call the IOCTL handler again. Expected texts are
// built here as 16-bit units, low byte first, with no terminator added, so an expectation spells
// out the NULs that must be stored.
std::vector<uint8_t> wide(const std::u16string& s) {
    std::vector<uint8_t> d;
    for (char16_t c : s) {
        d.push_back(uint8_t(c));
        d.push_back(uint8_t(c >> 8));
    }
    return d;
}
// Type 1 with exactly the given units. Callers pass a length with the literal because a string
// built from the pointer alone would end at the first NUL: u"CompositeFn\0\0" with 13 keeps 11
// letters and both NULs, 26 bytes in all.
kern::RegValue sz(const std::u16string& units) { return {1, wide(units)}; }

// An empty optional does not compare equal to 0u, so an expectation of 0 also requires that the
// value exists.
std::optional<DWORD> dw(const char* key, const char* name) { return kern::regGetDword(key, name); }

// words are laid over the factory page before the boot, and check runs after it. check is a plain
// function pointer, so the case lambdas cannot capture anything.
struct InitCase {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> words;  // BSP_ARGS offset, value
    void (*check)();
};

class RegistryInit : public ::testing::TestWithParam<InitCase> {};

// The checks common to the cases come first: the handler was entered and left, and no key handle
// stayed open. Only then does the case's own check look at its values.
TEST_P(RegistryInit, WritesTheBoardSettings) {
    auto page = qtest::factoryPage();
    for (auto [off, v] : GetParam().words) qtest::setWord(page, off, v);
    sim::BootOptions o;
    o.loader.bspArgs = page;
    qtest::bootDefault(o);
    EXPECT_TRUE(kern::logHas("+OALIoCtlHalInitRegistryVovudaro"));
    EXPECT_TRUE(kern::logHas("-OALIoCtlHalInitRegistryVovudaro"));
    EXPECT_EQ(kern::regOpenHandles(), 0u) << "every key is closed";
    GetParam().check();
}

// Offsets into the BSP_ARGS page of the words the cases change. Words a case does not list keep
// their factory values.
constexpr uint32_t kKitl = 0x38, kLogical = 0x44, kGcu = 0x8C, kSerial = 0xC8, kRotation = 0xE4, kMaxOp = 0xFC,
                   kKd = 0x114, kUsbFn = 0x11C, kUsbHost = 0x120;

INSTANTIATE_TEST_SUITE_P(
    BspArgs, RegistryInit,
    ::testing::Values(
        InitCase{"factory", {}, [] {
                     // The factory page is the baseline for the cases below. Besides the values
                     // written it fixes which keys are not created at all, Serial, ROTATION and
                     // CompositeFN, and that Launch03 exists but holds no bytes.
                     EXPECT_TRUE(kern::logHas("GCU clock Disable"));
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\GCHAL", "Flags"), 4u);
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\GCHAL", "Freq"), 15u);
                     EXPECT_EQ(dw("Software\\Divezor\\BSP\\KITL", "oalcfg"), 0u);
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\OTG", "Flags"), 0u);
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\Usbfn", "Flags"), 0u);
                     EXPECT_EQ(kern::regGet("Init", "Launch03"), (kern::RegValue{1, {}}));
                     EXPECT_TRUE(kern::logHas("InitRegistry: Disable KD"));
                     EXPECT_FALSE(kern::regKeyExists("Drivers\\BuiltIn\\Serial"));
                     EXPECT_EQ(dw("Drivers\\Display\\Default", "BLTOption"), 0u);
                     EXPECT_EQ(dw("Drivers\\Display\\Default", "PanelIndex"), 2u);
                     EXPECT_FALSE(kern::regKeyExists("System\\GDI\\ROTATION"));
                     EXPECT_EQ(kern::regGet("Drivers\\USB\\FunctionDrivers", "DefaultClientDriver"),
                               sz(std::u16string(u"Serial_Class\0\0", 14)));
                     EXPECT_TRUE(kern::logHas("USB Default client is Serial_Class"));
                     EXPECT_FALSE(kern::regKeyExists("Drivers\\USB\\FunctionDrivers\\CompositeFN"));
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\HCD", "Flags"), 0u);
                     EXPECT_TRUE(kern::logHas("InitRegistry: Enable SPH driver"));
                     EXPECT_EQ(dw("System\\QRB", "ProcessorSpeed"), 1066u);
                     EXPECT_EQ(dw("System\\QRB", "ProcessorID"), OALReadMainId());
                 }},
        InitCase{"gcu_624M", {{kGcu, 3}}, [] {
                     EXPECT_TRUE(kern::logHas("GCU clock 624M"));
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\GCHAL", "Flags"), 0u);
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\GCHAL", "Freq"), 3u);
                 }},
        InitCase{"gcu_7_named_Disable_but_flags_0", {{kGcu, 7}}, [] {
                     // The logged name and Flags are separate decisions: 7 is logged as Disable
                     // just like the factory's 15, yet Flags is 4 for 15 and 0 for 7. Freq takes
                     // the word unchanged in both.
                     EXPECT_TRUE(kern::logHas("GCU clock Disable"));
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\GCHAL", "Flags"), 0u);
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\GCHAL", "Freq"), 7u);
                 }},
        InitCase{"kitl_usb_rndis", {{kKitl, 1}, {kLogical, 0xD4208000}}, [] {
                     // With KITL on, the logical address selects the transport: 0xD4208000 gives
                     // oalcfg 3, and the next cases show 0xC0800000 giving 1, 0x11110000 giving 4
                     // and an unknown address giving 0. This USB case also sets Flags to 4 for OTG
                     // and Usbfn, which the Ethernet case leaves at 0 for OTG.
                     EXPECT_TRUE(kern::logHas("OALKitlInitRegistry -- KITL is USB2"));
                     EXPECT_EQ(dw("Software\\Divezor\\BSP\\KITL", "oalcfg"), 3u);
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\OTG", "Flags"), 4u);
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\Usbfn", "Flags"), 4u);
                 }},
        InitCase{"kitl_ethernet", {{kKitl, 1}, {kLogical, 0xC0800000}}, [] {
                     EXPECT_EQ(dw("Software\\Divezor\\BSP\\KITL", "oalcfg"), 1u);
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\OTG", "Flags"), 0u);
                 }},
        InitCase{"kitl_usb_serial", {{kKitl, 1}, {kLogical, 0x11110000}}, [] {
                     EXPECT_EQ(dw("Software\\Divezor\\BSP\\KITL", "oalcfg"), 4u);
                 }},
        InitCase{"kitl_unknown_transport", {{kKitl, 1}, {kLogical, 0x12345678}}, [] {
                     EXPECT_EQ(dw("Software\\Divezor\\BSP\\KITL", "oalcfg"), 0u);
                 }},
        InitCase{"kitl_with_debugger", {{kKitl, 1}, {kKd, 1}}, [] {
                     // The text has 20 characters and one NUL, so 21 units or 42 bytes. Launch03
                     // is filled only when the KITL and debugger words are both set; the next case
                     // sets the debugger alone and finds it empty.
                     EXPECT_EQ(kern::regGet("Init", "Launch03"), sz(std::u16string(u"\\Release\\loaddbg.exe\0", 21)));
                     EXPECT_EQ(kern::regGet("Init", "Launch03")->data.size(), 42u);
                     EXPECT_TRUE(kern::logHas("InitRegistry: Enable KD"));
                 }},
        InitCase{"debugger_without_kitl", {{kKd, 1}, {kLogical, 0xD4208000}}, [] {
                     EXPECT_EQ(kern::regGet("Init", "Launch03"), (kern::RegValue{1, {}}));
                     // The address alone would name the transport with oalcfg 3, but it has no
                     // effect while the KITL word is off.
                     EXPECT_EQ(dw("Software\\Divezor\\BSP\\KITL", "oalcfg"), 0u);
                 }},
        InitCase{"usb_composite", {{kUsbFn, 5}}, [] {
                     // The word 5 has two bits set and so selects two classes. The default client
                     // then becomes CompositeFn, and the classes themselves go into
                     // ClientDriverList, where a NUL ends each name and one more ends the list: 5
                     // + 1 + 12 + 1 + 1 = 20 units.
                     EXPECT_EQ(kern::regGet("Drivers\\USB\\FunctionDrivers", "DefaultClientDriver"),
                               sz(std::u16string(u"CompositeFn\0\0", 13)));
                     EXPECT_EQ(kern::regGet("Drivers\\USB\\FunctionDrivers\\CompositeFN", "ClientDriverList"),
                               sz(std::u16string(u"RNDIS\0USBSER_Class\0\0", 20)));
                     EXPECT_TRUE(kern::logHas("USB Composite clients:RNDIS; USBSER_Class; "));
                 }},
        InitCase{"usb_every_class_in_order", {{kUsbFn, 0x1F}}, [] {
                     // Five bits give five names. Their order is not that of ascending bits: 5,
                     // with bits 0 and 2, yields the first and second names of this list, not the
                     // first and third.
                     EXPECT_EQ(kern::regGet("Drivers\\USB\\FunctionDrivers\\CompositeFN", "ClientDriverList"),
                               sz(std::u16string(u"RNDIS\0USBSER_Class\0Serial_Class\0Mass_Storage_Class\0ISO_Test_Class\0\0",
                                                 67)));
                 }},
        InitCase{"usb_no_class", {{kUsbFn, 0}}, [] {
                     // No class still stores a text of one NUL, which is 2 bytes and so differs
                     // from the empty Launch03.
                     EXPECT_EQ(kern::regGet("Drivers\\USB\\FunctionDrivers", "DefaultClientDriver"),
                               sz(std::u16string(u"\0", 1)));
                 }},
        InitCase{"usb_host_off", {{kUsbHost, 0}}, [] {
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\HCD", "Flags"), 4u);
                     EXPECT_TRUE(kern::logHas("InitRegistry: Disable SPH driver"));
                 }},
        InitCase{"rotation_270", {{kRotation, 3}}, [] {
                     // The word counts quarter turns, so 3 gives 3 * 90 = 270. LandscapeMode is 1
                     // here and 0 for the half turn below.
                     EXPECT_EQ(dw("System\\GDI\\ROTATION", "Angle"), 270u);
                     EXPECT_EQ(dw("System\\GDI\\ROTATION", "LandscapeMode"), 1u);
                 }},
        InitCase{"rotation_180", {{kRotation, 2}}, [] {
                     EXPECT_EQ(dw("System\\GDI\\ROTATION", "Angle"), 180u);
                     EXPECT_EQ(dw("System\\GDI\\ROTATION", "LandscapeMode"), 0u);
                 }},
        InitCase{"rotation_out_of_range", {{kRotation, 7}}, [] {
                     // An out-of-range word is not multiplied, as 7 * 90 would be 630. The key is
                     // still written, with both values 0, whereas the factory page creates no key.
                     EXPECT_EQ(dw("System\\GDI\\ROTATION", "Angle"), 0u);
                     EXPECT_EQ(dw("System\\GDI\\ROTATION", "LandscapeMode"), 0u);
                 }},
        InitCase{"operating_point_156", {{kMaxOp, 0}}, [] { EXPECT_EQ(dw("System\\QRB", "ProcessorSpeed"), 156u); }},
        InitCase{"operating_point_beyond_table", {{kMaxOp, 6}},
                 [] { EXPECT_EQ(dw("System\\QRB", "ProcessorSpeed"), 0u); }},
        InitCase{"serial_owned_by_debug_port", {{kSerial, 1}}, [] {
                     EXPECT_TRUE(kern::logHas("InitRegistry: Disabling Serial Driver based on EBOOT Config"));
                     // The Serial key comes into being only in this case; the factory boot leaves
                     // it absent.
                     EXPECT_EQ(dw("Drivers\\BuiltIn\\Serial", "Flags"), 4u);
                 }}),
    qtest::CaseName{});

// The monitor's variables after a replayed script: QRB alone, then DISP and the dictionary
// blocks the replay added after it, all in the volatile key.
TEST(RegistryExport, ReplayedScriptBecomesTheBootKey) {
    // Starts from the default settings, so the count of 30 below is the 28 defaults plus the two
    // pushed here. Changing _Product in place adds no entry.
    auto settings = sim::defaultMonitorSettings();
    for (auto& s : settings)
        if (s.name == "_Product") s.textValue = "ABC";
    settings.push_back({"Extra", false, false, 77, "", "DISP"});
    settings.push_back({"_Note", true, true, 0, "hi there", "DISP"});
    sim::BootOptions o;
    o.loader.script = sim::writeSettingsScript(settings).bytes;
    qtest::bootDefault(o);
    const char* boot = "System\\QRB\\Boot";
    EXPECT_TRUE(kern::regKeyVolatile(boot));
    EXPECT_FALSE(kern::regKeyVolatile("System\\QRB"));
    // Names that begin with '_' arrive as text with one NUL, so ABC is 4 units. The others arrive
    // as DWORDs.
    EXPECT_EQ(kern::regGet(boot, "_Product"), sz(std::u16string(u"ABC\0", 4)));
    EXPECT_TRUE(kern::logHas("[OALKitlInitRegistry] _Product = ABC"));
    EXPECT_EQ(kern::regGet(boot, "_Note"), sz(std::u16string(u"hi there\0", 9)));
    EXPECT_EQ(dw(boot, "Bpp"), 16u);
    EXPECT_TRUE(kern::logHas("[OALKitlInitRegistry] Bpp = 16 (0x10)"));
    EXPECT_EQ(dw(boot, "Extra"), 77u);
    EXPECT_EQ(dw(boot, "PCB"), 0x06010100u);
    EXPECT_EQ(dw(boot, "ClockDivider"), 0x8000001Bu);
    EXPECT_EQ(kern::regGet(boot, "_MAC"), sz(std::u16string(u"00-02-B3-C3-5F-11\0", 18)));
    // Code words of the same tables are not exported: only the 28 settings and the two new ones.
    EXPECT_EQ(kern::regValueNames(boot).size(), 30u);
    EXPECT_FALSE(kern::regGet(boot, "cl"));
    // The _MAC text is used twice: it is exported as a string and also parsed into these six
    // bytes.
    EXPECT_EQ(std::vector<BYTE>(g_oalMacBytes, g_oalMacBytes + 6), (std::vector<BYTE>{0x00, 0x02, 0xB3, 0xC3, 0x5F, 0x11}));
    // The boot key never reaches the stored image.
    kern::reset();
}

// Packs the name into at most 8 cells and looks it up from the root table. The result points at
// the live entry, so what a test writes through it is what the next export reads.
ForthEntry* findEntry(const char* name) {
    DWORD cells[8];
    const DWORD n = ForthPackName(name, cells);
    return ForthFindWord(g_ForthRootTable, cells, n);
}

// text is what _MAC points to, and bytes is what the parser must leave in g_oalMacBytes.
struct MacCase {
    const char* what;
    const char* text;
    std::vector<BYTE> bytes;
};
class MacParse : public qtest::BootedWithParam<MacCase> {};

TEST_P(MacParse, GivesTheSixBytes) {
    // The text has to be placed in g_MacText and not in a local buffer, because the export treats
    // a '_' value as text only when it points at the monitor's own texts.
    std::strcpy(g_MacText, GetParam().text);
    findEntry("_MAC")->value.text = g_MacText;
    // Runs the handler a second time, after the boot's own run, so that it sees the changed entry.
    // All six bytes are compared, which means short texts must also clear what the boot's address
    // left there.
    OALIoCtlHalInitRegistryVovudaro(IOCTL_HAL_INITREGISTRY, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(std::vector<BYTE>(g_oalMacBytes, g_oalMacBytes + 6), GetParam().bytes);
    EXPECT_TRUE(kern::logHas("[OALKitlInitRegistry] Found MAC-Address."));
}
// Two digits make a byte, the first being the high half. In 1G the G counts as 0 and gives 0x10,
// and x4 gives 0x04. In the short text the lone C is a high half, giving 0xC0, and the bytes after
// it are 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, MacParse,
    ::testing::Values(MacCase{"minus", "12-34-56-78-9a-BC", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
                      MacCase{"colon", "12:34:56:78:9a:BC", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
                      MacCase{"non_hex_counts_as_0", "1G-x4-56-78-9a-BC", {0x10, 0x04, 0x56, 0x78, 0x9A, 0xBC}},
                      // The parse stops at the text's end: nothing past the NUL is read.
                      MacCase{"short_text", "0A-0B-C", {0x0A, 0x0B, 0xC0, 0, 0, 0}},
                      MacCase{"empty", "", {0, 0, 0, 0, 0, 0}}),
    qtest::CaseName{});

class ExportGuards : public qtest::Booted {};

// A '_' constant whose value does not point at the monitor's texts is exported as its
// number instead of being read as a text at whatever address it holds.
TEST_F(ExportGuards, UnderscoreConstantOutsideTheTextsIsANumber) {
    // Writing the number replaces the text pointer of the entry. Neither number lies in the
    // monitor's texts, so both must come out as DWORDs.
    findEntry("_Product")->value.u = 0x90000000;
    findEntry("_MAC")->value.u = 0x12345678;
    // A marker that differs from the 0x00 with which the default address starts, so a parse that
    // ran after all would be likely to show.
    g_oalMacBytes[0] = 0xEE;
    OALIoCtlHalInitRegistryVovudaro(IOCTL_HAL_INITREGISTRY, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(dw("System\\QRB\\Boot", "_Product"), 0x90000000u);
    EXPECT_EQ(dw("System\\QRB\\Boot", "_MAC"), 0x12345678u);
    EXPECT_EQ(g_oalMacBytes[0], 0xEE);  // no MAC parse of a number
    EXPECT_FALSE(kern::logHas("[OALKitlInitRegistry] Found MAC-Address."));
    // An untouched '_' entry in the same run is still exported as text, so the guard judges
    // entries one by one.
    EXPECT_EQ(kern::regGetString("System\\QRB\\Boot", "_SerialNo"), "unknown");
}

// Slots whose name-cell count is not 1-8 are skipped: their names cannot be read.
TEST_F(ExportGuards, DamagedNameCountIsSkipped) {
    // Both entries are looked up before their tags are changed, since the count in the tag is part
    // of how a name is read.
    ForthEntry* pcb = findEntry("PCB");
    ForthEntry* maxFreq = findEntry("MaxFreq");
    ASSERT_TRUE(pcb && maxFreq);
    // 0 and 9 are the nearest counts outside the valid 1 to 8.
    pcb->tag = ForthTag(0, FORTH_CNST);
    maxFreq->tag = ForthTag(9, FORTH_CNST);
    // Removes what the boot exported. Otherwise PCB and MaxFreq would still be there from the
    // first run and the count would stay at 28 instead of 28 - 2 = 26.
    kern::reset();
    OALIoCtlHalInitRegistryVovudaro(IOCTL_HAL_INITREGISTRY, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(kern::regValueNames("System\\QRB\\Boot").size(), 26u);
    EXPECT_EQ(dw("System\\QRB\\Boot", "EPSM"), 0u);
}

TEST(RegistryInitFailures, GchalKeyFailureEndsTheKitlStep) {
    // The hook sees the path of a key about to be created or opened: 5 becomes the result for
    // GCHAL, and 0 lets other keys through. It must be set before the boot, as the handler runs
    // during it.
    kern::config().regCreateFault = [](const std::string& path) -> LONG {
        return path == "Drivers\\BuiltIn\\GCHAL" ? 5 : 0;
    };
    qtest::bootDefault();
    EXPECT_TRUE(kern::logHas("Cannot update GCU Reg information,key, Drivers\\BuiltIn\\GCHAL, 5."));
    // The GCHAL key comes first in its step, so its failure also keeps the KITL key, the QRB key
    // and the export of the monitor's variables from being written.
    EXPECT_FALSE(kern::regKeyExists("Software\\Divezor\\BSP\\KITL"));
    EXPECT_FALSE(kern::regKeyExists("System\\QRB"));
    EXPECT_FALSE(kern::logHas("Set up Forth-Registry-Values."));
    // The other steps still run.
    EXPECT_TRUE(kern::regKeyExists("Init"));
    EXPECT_EQ(dw("Drivers\\BuiltIn\\HCD", "Flags"), 0u);
    EXPECT_TRUE(kern::logHas("-OALIoCtlHalInitRegistryVovudaro"));
}

TEST(RegistryInitFailures, ValueAndKeyFailuresAreLogged) {
    // This hook goes by the value's name alone, so a name fails in whichever key it is written.
    // Each name chosen here belongs to a different part of the KITL step, and each has its own log
    // line.
    kern::config().regSetFault = [](const std::string& name) -> LONG {
        return name == "Freq" || name == "Bpp" || name == "oalcfg" ? 1 : 0;
    };
    kern::config().regCreateFault = [](const std::string& path) -> LONG {
        return path == "Drivers\\BuiltIn\\HCD" || path == "Drivers\\USB\\FunctionDrivers" ? 5 : 0;
    };
    qtest::bootDefault();
    EXPECT_TRUE(kern::logHas("Cannot update GCU Reg information.value, 1."));
    EXPECT_TRUE(kern::logHas("Cannot update OAL KITL Reg information.value, 1."));
    EXPECT_TRUE(kern::logHas("[OALKitlInitRegistry] Cannot update OAL Bpp."));
    EXPECT_TRUE(kern::logHas("Can not find USB Default Client"));
    EXPECT_TRUE(kern::logHas("InitRegistry: ERROR accessing Drivers\\BuiltIn\\HCD"));
    EXPECT_EQ(dw("Drivers\\BuiltIn\\GCHAL", "Flags"), 4u);  // the write after a failed one still runs
    // CxScreen is exported although Bpp failed, so one failed value does not end the export,
    // unlike the failed key in the test above.
    EXPECT_EQ(dw("System\\QRB\\Boot", "CxScreen"), 640u);
}

}  // namespace
