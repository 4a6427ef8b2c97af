// The QRB vocabulary's command words: memory inspection and patching, the RAM, CAN-controller
// and DDR-setting tests, board and product information, the MAC address set-up, the hand-off
// to the boot loader and the flags that ask for a clean registry or a partition format.
//
// Words taking arguments fetch them through ARGS (the first token after the word replaces the
// first default); all print through .s on stdout.
#pragma once
#include <cstddef>

#include "monitor/forth.h"

// Positions in the QRB table.
enum MonitorQrbIndex : DWORD {
    MONITOR_QRB_BOOT_MMC = 0,
    MONITOR_QRB_BOOT_MMC2 = 1,
    MONITOR_QRB_EREG = 2,
    MONITOR_QRB_EPSM = 3,
    MONITOR_QRB_MAC_TEXT = 20,
    MONITOR_QRB_PRODUCT = 26,
    MONITOR_QRB_SERIAL_NO = 27,
    MONITOR_QRB_CPLD_VERSION = 28,
    MONITOR_QRB_MANUFACTURE = 29,
    MONITOR_QRB_PCB = 30,
    MONITOR_QRB_MAX_FREQ = 31,
    MONITOR_QRB_ENTRIES = 32,
};
inline DWORD& MonitorQrbValue(MonitorQrbIndex i) { return g_ForthQrbTable[i].value.u; }

// The product information the boot loader keeps in the BSP_ARGS page from +0x800 (the area
// of the settings script). A text is NUL-padded and not terminated when it holds 32
// characters; a field whose first byte is 0x00 or 0xFF counts as empty.
struct ProductInfoBlock {
    char product[32];
    char serialNo[32];
    char cpldVersion[32];
    char manufacture[32];
    BYTE pcb[4];
    BYTE maxFreq[4];
};
static_assert(sizeof(ProductInfoBlock) == 0x88);
static_assert(offsetof(ProductInfoBlock, serialNo) == 0x20);
static_assert(offsetof(ProductInfoBlock, manufacture) == 0x60);
static_assert(offsetof(ProductInfoBlock, pcb) == 0x80);
static_assert(offsetof(ProductInfoBlock, maxFreq) == 0x84);
inline constexpr DWORD MONITOR_PRODUCT_INFO_OFFSET = 0x800;

// TIM package ids (first character in bits 31-24).
inline constexpr DWORD TIM_ID_MAC = ForthCell("_MAC");
inline constexpr DWORD TIM_ID_PNO = ForthCell("_PNO");
inline constexpr DWORD TIM_ID_SNO = ForthCell("_SNO");
inline constexpr DWORD TIM_ID_CNO = ForthCell("_CNO");
inline constexpr DWORD TIM_ID_TIME = ForthCell("TIME");
inline constexpr DWORD TIM_ID_PCB = ForthCell("_PCB");
inline constexpr DWORD TIM_ID_MFRQ = ForthCell("MFRQ");
inline constexpr DWORD TIM_ID_DDRC = ForthCell("DDRC");
static_assert(TIM_ID_MAC == 0x5F4D4143);

extern "C" {
// Hand-off to the boot loader: read by the loader after the interpreter has stopped.
extern DWORD g_EbootFlag;
extern DWORD g_HandOffAddress;

// Clears the 32-byte field, then copies the text's characters up to its NUL or 32.
void CopyInfoText(char* field, const char* text);
// The product information from the BSP_ARGS page and the loader's TIM into the QRB buffers
// and constants (the boot loader's start calls it; nothing in this image does).
void LoadProductInfo(ForthContext* ctx);

void ForthClWord(ForthContext* ctx, ForthEntry* entry);
void ForthCwWord(ForthContext* ctx, ForthEntry* entry);
void ForthCbWord(ForthContext* ctx, ForthEntry* entry);
void ForthDumplWord(ForthContext* ctx, ForthEntry* entry);
void ForthDumpwWord(ForthContext* ctx, ForthEntry* entry);
void ForthDumpWord(ForthContext* ctx, ForthEntry* entry);
void ForthRamtestWord(ForthContext* ctx, ForthEntry* entry);
void ForthMonitorWord(ForthContext* ctx, ForthEntry* entry);
void ForthSleepWord(ForthContext* ctx, ForthEntry* entry);
void ForthMenuWord(ForthContext* ctx, ForthEntry* entry);
void ForthEbootWord(ForthContext* ctx, ForthEntry* entry);
void ForthFbWord(ForthContext* ctx, ForthEntry* entry);
void ForthEregWord(ForthContext* ctx, ForthEntry* entry);
void ForthEpsmWord(ForthContext* ctx, ForthEntry* entry);
void ForthEflashb0Word(ForthContext* ctx, ForthEntry* entry);
void ForthMacWord(ForthContext* ctx, ForthEntry* entry);
void ForthDdrWord(ForthContext* ctx, ForthEntry* entry);
void ForthInfoWord(ForthContext* ctx, ForthEntry* entry);
void ForthSja1000Word(ForthContext* ctx, ForthEntry* entry);
void ForthEpinfoWord(ForthContext* ctx, ForthEntry* entry);
void ForthStorepinfoWord(ForthContext* ctx, ForthEntry* entry);
}
