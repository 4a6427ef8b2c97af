// The board's pin tables and pad settings. The pin table and the GPIO pad table are
// constant; the logical-GPIO table (saved pad values) and the group table (invalidated
// entries) change at run time.
#include "drivers/plat_pmx.h"

#include "hal/hal.h"
#include "nkservices.h"
#include "soc/soc_log.h"

namespace {

// Holds the board's pin data as compile-time tables and adds a few functions that change pad bits,
// GPIO masks or group membership. Group and logical-GPIO entries refer to pins by index into the
// pin table, so a row's position is its identity, and static assertions stop the build when a
// table loses its order or length. The accessors hand out pointers to the tables themselves with
// their sizes, not copies. A change made through PMX_InvalidatePinGroups is therefore visible at
// once to whoever walks the group table.
enum : int {
    kLineVddIo = 312,
    kLineDrvType = 341,
};

// Marks a field that has no setting, as opposed to 0, which is a real value in the same columns.
constexpr INT32 kNone = PMX_FIELD_UNUSED;

// A pin row with the board's usual settings: drive strength 3, both edges, no pull when
// active; function 0 with no edge detection and no pull when inactive; GPIO function 0.
struct PinRow {
    // Wraps the plain configuration record so that exceptions can be chained onto a row. Each
    // setter copies the row, changes one field and returns the copy, which keeps the whole table a
    // constant expression. PIN(ND_RNB0, 0x0B4, 1).activePull(2).inactiveAF(1), for instance,
    // differs from the usual row in just those two fields.
    PXA_PMX_MFP_PIN_CFG c;
    constexpr PinRow activeDS(INT32 v) const { PinRow r = *this; r.c.activeDS = v; return r; }
    constexpr PinRow activeEdge(INT32 v) const { PinRow r = *this; r.c.activeEdge = v; return r; }
    constexpr PinRow activePull(INT32 v) const { PinRow r = *this; r.c.activePull = v; return r; }
    constexpr PinRow inactiveAF(INT32 v) const { PinRow r = *this; r.c.inactiveAF = v; return r; }
    constexpr PinRow inactivePull(INT32 v) const { PinRow r = *this; r.c.inactivePull = v; return r; }
    constexpr PinRow gpioAF(INT32 v) const { PinRow r = *this; r.c.gpioAF = v; return r; }
    // Lets a finished chain initialise an element of the plain record array without a cast.
    constexpr operator PXA_PMX_MFP_PIN_CFG() const { return c; }
};

// The initialisers are positional, so they must follow the member order of PXA_PMX_MFP_PIN_CFG. A
// reordering there could still compile here and put values in the wrong columns.
constexpr PinRow pin(DWORD row, DWORD pad, INT32 af, LPCWSTR name) {
    return PinRow{{af, 3, 3, kNone, 0, 0, kNone, kNone, pad, 0, row, name}};
}

// A row named after its pin: the printed name is the pin's own identifier.
#define PIN(id, pad, af) pin(QRB_PIN__##id, pad, af, u"QRB_PIN__" #id)

// One row per use of a pad, not per pad. Pad 0x1FC appears as PRI_TCK with function 0, UART2_RXD
// with function 2 and SDIOWL_D1 with function 7, and since a pad carries one function at a time,
// the last one activated wins. A new pin needs its identifier at the same position in the
// QRB_PIN__ numbering as its row has here.
constexpr PXA_PMX_MFP_PIN_CFG kPins[] = {
    PIN(PRI_TCK, 0x1FC, 0),
    PIN(PRI_TMS, 0x1F8, 0),
    PIN(PRI_TDO, 0x200, 0),
    PIN(PRI_TDI, 0x1F4, 0),
    PIN(PRI_TRST, 0x204, 0),
    PIN(UART2_RXD, 0x1FC, 2),
    PIN(UART2_RTS, 0x1F8, 2),
    PIN(UART2_TXD, 0x200, 2),
    PIN(UART2_CTS, 0x1F4, 2),
    PIN(SDIOWL_D1, 0x1FC, 7),
    PIN(SDIOWL_D2, 0x1F8, 7),
    PIN(SDIOWL_D0, 0x200, 7),
    PIN(SDIOWL_D3, 0x1F4, 7),
    PIN(SDIOWL_CMD, 0x204, 7),
    PIN(MMC4_CLK, 0x208, 7).gpioAF(6),
    PIN(MMC4_CMD, 0x148, 5),
    PIN(MMC4_DAT0, 0x144, 5),
    PIN(MMC4_DAT1, 0x140, 5),
    PIN(MMC4_DAT2, 0x13C, 5),
    PIN(MMC4_DAT3, 0x138, 5),
    PIN(PWR_SDA, 0x1F0, 0).gpioAF(6),
    PIN(PWR_SCL, 0x1EC, 0).gpioAF(6),
    PIN(I2C_DATA, 0x198, 1),
    PIN(I2C_CLK, 0x1A8, 1),
    PIN(ND_CS0, 0x08C, 1),
    PIN(NDWE_LUA_IOWR, 0x090, 0).gpioAF(5),
    PIN(SMC_CS0, 0x094, 3),
    PIN(NDALE_WE, 0x0A0, 0).gpioAF(5),
    PIN(NDCLE_OE, 0x0A4, 0).gpioAF(5),
    PIN(SMC_LUA, 0x0A8, 0).gpioAF(5),
    PIN(NDRE_LLA_IORD, 0x0AC, 0).gpioAF(5),
    PIN(SMC_LLA, 0x0B0, 0).gpioAF(5),
    PIN(ND_RNB0, 0x0B4, 1).activePull(2).inactiveAF(1),
    PIN(SMC_RDY, 0x0B8, 4).inactiveAF(4).gpioAF(5),
    PIN(DF_IO15, 0x04C, 0).gpioAF(5),
    PIN(DF_IO14, 0x050, 0).gpioAF(5),
    PIN(DF_IO13, 0x054, 0).gpioAF(5),
    PIN(DF_IO12, 0x058, 0).gpioAF(5),
    PIN(DF_IO11, 0x05C, 0).gpioAF(5),
    PIN(DF_IO10, 0x060, 0).gpioAF(5),
    PIN(DF_IO9, 0x064, 0).gpioAF(5),
    PIN(DF_IO8, 0x068, 0).gpioAF(5),
    PIN(DF_IO7, 0x06C, 0).gpioAF(5),
    PIN(DF_IO6, 0x070, 0).gpioAF(5),
    PIN(DF_IO5, 0x074, 0).gpioAF(5),
    PIN(DF_IO4, 0x078, 0).gpioAF(5),
    PIN(DF_IO3, 0x07C, 0).gpioAF(5),
    PIN(DF_IO2, 0x080, 0).gpioAF(5),
    PIN(DF_IO1, 0x084, 0).gpioAF(5),
    PIN(DF_IO0, 0x088, 0).gpioAF(5),
    PIN(SMC_BE1, 0x0D8, 2),
    PIN(SMC_BE2, 0x0DC, 2),
    PIN(CF_CE1, 0x098, 3).gpioAF(5),
    PIN(CF_CE2, 0x09C, 3),
    PIN(CF_WAIT, 0x0D4, 4),
    PIN(CF_RDY, 0x1C4, 0),
    PIN(MMC2_CMD, 0x0BC, 6).gpioAF(5),
    PIN(MMC2_CLK, 0x0C0, 6).gpioAF(5),
    PIN(MMC2_DAT0, 0x1DC, 4),
    PIN(MMC2_DAT1, 0x1E0, 4),
    PIN(MMC2_DAT2, 0x1E4, 4),
    PIN(MMC2_DAT3, 0x1E8, 4),
    PIN(MMC_DETECT, 0x040, 0).activePull(0).inactivePull(0),
    PIN(UART3_I_TXD, 0x0C4, 2).gpioAF(5),
    PIN(UART3_I_RXD, 0x0C8, 2).gpioAF(5),
    PIN(UART3_I_CTS, 0x0CC, 2).gpioAF(5),
    PIN(UART3_I_RTS, 0x0D0, 2).gpioAF(5),
    PIN(UART1_RXD, 0x1AC, 2),
    PIN(UART1_TXD, 0x1B0, 2),
    PIN(UART1_RTS, 0x1B4, 2),
    PIN(UART1_CTS, 0x1B8, 2),
    PIN(UART1_RI, 0x1BC, 1),
    PIN(UART1_DTR, 0x1C0, 1),
    PIN(UART1_DSR, 0x1A0, 2),
    PIN(UART1_DCD, 0x1A4, 2),
    PIN(AC97_SDATA_IN_0, 0x1C8, 6),
    PIN(AC97_BITCLK, 0x1CC, 6),
    PIN(AC97_IRQ, 0x1D0, 0).activePull(0).inactivePull(0),
    PIN(AC97_SDATA_OUT, 0x1D4, 6),
    PIN(AC97_SYNC, 0x1D8, 6),
    PIN(ETH_TX_CLK, 0x158, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_TX_EN, 0x15C, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_TX_D03, 0x160, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_TX_D02, 0x164, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_TX_D01, 0x168, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_TX_D00, 0x16C, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_CRS, 0x170, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_COL, 0x174, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_RX_CLK, 0x178, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_RX_ER, 0x17C, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_RX_D03, 0x180, 5).activeDS(2).activeEdge(kNone).activePull(2),
    PIN(ETH_RX_D02, 0x184, 5).activeDS(2).activeEdge(kNone).activePull(2),
    PIN(ETH_RX_D01, 0x188, 5).activeDS(2).activeEdge(kNone).activePull(2),
    PIN(ETH_RX_D00, 0x18C, 5).activeDS(2).activeEdge(kNone).activePull(2),
    PIN(ETH_MDC, 0x190, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_MDIO, 0x194, 5).activeDS(2).activeEdge(kNone),
    PIN(ETH_RX_DV, 0x19C, 5).activeDS(2).activeEdge(kNone),
    PIN(LCD_DD23, 0x14C, 1),
    PIN(LCD_DD22, 0x148, 1),
    PIN(LCD_DD21, 0x144, 1),
    PIN(LCD_DD20, 0x140, 1),
    PIN(LCD_DD19, 0x13C, 1),
    PIN(LCD_DD18, 0x138, 1),
    PIN(LCD_DD17, 0x134, 1),
    PIN(LCD_DD16, 0x130, 1),
    PIN(LCD_DD15, 0x12C, 1),
    PIN(LCD_DD14, 0x128, 1),
    PIN(LCD_DD13, 0x124, 1),
    PIN(LCD_DD12, 0x120, 1),
    PIN(LCD_DD11, 0x11C, 1),
    PIN(LCD_DD10, 0x118, 1),
    PIN(LCD_DD9, 0x114, 1),
    PIN(LCD_DD8, 0x110, 1),
    PIN(LCD_DD7, 0x10C, 1),
    PIN(LCD_DD6, 0x108, 1),
    PIN(LCD_DD5, 0x104, 1),
    PIN(LCD_DD4, 0x100, 1),
    PIN(LCD_DD3, 0x0FC, 1),
    PIN(LCD_DD2, 0x0F8, 1),
    PIN(LCD_DD1, 0x0F4, 1),
    PIN(LCD_DD0, 0x0F0, 1),
    PIN(LCD_FCLK_RD, 0x0E0, 1),
    PIN(LCD_LCLK_A0, 0x0E4, 1),
    PIN(LCD_PCLK_WR, 0x0E8, 1),
    PIN(LCD_DENA_BIAS, 0x0EC, 1),
    PIN(IPOD_PCLK, 0x048, 4),
    PIN(IPOD_MCLK, 0x044, 4),
    PIN(IPOD_HSYNC, 0x02C, 4),
    PIN(IPOD_VSYNC, 0x024, 4),
    PIN(IPOD_DAT0, 0x020, 4),
    PIN(IPOD_DAT1, 0x01C, 4),
    PIN(IPOD_DAT2, 0x014, 4),
    PIN(IPOD_DAT3, 0x010, 4),
    PIN(IPOD_DAT4, 0x00C, 4),
    PIN(IPOD_DAT5, 0x008, 4),
    PIN(IPOD_DAT6, 0x004, 4),
    PIN(IPOD_DAT7, 0x000, 4),
    PIN(MFP52, 0x03C, 0),
    PIN(MFP51, 0x038, 0),
    PIN(IRQ, 0x034, 0),
    PIN(MFP49, 0x030, 0),
    PIN(USB_DETECT, 0x028, 0),
    PIN(MFP43, 0x018, 0),
    PIN(ONE_WIRE, 0x150, 3),
    PIN(USBHPEN, 0x154, 0),
    PIN(IPOD_DAT1__MMC1_CLK, 0x01C, 1),
    PIN(MFP49__MMC1_CMD, 0x030, 1),
    PIN(IPOD_DAT3__MMC1_D0, 0x010, 1),
    PIN(IPOD_DAT4__MMC1_D1, 0x00C, 1),
    PIN(MFP52__MMC1_D2, 0x03C, 1),
    PIN(MFP51__MMC1_D3, 0x038, 1),
    PIN(DFIO14__MMC3_CLK, 0x050, 4).gpioAF(6),
    PIN(DFIO15__MMC3_CMD, 0x04C, 4),
    PIN(DFIO8__MMC3_D0, 0x068, 6),
    PIN(DFIO9__MMC3_D1, 0x064, 6),
    PIN(DFIO10__MMC3_D2, 0x060, 6),
    PIN(DFIO11__MMC3_D3, 0x05C, 6),
};
#undef PIN
// The array takes its length from its rows, while PMX_GetPinCount reports the identifier count.
// Without this check a forgotten row would send callers past the end of the table.
static_assert(sizeof(kPins) / sizeof(kPins[0]) == QRB_PIN__COUNT);

// The length check cannot see two rows that have changed places. This one compares each row's
// stored number, which comes from its identifier, with the position it actually has.
constexpr bool rowsNumberThemselves() {
    for (DWORD i = 0; i < QRB_PIN__COUNT; ++i)
        if (kPins[i].pinIndex != i) return false;
    return true;
}
// Code such as PMX_SetDrvType indexes the table directly by identifier and would change the wrong
// pad if this did not hold.
static_assert(rowsNumberThemselves());

// A flat list of (group, pin) pairs in which a pin may belong to several groups: LCD_DD0 is in all
// four LCD groups. Groups can also compete for pads under different pin names. The 24-bit LCD
// group needs pads 0x138-0x148 for DD18-DD22, which MMC4 uses for its command and data lines,
// whereas the 18-bit group stops at pad 0x134. In the same way MMC3 takes six of the eight
// DFIO_HIGH pads, and MMC1 takes three of the camera's.
constinit PXA_PMX_GROUP_ENTRY g_groups[] = {
    // PMX_GROUP_LCD_12BIT (16)
    {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_FCLK_RD}, {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_LCLK_A0},
    {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_PCLK_WR}, {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DENA_BIAS},
    {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD0}, {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD1},
    {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD2}, {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD3},
    {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD4}, {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD5},
    {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD6}, {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD7},
    {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD8}, {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD9},
    {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD10}, {PMX_GROUP_LCD_12BIT, QRB_PIN__LCD_DD11},
    // PMX_GROUP_LCD_16BIT (20)
    {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_FCLK_RD}, {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_LCLK_A0},
    {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_PCLK_WR}, {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DENA_BIAS},
    {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD0}, {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD1},
    {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD2}, {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD3},
    {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD4}, {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD5},
    {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD6}, {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD7},
    {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD8}, {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD9},
    {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD10}, {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD11},
    {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD12}, {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD13},
    {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD14}, {PMX_GROUP_LCD_16BIT, QRB_PIN__LCD_DD15},
    // PMX_GROUP_LCD_18BIT (22)
    {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_FCLK_RD}, {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_LCLK_A0},
    {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_PCLK_WR}, {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DENA_BIAS},
    {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD0}, {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD1},
    {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD2}, {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD3},
    {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD4}, {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD5},
    {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD6}, {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD7},
    {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD8}, {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD9},
    {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD10}, {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD11},
    {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD12}, {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD13},
    {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD14}, {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD15},
    {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD16}, {PMX_GROUP_LCD_18BIT, QRB_PIN__LCD_DD17},
    // PMX_GROUP_LCD_24BIT (28)
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_FCLK_RD}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_LCLK_A0},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_PCLK_WR}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DENA_BIAS},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD0}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD1},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD2}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD3},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD4}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD5},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD6}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD7},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD8}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD9},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD10}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD11},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD12}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD13},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD14}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD15},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD16}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD17},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD18}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD19},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD20}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD21},
    {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD22}, {PMX_GROUP_LCD_24BIT, QRB_PIN__LCD_DD23},
    // PMX_GROUP_DFIO_HIGH (8)
    {PMX_GROUP_DFIO_HIGH, QRB_PIN__DF_IO15}, {PMX_GROUP_DFIO_HIGH, QRB_PIN__DF_IO14},
    {PMX_GROUP_DFIO_HIGH, QRB_PIN__DF_IO13}, {PMX_GROUP_DFIO_HIGH, QRB_PIN__DF_IO12},
    {PMX_GROUP_DFIO_HIGH, QRB_PIN__DF_IO11}, {PMX_GROUP_DFIO_HIGH, QRB_PIN__DF_IO10},
    {PMX_GROUP_DFIO_HIGH, QRB_PIN__DF_IO9}, {PMX_GROUP_DFIO_HIGH, QRB_PIN__DF_IO8},
    // PMX_GROUP_NAND (10)
    {PMX_GROUP_NAND, QRB_PIN__DF_IO7}, {PMX_GROUP_NAND, QRB_PIN__DF_IO6}, {PMX_GROUP_NAND, QRB_PIN__DF_IO5},
    {PMX_GROUP_NAND, QRB_PIN__DF_IO4}, {PMX_GROUP_NAND, QRB_PIN__DF_IO3}, {PMX_GROUP_NAND, QRB_PIN__DF_IO2},
    {PMX_GROUP_NAND, QRB_PIN__DF_IO1}, {PMX_GROUP_NAND, QRB_PIN__DF_IO0}, {PMX_GROUP_NAND, QRB_PIN__ND_CS0},
    {PMX_GROUP_NAND, QRB_PIN__ND_RNB0},
    // PMX_GROUP_SMC (6)
    {PMX_GROUP_SMC, QRB_PIN__SMC_CS0}, {PMX_GROUP_SMC, QRB_PIN__SMC_BE1}, {PMX_GROUP_SMC, QRB_PIN__SMC_BE2},
    {PMX_GROUP_SMC, QRB_PIN__SMC_RDY}, {PMX_GROUP_SMC, QRB_PIN__NDCLE_OE}, {PMX_GROUP_SMC, QRB_PIN__NDALE_WE},
    // PMX_GROUP_MMC4 (6)
    {PMX_GROUP_MMC4, QRB_PIN__MMC4_CLK}, {PMX_GROUP_MMC4, QRB_PIN__MMC4_CMD}, {PMX_GROUP_MMC4, QRB_PIN__MMC4_DAT0},
    {PMX_GROUP_MMC4, QRB_PIN__MMC4_DAT1}, {PMX_GROUP_MMC4, QRB_PIN__MMC4_DAT2},
    {PMX_GROUP_MMC4, QRB_PIN__MMC4_DAT3},
    // PMX_GROUP_AC97 (5)
    {PMX_GROUP_AC97, QRB_PIN__AC97_SDATA_IN_0}, {PMX_GROUP_AC97, QRB_PIN__AC97_BITCLK},
    {PMX_GROUP_AC97, QRB_PIN__AC97_IRQ}, {PMX_GROUP_AC97, QRB_PIN__AC97_SDATA_OUT},
    {PMX_GROUP_AC97, QRB_PIN__AC97_SYNC},
    // PMX_GROUP_MMC2 (7)
    {PMX_GROUP_MMC2, QRB_PIN__MMC2_DAT3}, {PMX_GROUP_MMC2, QRB_PIN__MMC2_DAT2},
    {PMX_GROUP_MMC2, QRB_PIN__MMC2_DAT1}, {PMX_GROUP_MMC2, QRB_PIN__MMC2_DAT0}, {PMX_GROUP_MMC2, QRB_PIN__MMC2_CMD},
    {PMX_GROUP_MMC2, QRB_PIN__MMC2_CLK}, {PMX_GROUP_MMC2, QRB_PIN__MMC_DETECT},
    // PMX_GROUP_MMC1 (6)
    {PMX_GROUP_MMC1, QRB_PIN__IPOD_DAT1__MMC1_CLK}, {PMX_GROUP_MMC1, QRB_PIN__MFP49__MMC1_CMD},
    {PMX_GROUP_MMC1, QRB_PIN__IPOD_DAT3__MMC1_D0}, {PMX_GROUP_MMC1, QRB_PIN__IPOD_DAT4__MMC1_D1},
    {PMX_GROUP_MMC1, QRB_PIN__MFP52__MMC1_D2}, {PMX_GROUP_MMC1, QRB_PIN__MFP51__MMC1_D3},
    // PMX_GROUP_MMC3 (6)
    {PMX_GROUP_MMC3, QRB_PIN__DFIO14__MMC3_CLK}, {PMX_GROUP_MMC3, QRB_PIN__DFIO15__MMC3_CMD},
    {PMX_GROUP_MMC3, QRB_PIN__DFIO8__MMC3_D0}, {PMX_GROUP_MMC3, QRB_PIN__DFIO9__MMC3_D1},
    {PMX_GROUP_MMC3, QRB_PIN__DFIO10__MMC3_D2}, {PMX_GROUP_MMC3, QRB_PIN__DFIO11__MMC3_D3},
    // PMX_GROUP_UART1 (2)
    {PMX_GROUP_UART1, QRB_PIN__UART1_TXD}, {PMX_GROUP_UART1, QRB_PIN__UART1_RXD},
    // PMX_GROUP_UART1_RTS (1)
    {PMX_GROUP_UART1_RTS, QRB_PIN__UART1_RTS},
    // PMX_GROUP_UART1_CTS (1)
    {PMX_GROUP_UART1_CTS, QRB_PIN__UART1_CTS},
    // PMX_GROUP_UART1_RI (1)
    {PMX_GROUP_UART1_RI, QRB_PIN__UART1_RI},
    // PMX_GROUP_UART1_DTR (1)
    {PMX_GROUP_UART1_DTR, QRB_PIN__UART1_DTR},
    // PMX_GROUP_UART1_DSR (1)
    {PMX_GROUP_UART1_DSR, QRB_PIN__UART1_DSR},
    // PMX_GROUP_UART1_DCD (1)
    {PMX_GROUP_UART1_DCD, QRB_PIN__UART1_DCD},
    // PMX_GROUP_UART2_CTS (1)
    {PMX_GROUP_UART2_CTS, QRB_PIN__UART2_CTS},
    // PMX_GROUP_UART2_RTS (1)
    {PMX_GROUP_UART2_RTS, QRB_PIN__UART2_RTS},
    // PMX_GROUP_UART2 (2)
    {PMX_GROUP_UART2, QRB_PIN__UART2_RXD}, {PMX_GROUP_UART2, QRB_PIN__UART2_TXD},
    // PMX_GROUP_UART3 (2)
    {PMX_GROUP_UART3, QRB_PIN__UART3_I_RXD}, {PMX_GROUP_UART3, QRB_PIN__UART3_I_TXD},
    // PMX_GROUP_UART3_CTS (1)
    {PMX_GROUP_UART3_CTS, QRB_PIN__UART3_I_CTS},
    // PMX_GROUP_UART3_RTS (1)
    {PMX_GROUP_UART3_RTS, QRB_PIN__UART3_I_RTS},
    // PMX_GROUP_CAMERA (12)
    {PMX_GROUP_CAMERA, QRB_PIN__IPOD_DAT7}, {PMX_GROUP_CAMERA, QRB_PIN__IPOD_DAT6},
    {PMX_GROUP_CAMERA, QRB_PIN__IPOD_DAT5}, {PMX_GROUP_CAMERA, QRB_PIN__IPOD_DAT4},
    {PMX_GROUP_CAMERA, QRB_PIN__IPOD_DAT3}, {PMX_GROUP_CAMERA, QRB_PIN__IPOD_DAT2},
    {PMX_GROUP_CAMERA, QRB_PIN__IPOD_DAT1}, {PMX_GROUP_CAMERA, QRB_PIN__IPOD_DAT0},
    {PMX_GROUP_CAMERA, QRB_PIN__IPOD_HSYNC}, {PMX_GROUP_CAMERA, QRB_PIN__IPOD_VSYNC},
    {PMX_GROUP_CAMERA, QRB_PIN__IPOD_MCLK}, {PMX_GROUP_CAMERA, QRB_PIN__IPOD_PCLK},
    // PMX_GROUP_ETHERNET (17)
    {PMX_GROUP_ETHERNET, QRB_PIN__ETH_TX_CLK}, {PMX_GROUP_ETHERNET, QRB_PIN__ETH_TX_EN},
    {PMX_GROUP_ETHERNET, QRB_PIN__ETH_TX_D03}, {PMX_GROUP_ETHERNET, QRB_PIN__ETH_TX_D02},
    {PMX_GROUP_ETHERNET, QRB_PIN__ETH_TX_D01}, {PMX_GROUP_ETHERNET, QRB_PIN__ETH_TX_D00},
    {PMX_GROUP_ETHERNET, QRB_PIN__ETH_CRS}, {PMX_GROUP_ETHERNET, QRB_PIN__ETH_COL},
    {PMX_GROUP_ETHERNET, QRB_PIN__ETH_RX_CLK}, {PMX_GROUP_ETHERNET, QRB_PIN__ETH_RX_ER},
    {PMX_GROUP_ETHERNET, QRB_PIN__ETH_RX_D03}, {PMX_GROUP_ETHERNET, QRB_PIN__ETH_RX_D02},
    {PMX_GROUP_ETHERNET, QRB_PIN__ETH_RX_D01}, {PMX_GROUP_ETHERNET, QRB_PIN__ETH_RX_D00},
    {PMX_GROUP_ETHERNET, QRB_PIN__ETH_MDC}, {PMX_GROUP_ETHERNET, QRB_PIN__ETH_MDIO},
    {PMX_GROUP_ETHERNET, QRB_PIN__ETH_RX_DV},
    // PMX_GROUP_I2C (2)
    {PMX_GROUP_I2C, QRB_PIN__I2C_CLK}, {PMX_GROUP_I2C, QRB_PIN__I2C_DATA},
    // PMX_GROUP_PWR_I2C (2)
    {PMX_GROUP_PWR_I2C, QRB_PIN__PWR_SCL}, {PMX_GROUP_PWR_I2C, QRB_PIN__PWR_SDA},
    // PMX_GROUP_USBHPEN (1)
    {PMX_GROUP_USBHPEN, QRB_PIN__USBHPEN},
};
// PMX_GetGroupCount returns the constant, so adding or removing a pair means changing
// PMX_GROUP_ENTRY_COUNT as well.
static_assert(sizeof(g_groups) / sizeof(g_groups[0]) == PMX_GROUP_ENTRY_COUNT);

// The second column is the SoC GPIO number and must belong to the same pad as the pin named later
// in the row; no assertion checks that. For AC97_IRQ, GPIO 116 gives 0xE0 + 4 x 60 = 0x1D0, which
// is the pad in its pin row. The others agree too: 53 gives 0x40, 47 gives 0x28 and 50 gives 0x34.
constinit PXA_PMX_GPIO_PIN_CFG g_gpios[] = {
    {PXA_GPIO_IDX_AC97_IRQ, 116, u"PXA_GPIO_IDX_AC97_IRQ", 0, 0, 0, 0, 1, QRB_PIN__AC97_IRQ, 0, 0},
    {PXA_GPIO_IDX_MMC_DETECT, 53, u"PXA_GPIO_IDX_MMC_DETECT", 0, 0, 0, 0, 3, QRB_PIN__MMC_DETECT, 0, kNone},
    {PXA_GPIO_IDX_USB_DETECT, 47, u"PXA_GPIO_IDX_USB_DETECT", 0, 0, 0, 0, 3, QRB_PIN__USB_DETECT, 0, kNone},
    {PXA_GPIO_IDX_IRQ, 50, u"PXA_GPIO_IDX_IRQ", 0, 0, 0, 0, 3, QRB_PIN__IRQ, 0, kNone},
};
// Keeps the row count equal to the constant that PMX_GetGpioCount hands to callers.
static_assert(sizeof(g_gpios) / sizeof(g_gpios[0]) == PMX_GPIO_LOGIC_COUNT);

// The argument is one of the kLine constants and not __LINE__, so the logged number stays the same
// when code in this file moves.
void error(int line) { PXA_LogErrorAt(PMX_SRC_PLAT, line); }

// The bit goes into exactly one of the two masks, clear or set, and the other is 0. The remaining
// bits of the pad are thus not named in either mask.
void setPadBit(DWORD pad, DWORD bit, bool on) { PXA_MfpModCfgB(pad, on ? 0 : bit, on ? bit : 0); }

}  // namespace

extern "C" {

// GPIO n: pad 0x4C + 4n for 0-36, 4(n - 37) for 37-55, 0xE0 + 4(n - 56) for 56-122.
constexpr GPIO_PAD_ENTRY g_GpioPadTable[PMX_GPIO_PAD_COUNT] = {
    {0x04C, 5}, {0x050, 5}, {0x054, 5}, {0x058, 5}, {0x05C, 5}, {0x060, 5},  // GPIO 0-5
    {0x064, 5}, {0x068, 5}, {0x06C, 5}, {0x070, 5}, {0x074, 5}, {0x078, 5},  // GPIO 6-11
    {0x07C, 5}, {0x080, 5}, {0x084, 5}, {0x088, 5}, {0x08C, 0}, {0x090, 5},  // GPIO 12-17
    {0x094, 0}, {0x098, 5}, {0x09C, 0}, {0x0A0, 5}, {0x0A4, 5}, {0x0A8, 5},  // GPIO 18-23
    {0x0AC, 5}, {0x0B0, 5}, {0x0B4, 0}, {0x0B8, 5}, {0x0BC, 5}, {0x0C0, 5},  // GPIO 24-29
    {0x0C4, 5}, {0x0C8, 5}, {0x0CC, 5}, {0x0D0, 5}, {0x0D4, 0}, {0x0D8, 0},  // GPIO 30-35
    {0x0DC, 0}, {0x000, 0}, {0x004, 0}, {0x008, 0}, {0x00C, 0}, {0x010, 0},  // GPIO 36-41
    {0x014, 0}, {0x018, 0}, {0x01C, 0}, {0x020, 0}, {0x024, 0}, {0x028, 0},  // GPIO 42-47
    {0x02C, 0}, {0x030, 0}, {0x034, 0}, {0x038, 0}, {0x03C, 0}, {0x040, 0},  // GPIO 48-53
    {0x044, 0}, {0x048, 0}, {0x0E0, 0}, {0x0E4, 0}, {0x0E8, 0}, {0x0EC, 0},  // GPIO 54-59
    {0x0F0, 0}, {0x0F4, 0}, {0x0F8, 0}, {0x0FC, 0}, {0x100, 0}, {0x104, 0},  // GPIO 60-65
    {0x108, 0}, {0x10C, 0}, {0x110, 0}, {0x114, 0}, {0x118, 0}, {0x11C, 0},  // GPIO 66-71
    {0x120, 0}, {0x124, 0}, {0x128, 0}, {0x12C, 0}, {0x130, 0}, {0x134, 0},  // GPIO 72-77
    {0x138, 0}, {0x13C, 0}, {0x140, 0}, {0x144, 0}, {0x148, 0}, {0x14C, 0},  // GPIO 78-83
    {0x150, 0}, {0x154, 0}, {0x158, 0}, {0x15C, 0}, {0x160, 0}, {0x164, 0},  // GPIO 84-89
    {0x168, 0}, {0x16C, 0}, {0x170, 0}, {0x174, 0}, {0x178, 0}, {0x17C, 0},  // GPIO 90-95
    {0x180, 0}, {0x184, 0}, {0x188, 0}, {0x18C, 0}, {0x190, 0}, {0x194, 0},  // GPIO 96-101
    {0x198, 0}, {0x19C, 0}, {0x1A0, 0}, {0x1A4, 0}, {0x1A8, 0}, {0x1AC, 0},  // GPIO 102-107
    {0x1B0, 0}, {0x1B4, 0}, {0x1B8, 0}, {0x1BC, 0}, {0x1C0, 0}, {0x1C4, 0},  // GPIO 108-113
    {0x1C8, 0}, {0x1CC, 0}, {0x1D0, 0}, {0x1D4, 0}, {0x1D8, 0}, {0x1DC, 0},  // GPIO 114-119
    {0x1E0, 0}, {0x1E4, 0}, {0x1E8, 0},  // GPIO 120-122
};

}  // extern "C"

namespace {
// Recomputes every entry of the hand-written table from the numbering rule, so a mistyped offset
// or function stops the build instead of switching some other pad at run time.
constexpr bool padTableFollowsTheRule() {
    for (DWORD n = 0; n < PMX_GPIO_PAD_COUNT; ++n) {
        // The three ranges meet at GPIO 36 (0x4C + 144 = 0xDC), GPIO 37 (0), GPIO 55 (0x48) and
        // GPIO 56 (0xE0); the last one, GPIO 122, lies at 0x1E8.
        const DWORD pad = n <= 36 ? 0x4C + 4 * n : n <= 55 ? 4 * (n - 37) : 0xE0 + 4 * (n - 56);
        // Among GPIOs 0-33 the exceptions are 16, 18, 20 and 26, whose GPIO function is 0. They
        // are the pads of ND_CS0, SMC_CS0, CF_CE2 and ND_RNB0, whose pin rows also keep GPIO
        // function 0. From 34 upwards it is 0 throughout.
        const bool af5 = n <= 15 || n == 17 || n == 19 || (n >= 21 && n <= 25) || (n >= 27 && n <= 33);
        if (g_GpioPadTable[n].padOffset != pad || g_GpioPadTable[n].gpioAF != (af5 ? 5u : 0u)) return false;
    }
    return true;
}
// A failure here does not tell which entry is wrong, since the function stops at the first
// mismatch and returns only false.
static_assert(padTableFollowsTheRule());
}  // namespace

extern "C" {

// Gives write access to the live table; whatever a caller stores in a row stays there for the next
// one.
PXA_PMX_GPIO_PIN_CFG* PMX_GetGpioTable() { return g_gpios; }
DWORD PMX_GetGpioCount() { return PMX_GPIO_LOGIC_COUNT; }
// Read-only, unlike the other two tables: the pin rows are constants.
const PXA_PMX_MFP_PIN_CFG* PMX_GetPinTable() { return kPins; }
DWORD PMX_GetPinCount() { return QRB_PIN__COUNT; }
// The pointer leads to the table that PMX_InvalidatePinGroups edits, so a walker has to expect
// entries whose group is 0xFFFFFFFF.
PXA_PMX_GROUP_ENTRY* PMX_GetGroupTable() { return g_groups; }
// Invalidated entries are still counted, because they keep their place in the table.
DWORD PMX_GetGroupCount() { return PMX_GROUP_ENTRY_COUNT; }

// I/O-voltage selects in the drive-strength bits of the first LCD data pads.
void PMX_SetVddIo(DWORD id, BOOL on) {
    struct VddIo {
        DWORD pad, bit;
    };
    // The position is the id. Ids 0 and 1 are bits 10 and 11 of pad 0xF0 (LCD_DD0), ids 2 and 3
    // the same bits of 0xF4 (LCD_DD1), but id 4 is bit 11 of 0xF8 (LCD_DD2), so the bit cannot be
    // worked out from the id alone.
    constexpr VddIo kVddIo[] = {{0xF0, 1u << 10}, {0xF0, 1u << 11}, {0xF4, 1u << 10}, {0xF4, 1u << 11}, {0xF8, 1u << 11}};
    // The id is unsigned, so a negative number from a caller arrives as a huge one and is refused
    // here too. A refused id is logged and changes no pad.
    if (id >= sizeof(kVddIo) / sizeof(kVddIo[0])) {
        error(kLineVddIo);
        NKDbgPrintfW(u"[PMX] invalid pin VDD_IO (%d)\r\n", id);
        return;
    }
    // A BOOL may hold any non-zero value for true; the comparison reduces it to a plain bool.
    setPadBit(kVddIo[id].pad, kVddIo[id].bit, on != FALSE);
}

// LCD drive type in the drive-strength bits of the LCD control pads.
void PMX_SetDrvType(DWORD type) {
    // Only two bits of the type are used below. A larger value is logged and refused rather than
    // cut down to a valid type.
    if (type > 3) {
        error(kLineDrvType);
        NKDbgPrintfW(u"[PMX] drv type %d not supported\r\n", type);
        return;
    }
    // Bit 1 of the type controls bit 10 of two pads, and bit 0 controls bit 11 of two others. Type
    // 2 sets bit 10 in 0xE4 and 0xEC and clears bit 11 in 0xE0 and 0xE8.
    const bool high = (type & 2) != 0;
    const bool low = (type & 1) != 0;
    // All four bits are written on every call, whether set or cleared, so nothing of a previously
    // chosen type remains. The pads change one after another, so a mixture of the old and new type
    // exists for a moment.
    setPadBit(kPins[QRB_PIN__LCD_LCLK_A0].mfpOffset, 1u << 10, high);
    setPadBit(kPins[QRB_PIN__LCD_DENA_BIAS].mfpOffset, 1u << 10, high);
    setPadBit(kPins[QRB_PIN__LCD_FCLK_RD].mfpOffset, 1u << 11, low);
    setPadBit(kPins[QRB_PIN__LCD_PCLK_WR].mfpOffset, 1u << 11, low);
}

// Every GPIO's edge detection reaches the application processor.
void PMX_SetGpioApMaskAll() {
    const DWORD base = PXA_GpioGetBase();
    // The register lookup is given a pin number, so each bank is named by its first pin: 0, 32, 64
    // and 96. Whole words are written without reading them first, which replaces any narrower mask
    // set earlier.
    for (DWORD bank = 0; bank < 4; ++bank) hal::write32(base + PXA_GpioBankReg(PXA_GPIO_APMASK, bank * 32), 0xFFFFFFFF);
}

// Takes a pin out of every group by overwriting the group id, without removing the entries, so the
// table's size and the position of other entries do not change. Nothing in this file restores the
// old ids. The return value is the size of the table, not the number of entries changed, and is
// the same when the pin was in no group.
DWORD PMX_InvalidatePinGroups(PXA_PMX_MFP_PIN_IDX pinIndex) {
    // The loop runs to the end because a pin can occur more than once: LCD_DD0 matches four
    // entries. Only the given index matches; another pin name on the same pad, such as
    // IPOD_DAT1__MMC1_CLK beside IPOD_DAT1, keeps its groups.
    for (auto& e : g_groups)
        if (e.pinIndex == pinIndex) e.groupId = 0xFFFFFFFF;
    return PMX_GROUP_ENTRY_COUNT;
}

}  // extern "C"
