// The QRB vocabulary: the board settings the boot loader and the kernel share (exported
// to the registry under System\QRB\Boot, carried by the settings script) and, in their
// places between them, the board's command words.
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
}  // namespace

extern "C" {

// The board's default MAC address (a build setting), two hexadecimal digits per byte.
constinit char g_MacText[20] = "00-02-B3-C3-5F-11";
constinit char g_ProductText[32] = "unknown";
constinit char g_SerialNoText[32] = "unknown";
constinit char g_CpldVersionText[32] = "unknown";
constinit char g_ManufactureText[32] = "unknown";

// The code words (cl, cw, cb, dumpl, dumpw, dump, ramtest, monitor, sleep, menu, eboot,
// fb, ereg, epsm, eflashb0 after EPSM; mac after them; ddr, info, sja1000, epinfo,
// storepinfo after _MAC) join the table in those places with the board command words.
constinit ForthEntry g_ForthQrbTable[] = {
    ForthVar(kBootMmc, 1),
    ForthVar(kBootMmc2, 1),
    ForthVar(kEreg, 0),
    ForthVar(kEpsm, 0),
    ForthTextConst(kMac, g_MacText),
    ForthTextConst(kProduct, g_ProductText),
    ForthTextConst(kSerialNo, g_SerialNoText),
    ForthTextConst(kCpldVersion, g_CpldVersionText),
    ForthTextConst(kManufacture, g_ManufactureText),
    ForthConst(kPcb, 0x06010100),
    ForthConst(kMaxFreq, 1066),
    ForthEnd(),
};

}  // extern "C"
