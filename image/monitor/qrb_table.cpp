// The QRB vocabulary: the board settings the boot loader and the kernel share (exported
// to the registry under System\QRB\Boot, carried by the settings script) and, in their
// places between them, the board's command words (board_words.cpp).
#include "monitor/board_words.h"
#include "monitor/forth_table.h"

namespace {
constexpr ForthName kBootMmc{"BootMMC"};
constexpr ForthName kBootMmc2{"BootMMC2"};
constexpr ForthName kEreg{"EREG"};
constexpr ForthName kEpsm{"EPSM"};
constexpr ForthName kMac{"_MAC"};
constexpr ForthName kProduct{"_Product"};
constexpr ForthName kSerialNo{"_SerialNo"};
constexpr ForthName kCpldVersion{"_CPLDVersion"};
constexpr ForthName kManufacture{"_Manufacture"};
constexpr ForthName kPcb{"PCB"};
constexpr ForthName kMaxFreq{"MaxFreq"};
constexpr ForthName kCl{"cl"};
constexpr ForthName kCw{"cw"};
constexpr ForthName kCb{"cb"};
constexpr ForthName kDumpl{"dumpl"};
constexpr ForthName kDumpw{"dumpw"};
constexpr ForthName kDump{"dump"};
constexpr ForthName kRamtest{"ramtest"};
constexpr ForthName kMonitor{"monitor"};
constexpr ForthName kSleep{"sleep"};
constexpr ForthName kMenu{"menu"};
constexpr ForthName kEboot{"eboot"};
constexpr ForthName kFb{"fb"};
constexpr ForthName kEregWord{"ereg"};
constexpr ForthName kEpsmWord{"epsm"};
constexpr ForthName kEflashb0{"eflashb0"};
constexpr ForthName kMacWord{"mac"};
constexpr ForthName kDdr{"ddr"};
constexpr ForthName kInfo{"info"};
constexpr ForthName kSja1000{"sja1000"};
constexpr ForthName kEpinfo{"epinfo"};
constexpr ForthName kStorepinfo{"storepinfo"};
}  // namespace

extern "C" {

// The board's default MAC address (a build setting), two hexadecimal digits per byte.
constinit char g_MacText[20] = "00-02-B3-C3-5F-11";
// A product text holds up to 32 characters (the product block's fields are not terminated
// when full); the 33rd byte keeps the NUL that info's printing and the exports end at.
constinit char g_ProductText[33] = "unknown";
constinit char g_SerialNoText[33] = "unknown";
constinit char g_CpldVersionText[33] = "unknown";
constinit char g_ManufactureText[33] = "unknown";

constinit ForthEntry g_ForthQrbTable[] = {
    ForthVar(kBootMmc, 1),
    ForthVar(kBootMmc2, 1),
    ForthVar(kEreg, 0),  // set by ereg; the hive-clean query reads it
    ForthVar(kEpsm, 0),  // set by epsm; OEMInit copies it into the format-partition flag
    ForthCode(kCl, ForthClWord),
    ForthCode(kCw, ForthCwWord),
    ForthCode(kCb, ForthCbWord),
    ForthCode(kDumpl, ForthDumplWord),
    ForthCode(kDumpw, ForthDumpwWord),
    ForthCode(kDump, ForthDumpWord),
    ForthCode(kRamtest, ForthRamtestWord),
    ForthCode(kMonitor, ForthMonitorWord),
    ForthCode(kSleep, ForthSleepWord),
    ForthCode(kMenu, ForthMenuWord),
    ForthCode(kEboot, ForthEbootWord),
    ForthCode(kFb, ForthFbWord),
    ForthCode(kEregWord, ForthEregWord),
    ForthCode(kEpsmWord, ForthEpsmWord),
    ForthCode(kEflashb0, ForthEflashb0Word),
    ForthCode(kMacWord, ForthMacWord),
    ForthTextConst(kMac, g_MacText),
    ForthCode(kDdr, ForthDdrWord),
    ForthCode(kInfo, ForthInfoWord),
    ForthCode(kSja1000, ForthSja1000Word),
    ForthCode(kEpinfo, ForthEpinfoWord),
    ForthCode(kStorepinfo, ForthStorepinfoWord),
    ForthTextConst(kProduct, g_ProductText),
    ForthTextConst(kSerialNo, g_SerialNoText),
    ForthTextConst(kCpldVersion, g_CpldVersionText),
    ForthTextConst(kManufacture, g_ManufactureText),
    ForthConst(kPcb, 0x06010100),
    ForthConst(kMaxFreq, 1066),
    ForthEnd(),
};
static_assert(sizeof(g_ForthQrbTable) / sizeof(ForthEntry) == MONITOR_QRB_ENTRIES + 1);

}  // extern "C"
