// SYSINTR mapping: the static table, requests, translations and releases, the kernel's
// enable/disable/done/mask entries and the IOCTL handlers, called directly.
#include "intr_fixture.h"

#include "soc/pmx.h"

namespace {

using SysIntr = itest::Booted;

DWORD freeRow() {
    for (DWORD s = 0; s < SYSINTR_COUNT; ++s)
        if (g_oalSysIntrTable[s].irq == OAL_IRQ_FREE) return s;
    return 0;
}

TEST(InterruptInit, MasksFiqAndLeavesOnlyTheGpioSourceAndTheTickOn) {
    qtest::bootDefault();
    const char* order[] = {"+OALInterruptInit", "[AssignGpioMapping] Assign Gpio[116] with interrupt[ 0x00000012]",
                           "-OALInterruptInit"};
    int last = -1;
    for (const char* line : order) {
        EXPECT_GT(qtest::logIndex(line), last) << line;
        last = qtest::logIndex(line);
    }
    auto& icu = *sim::board().find<sim::Icu>();
    EXPECT_EQ(icu.apGlobalMask(), 0x1u);  // IRQ on, FIQ masked
    for (unsigned n = 0; n < 64; ++n)
        EXPECT_EQ(icu.conf(n), n == 49 ? 0x5Au : n == 13 ? 0x51u : 0u) << n;
    EXPECT_EQ(GPIO_INTR_MAP[116], 0x4812u);
    for (unsigned bank = 0; bank < 4; ++bank) EXPECT_EQ(sim::board().find<sim::Gpio>()->apMask(bank), 0xFFFFFFFFu);
    EXPECT_EQ(sim::board().deviceAt(0xD4015000)->peek(0x08) & 0x7, 0x3u);  // GPIO clocks on, out of reset
    EXPECT_EQ(g_oalIcuBase, 0xBFF82000u);
    EXPECT_EQ(g_oalDmaBase, 0xBFD00000u);
    EXPECT_EQ(g_oalSdBase[2], 0xBFF7E000u);
}

TEST_F(SysIntr, StaticRowsTranslateBothWays) {
    struct Row {
        DWORD sysintr, irq;
    };
    for (Row r : {Row{0, OAL_IRQ_RESERVED}, {1, 13}, {10, OAL_IRQ_RESERVED}, {13, 6}, {17, 22}, {18, 0x01000074},
                  {19, 0x03000000}, {20, 0x2F}, {21, OAL_IRQ_FREE}, {71, OAL_IRQ_FREE}, {72, OAL_IRQ_RESERVED},
                  {0xFFFFFFFF, OAL_IRQ_RESERVED}})
        EXPECT_EQ(OEMTranslateSysIntr(r.sysintr), r.irq) << r.sysintr;
    EXPECT_TRUE(kern::logHas("OEMTranslateSysIntr( 72) failed"));
    EXPECT_TRUE(kern::logHas("OEMTranslateSysIntr( 17) -> 0x00000016"));
    struct Irq {
        DWORD irq, sysintr;
    };
    for (Irq i : {Irq{22, 17}, {13, 1}, {6, 13}, {0x01000074, 18}, {0x01003874, 18}, {0x2F, 20}, {0x03000000, 19},
                  {27, 0}, {OAL_IRQ_FREE, 0}, {OAL_IRQ_RESERVED, 0}})
        EXPECT_EQ(OEMTranslateIrq(i.irq), i.sysintr) << std::hex << i.irq;
    EXPECT_TRUE(kern::logHas("OEMTranslateIrq( 0xffffffff) failed"));
    EXPECT_EQ(g_oalSrcToSysIntr[22], 17u);
    EXPECT_EQ(g_oalSrcToSysIntr[6], 13u);
    EXPECT_EQ(g_oalSrcToSysIntr[13], 1u);  // tied by the tick's start
}

TEST_F(SysIntr, GpioRequestMapsThePinAndReusesItsRow) {
    const DWORD gpioBase = 0xBFD19000;
    hal::write32(gpioBase + 0x54, 1u << 20);  // GPIO 20 an output before the request
    board().find<sim::Mfp>()->poke(0x9C, 0xC3);  // pad of GPIO 20 with function 3
    ASSERT_TRUE(gpio().isOutput(20));

    const DWORD s = OEMRequestSysIntr(0x01000014, 0);
    EXPECT_EQ(s, 21u);  // the first free row of a fresh system
    EXPECT_EQ(GPIO_INTR_MAP[20], 0x3800u | s);
    EXPECT_EQ(g_oalSysIntrTable[s].irq, 0x01000014u);
    EXPECT_EQ(g_oalSysIntrTable[s].pfnEnable, EnableInt_GPIO);
    EXPECT_FALSE(gpio().isOutput(20));  // made an input
    EXPECT_EQ(board().find<sim::Mfp>()->pad(0x9C), 0xC0u);  // function 0 selects GPIO 20
    EXPECT_TRUE(kern::logHas("-----------------[OEMRequestSysIntr] GPIO[ 20] use defualt interrupt mapping 0x3815"));
    EXPECT_TRUE(kern::logHas("OEMRequestSysIntr( 0x01000014) --> 21"));

    EXPECT_EQ(OEMRequestSysIntr(0x01000014, 0), s);
    EXPECT_EQ(OEMRequestSysIntr(0x01000114, 0), s);  // other options: the same row, new mapping
    EXPECT_EQ(GPIO_INTR_MAP[20], 0x1800u | s);
    EXPECT_TRUE(kern::logHas("-----------------[OEMRequestSysIntr] GPIO[ 20] use new mapping 0x1815"));
}

TEST_F(SysIntr, GpioOptionsBecomeMappingBits) {
    struct Opt {
        DWORD option, mapBit;
    };
    const DWORD s = OEMRequestSysIntr(0x01000028, 0);
    for (Opt o : {Opt{0x100, 0x1000}, {0x200, 0x2000}, {0x400, 0x4000}, {0x800, 0x8000}, {0x1000, 0x100000},
                  {0x2000, 0x200000}, {0x300, 0x3000}}) {
        EXPECT_EQ(OEMRequestSysIntr(0x01000028 | o.option, 0), s) << o.option;
        EXPECT_EQ(GPIO_INTR_MAP[40], 0x800u | s | o.mapBit) << o.option;
    }
    // Bits 7..0 name the GPIO: 128 and above is no GPIO at all.
    const DWORD before = freeRow();
    EXPECT_EQ(OEMRequestSysIntr(0x01000080, 0), 0u);
    EXPECT_EQ(OEMRequestSysIntr(0x010000FF, 0), 0u);
    EXPECT_EQ(freeRow(), before);
    EXPECT_EQ(GPIO_INTR_MAP[0], GPIO_MAP_UNMAPPED);
}

TEST_F(SysIntr, DmaRequestsFollowTheChannelOwners) {
    // Channel 18 belongs to the driver group (SYSINTR 20): a preferred row 19 does not help.
    EXPECT_EQ(OEMRequestSysIntr(0x03000012, 19), 0u);
    EXPECT_EQ(g_oalSysIntrTable[19].irq, 0x03000000u);
    EXPECT_EQ(g_oalDmaChannels[18].sysintr, 20u);

    const DWORD any = OEMRequestSysIntr(0x030000FF, 0);
    EXPECT_EQ(any, 21u);
    EXPECT_EQ(g_oalSysIntrTable[any].irq, 0x03000002u);  // the first free channel
    EXPECT_EQ(g_oalSysIntrTable[any].pfnDone, IntDone_DMA);
    EXPECT_EQ(g_oalDmaChannels[2].sysintr, any);
    EXPECT_EQ(g_oalDmaChannels[2].owner, OAL_DMA_OWNER_DRIVER);
    EXPECT_EQ(OEMRequestSysIntr(0x03000002, 0), any);  // that row holds exactly this value

    EXPECT_EQ(OEMRequestSysIntr(0x03000003, 19), 19u);  // a DMA row may be preferred
    EXPECT_EQ(g_oalDmaChannels[3].sysintr, 19u);
    EXPECT_EQ(OEMRequestSysIntr(0x03000001, 0), 0u);  // the image's own channel
    // Preferred rows outside the table are not looked at.
    for (DWORD preferred : {72u, 0xFFFFFFFFu, 0x80000013u}) {
        const DWORD s = OEMRequestSysIntr(0x03000006 + (preferred & 1), preferred);
        EXPECT_GE(s, 21u) << preferred;
        EXPECT_LT(s, SYSINTR_COUNT) << preferred;
    }

    EXPECT_TRUE(OEMReleaseSysIntr(any));
    EXPECT_EQ(g_oalSysIntrTable[any].irq, OAL_IRQ_FREE);
    EXPECT_EQ(g_oalDmaChannels[2].owner, OAL_DMA_FREE);
    EXPECT_EQ(g_oalDmaChannels[1].sysintr, 19u);  // the image's channels stay
}

TEST_F(SysIntr, UsbSourcesShareSource44) {
    const DWORD host = OEMRequestSysIntr(IRQ_USB_HOST, 0);
    const DWORD slave = OEMRequestSysIntr(IRQ_USB_SLAVE, 0);
    ASSERT_NE(host, 0u);
    ASSERT_NE(slave, 0u);
    EXPECT_NE(host, slave);
    EXPECT_TRUE(kern::logHas("[OEMRequestSysIntr] Request special USB-IRQ Host 0xcf"));
    EXPECT_TRUE(kern::logHas("[OEMRequestSysIntr] Request special USB-Slave 0xd0"));
    EXPECT_EQ(g_oalIsrHooks[44], OALUsbIsr);
    EXPECT_EQ(OEMRequestSysIntr(IRQ_USB_HOST, 0), host);

    EXPECT_TRUE(OEMInterruptEnable(host, nullptr, 0));
    EXPECT_TRUE(OEMInterruptEnable(slave, nullptr, 0));
    EXPECT_EQ(conf(44), 0x55u);
    EXPECT_EQ(g_oalUsbEnableMask, 0x3u);
    OEMInterruptDisable(host);
    EXPECT_EQ(conf(44), 0x55u);  // the slave still needs it
    OEMInterruptDisable(slave);
    EXPECT_EQ(conf(44), 0u);
    EXPECT_TRUE(OEMReleaseSysIntr(host));  // controller rows stay mapped
    EXPECT_EQ(g_oalSysIntrTable[host].irq, IRQ_USB_HOST);
}

TEST_F(SysIntr, SdRequestsTakeARowEachAndHookTheirSource) {
    const DWORD a = OEMRequestSysIntr(IRQ_MMC1, 0);
    const DWORD b = OEMRequestSysIntr(IRQ_MMC2, 0);
    const DWORD c = OEMRequestSysIntr(IRQ_MMC3, 0);
    EXPECT_EQ(g_oalSysIntrTable[a].irq, 39u);  // the rows hold the physical source
    EXPECT_EQ(g_oalSysIntrTable[c].irq, 40u);
    EXPECT_EQ(g_oalSrcToSysIntr[39], b);  // the last request of the pair
    EXPECT_EQ(g_oalIsrHooks[39], OALMmcIsr);
    EXPECT_EQ(g_oalIsrHooks[40], OALMmc2Isr);
    EXPECT_NE(OEMRequestSysIntr(IRQ_MMC1, 0), a);
}

// A USB or SD driver may take its controller source directly while no demultiplexer sits on
// it; once a virtual request installed one, a plain request would take it from the others.
TEST_F(SysIntr, PlainUsbAndSdSourcesAreRefusedOnlyBehindTheirDemultiplexer) {
    for (DWORD src : {40u, 44u}) {
        const DWORD s = OEMRequestSysIntr(src, 0);
        ASSERT_NE(s, 0u) << src;
        EXPECT_EQ(g_oalSysIntrTable[s].irq, src);
        EXPECT_EQ(g_oalSysIntrTable[s].pfnEnable, EnableInt_GENERIC);
        EXPECT_EQ(g_oalSrcToSysIntr[src], s);
        EXPECT_EQ(g_oalIsrHooks[src], nullptr);
        EXPECT_TRUE(kern::logHas(src == 40 ? "[OEMRequestSysIntr] Request Normal Irq 0x28"
                                           : "[OEMRequestSysIntr] Request Normal Irq 0x2c"));
        // The driver's interrupt reaches it through the plain path.
        ASSERT_TRUE(kern::interruptEnable(s));
        interruptsOn();
        board().setIrqLine(src, true);
        takePending();
        EXPECT_EQ(events(s), 1u) << src;
        EXPECT_EQ(conf(src), 0u) << "masked until done";
        board().setIrqLine(src, false);
        interruptsOff();
        EXPECT_TRUE(OEMReleaseSysIntr(s));  // a controller row stays mapped
        EXPECT_EQ(OEMTranslateSysIntr(s), src);
    }
    // A slot's row holds the pair's source, but a plain request is not handed that row
    // (its release would free the slot's row): behind the demultiplexer it is refused, and
    // after the slot gave its row back, the demultiplexer stays and so does the refusal.
    const DWORD mmc1 = OEMRequestSysIntr(IRQ_MMC1, 0);
    ASSERT_EQ(g_oalIsrHooks[39], OALMmcIsr);
    DWORD before = freeRow();
    EXPECT_EQ(OEMRequestSysIntr(39, 0), 0u);
    EXPECT_EQ(freeRow(), before);
    EXPECT_EQ(g_oalSysIntrTable[mmc1].irq, 39u);
    EXPECT_EQ(g_oalVirtualSysIntr[IRQ_MMC1 - IRQ_USB_OTG], mmc1) << "the slot keeps its row";
    ASSERT_TRUE(OEMReleaseSysIntr(mmc1));
    before = freeRow();
    EXPECT_EQ(OEMRequestSysIntr(39, 0), 0u);
    EXPECT_EQ(freeRow(), before);
    EXPECT_EQ(g_oalIsrHooks[39], OALMmcIsr);
    EXPECT_EQ(OEMRequestSysIntr(49, 0), 0u);  // the GPIO demultiplexer is always there
}

// A driver that took the plain source before any slot was asked for gets its own row again,
// also when a slot's row holding the same source comes first in the table.
TEST_F(SysIntr, APlainRowOfAnSdSourceIsHandedOutAgainBesideTheSlotsRows) {
    const DWORD gpio = OEMRequestSysIntr(0x01000014, 0);
    const DWORD plain = OEMRequestSysIntr(40, 0);
    ASSERT_TRUE(OEMReleaseSysIntr(gpio));
    const DWORD mmc3 = OEMRequestSysIntr(IRQ_MMC3, 0);
    ASSERT_EQ(mmc3, gpio) << "the slot's row comes before the plain one";
    EXPECT_EQ(OEMRequestSysIntr(40, 0), plain);
    EXPECT_EQ(g_oalVirtualSysIntr[IRQ_MMC3 - IRQ_USB_OTG], mmc3);
}

TEST_F(SysIntr, SdReleaseFreesTheRow) {
    const DWORD first = freeRow();
    for (DWORD i = 0; i < 3 * (SYSINTR_COUNT - SYSINTR_FIRST_DYNAMIC); ++i) {
        const DWORD irq = IRQ_MMC1 + i % 4;
        const DWORD s = OEMRequestSysIntr(irq, 0);
        ASSERT_NE(s, 0u) << "cycle " << i;
        EXPECT_EQ(g_oalVirtualSysIntr[irq - IRQ_USB_OTG], s);
        ASSERT_TRUE(OEMReleaseSysIntr(s)) << "cycle " << i;
        EXPECT_EQ(g_oalSysIntrTable[s].irq, OAL_IRQ_FREE);
        EXPECT_EQ(g_oalSysIntrTable[s].pfnEnable, EnableInt_NONE);
        EXPECT_EQ(g_oalVirtualSysIntr[irq - IRQ_USB_OTG], 0u);
    }
    EXPECT_EQ(freeRow(), first);
    // The pair's other slot keeps its row and becomes the source's SYSINTR again.
    const DWORD a = OEMRequestSysIntr(IRQ_MMC1, 0);
    const DWORD b = OEMRequestSysIntr(IRQ_MMC2, 0);
    EXPECT_EQ(g_oalSrcToSysIntr[39], b);
    EXPECT_TRUE(OEMReleaseSysIntr(b));
    EXPECT_EQ(g_oalSrcToSysIntr[39], a);
    EXPECT_EQ(OEMTranslateSysIntr(a), 39u);
    EXPECT_TRUE(OEMReleaseSysIntr(a));
    EXPECT_EQ(g_oalSrcToSysIntr[39], 0u);
}

TEST_F(SysIntr, SdPairSourceStaysOnWhileEitherSlotIsEnabled) {
    const DWORD a = OEMRequestSysIntr(IRQ_MMC3, 0);
    const DWORD b = OEMRequestSysIntr(IRQ_MMC4, 0);
    EXPECT_TRUE(OEMInterruptEnable(a, nullptr, 0));
    EXPECT_TRUE(OEMInterruptEnable(b, nullptr, 0));
    EXPECT_EQ(conf(40), 0x5Fu);
    OEMInterruptDisable(a);
    EXPECT_EQ(conf(40), 0x5Fu) << "slot 4 still needs the source";
    OEMInterruptDisable(b);
    EXPECT_EQ(conf(40), 0u);
    // Releasing an enabled slot takes it out of the pair.
    EXPECT_TRUE(OEMInterruptEnable(a, nullptr, 0));
    EXPECT_TRUE(OEMInterruptEnable(b, nullptr, 0));
    EXPECT_TRUE(OEMReleaseSysIntr(b));
    EXPECT_EQ(conf(40), 0x5Fu);
    OEMInterruptDisable(a);
    EXPECT_EQ(conf(40), 0u);
    // The other pair is not touched by this one.
    const DWORD c = OEMRequestSysIntr(IRQ_MMC1, 0);
    EXPECT_TRUE(OEMInterruptEnable(c, nullptr, 0));
    EXPECT_TRUE(OEMInterruptEnable(a, nullptr, 0));
    OEMInterruptDisable(a);
    EXPECT_EQ(conf(39), 0x56u);
    EXPECT_EQ(conf(40), 0u);
}

// A slot asked for twice has two rows; the slot's interrupts go to the newer one. Giving
// back the older row leaves the newer one working: its source stays on.
TEST_F(SysIntr, ReleasingAnOlderRowOfASlotKeepsTheNewerOneWorking) {
    const DWORD older = OEMRequestSysIntr(IRQ_MMC1, 0);
    const DWORD newer = OEMRequestSysIntr(IRQ_MMC1, 0);
    ASSERT_NE(older, newer);
    ASSERT_TRUE(OEMInterruptEnable(newer, nullptr, 0));
    ASSERT_EQ(conf(39), 0x56u);
    EXPECT_TRUE(OEMReleaseSysIntr(older));
    EXPECT_EQ(g_oalSysIntrTable[older].irq, OAL_IRQ_FREE);
    EXPECT_EQ(conf(39), 0x56u) << "the newer row is still enabled";
    EXPECT_EQ(g_oalVirtualSysIntr[IRQ_MMC1 - IRQ_USB_OTG], newer);
    EXPECT_EQ(g_oalSrcToSysIntr[39], newer);
    // Its interrupt still reaches it.
    hal::write32(0xBFF80000 + SDH_SIGNAL_ENABLE, sim::Sdh::kCommandComplete);  // slot 1's driver
    static_cast<sim::Sdh*>(board().deviceAt(sim::Sdh::baseOf(1)))->raise(sim::Sdh::kCommandComplete);
    interruptsOn();
    takePending();
    EXPECT_EQ(events(newer), 1u);
    // The newer row's release takes the slot out of the pair.
    interruptsOff();
    EXPECT_TRUE(OEMReleaseSysIntr(newer));
    EXPECT_EQ(conf(39), 0u);
}

TEST_F(SysIntr, PlainSourceRequestsAndTheOnesRefused) {
    const DWORD s = OEMRequestSysIntr(27, 0);
    EXPECT_EQ(g_oalSysIntrTable[s].irq, 27u);
    EXPECT_EQ(g_oalSysIntrTable[s].pfnEnable, EnableInt_GENERIC);
    EXPECT_EQ(g_oalSrcToSysIntr[27], s);
    EXPECT_EQ(OEMRequestSysIntr(27, 0), s);
    const DWORD prof = OEMRequestSysIntr(15, 0);
    EXPECT_TRUE(kern::logHas("[OEMRequestSysIntr] Request IPM-Profiler Irq 0xf"));
    EXPECT_EQ(g_oalIsrHooks[15], OALIpmProfilerIsr);
    EXPECT_EQ(g_oalSrcToSysIntr[15], prof);

    // The GPIO source behind its static demultiplexer, values of no known type and the row
    // markers.
    const DWORD before = freeRow();
    for (DWORD v : {49u, 0x40u, 0xCDu, 0xD5u, 0x1FFu, 0x02000001u, 0x05000001u, OAL_IRQ_FREE, OAL_IRQ_RESERVED}) {
        EXPECT_EQ(OEMRequestSysIntr(v, 0), 0u) << std::hex << v;
        EXPECT_EQ(freeRow(), before) << std::hex << v;
    }
    EXPECT_EQ(g_oalIsrHooks[49], OALGpioIsr);
    EXPECT_EQ(g_oalIsrHooks[44], nullptr);
    EXPECT_TRUE(kern::logHas("[OEMRequestSysIntr] Unknown Irq-Type 0xd5"));
    EXPECT_TRUE(kern::logHas("OEMRequestSysIntr( 0x00000031) --> 0"));
}

TEST_F(SysIntr, ReleaseKeepsStaticRowsAndFreesGpioPins) {
    // Reserved rows, numbers past the table and free rows are refused.
    for (DWORD s : {0u, 2u, 10u, 15u, 72u, 30u}) EXPECT_FALSE(OEMReleaseSysIntr(s)) << s;
    // The image's static rows answer TRUE and stay mapped, with their pins and channels.
    for (DWORD s : {1u, 13u, 17u, 18u, 19u, 20u}) EXPECT_TRUE(OEMReleaseSysIntr(s)) << s;
    EXPECT_EQ(OEMTranslateSysIntr(1), 13u);
    EXPECT_EQ(OEMTranslateSysIntr(13), 6u);
    EXPECT_EQ(OEMTranslateSysIntr(17), 22u);
    EXPECT_EQ(OEMTranslateSysIntr(18), 0x01000074u);
    EXPECT_EQ(OEMTranslateSysIntr(19), 0x03000000u);
    EXPECT_EQ(OEMTranslateSysIntr(20), 0x2Fu);
    EXPECT_EQ(g_oalSysIntrTable[18].pfnEnable, EnableInt_GPIO);
    EXPECT_EQ(g_oalSysIntrTable[20].pfnDone, IntDone_DMA);
    EXPECT_EQ(GPIO_INTR_MAP[116], 0x4812u);
    EXPECT_EQ(g_oalDmaChannels[16].sysintr, 20u);
    EXPECT_EQ(g_oalDmaChannels[4].sysintr, 19u);

    const DWORD s = OEMRequestSysIntr(0x01000021, 0);  // GPIO 33, both edges
    ASSERT_TRUE(OEMInterruptEnable(s, nullptr, 0));
    ASSERT_TRUE(gpio().risingEnabled(33));
    ASSERT_TRUE(gpio().fallingEnabled(33));
    EXPECT_TRUE(OEMReleaseSysIntr(s));
    EXPECT_FALSE(gpio().risingEnabled(33));
    EXPECT_FALSE(gpio().fallingEnabled(33));
    EXPECT_EQ(GPIO_INTR_MAP[33], GPIO_MAP_UNMAPPED);
    EXPECT_EQ(g_oalSysIntrTable[s].irq, OAL_IRQ_FREE);
    EXPECT_EQ(g_oalSysIntrTable[s].pfnEnable, EnableInt_NONE);
    gpio().setPin(33, true);  // no edge is detected any more
    EXPECT_FALSE(gpio().edgePending(33));

    const DWORD plain = OEMRequestSysIntr(28, 0);
    EXPECT_TRUE(OEMReleaseSysIntr(plain));
    EXPECT_EQ(OEMTranslateSysIntr(plain), 28u);
}

TEST_F(SysIntr, KernelEntriesCheckTheirSysIntr) {
    EXPECT_FALSE(OEMInterruptEnable(72, nullptr, 0));
    EXPECT_TRUE(kern::logHas("**************OEMInterruptEnable: ID 0x48 Unknown !???"));
    EXPECT_FALSE(OEMInterruptEnable(2, nullptr, 0));
    EXPECT_TRUE(kern::logHas("Kernel: OEMInterruptEnable 0x2 (0xfffffffe) returns False"));
    EXPECT_TRUE(OEMInterruptEnable(1, nullptr, 0));
    for (DWORD s : {72u, 0xFFFFFFFFu}) {
        OEMInterruptDisable(s);
        OEMInterruptDone(s);
        OEMInterruptMask(s, TRUE);
    }
    OEMInterruptMask(17, FALSE);
    EXPECT_EQ(conf(22), 0x5Fu);
    OEMInterruptMask(17, TRUE);
    EXPECT_EQ(conf(22), 0u);
    OEMInterruptDone(17);
    EXPECT_EQ(conf(22), 0x5Fu);
    EXPECT_FALSE(board().cpu.irqEnabled());  // done restored the caller's interrupt state
    interruptsOn();
    OEMInterruptDone(17);
    EXPECT_TRUE(board().cpu.irqEnabled());
    // The kernel reaches the same entries through its slots.
    EXPECT_EQ(g_OEMGlobal.pfnInterruptEnable, OEMInterruptEnable);
    EXPECT_EQ(g_OEMGlobal.pfnInterruptDone, OEMInterruptDone);
    EXPECT_EQ(g_OEMGlobal.pfnInterruptHandler, OEMInterruptHandler);
    EXPECT_EQ(g_OEMGlobal.pfnFIQHandler, OEMInterruptHandlerFIQ);
}

TEST_F(SysIntr, LevelGpioAlreadyActiveIsSignalledAgain) {
    const DWORD high = OEMRequestSysIntr(0x0100041E, 0);  // GPIO 30, level high
    gpio().setPin(30, true);
    EXPECT_TRUE(OEMInterruptEnable(high, nullptr, 0));
    EXPECT_EQ(resignals(high), 1u);
    EXPECT_TRUE(gpio().risingEnabled(30));
    EXPECT_FALSE(gpio().fallingEnabled(30));
    OEMInterruptDone(high);
    EXPECT_EQ(resignals(high), 2u);
    EXPECT_TRUE(gpio().fallingEnabled(30));  // the done call arms both edges
    gpio().setPin(30, false);
    OEMInterruptDone(high);
    EXPECT_EQ(resignals(high), 2u);

    const DWORD low = OEMRequestSysIntr(0x0100081F, 0);  // GPIO 31, level low, pin low
    EXPECT_TRUE(OEMInterruptEnable(low, nullptr, 0));
    EXPECT_EQ(resignals(low), 1u);
    EXPECT_EQ(conf(49), 0x5Au);
}

TEST_F(SysIntr, StaticMappingHelpersReportWhatTheyRefuse) {
    EXPECT_EQ(AssignGpioMapping(5, GPIO_MAP_VALID | 80), GPIO_MAP_UNMAPPED);
    EXPECT_TRUE(kern::logHas("[AssignGpioMapping] Interrupt value to big(80)"));
    EXPECT_EQ(AssignGpioMapping(5, GPIO_MAP_VALID | 40), GPIO_MAP_VALID | 80);
    EXPECT_EQ(g_oalSysIntrTable[40].irq, 0x01000005u);
    EXPECT_EQ(g_oalSysIntrTable[40].pfnEnable, EnableInt_NONE);  // the row's functions stay

    OALIntrStaticTranslate(41, 22);
    EXPECT_TRUE(kern::logHas("OALIntrStaticTranslate(41, 22) -- Already assigned to 17!?"));
    EXPECT_EQ(g_oalSrcToSysIntr[22], 41u);
    OALIntrStaticTranslate(42, 64);
    EXPECT_TRUE(kern::logHas("OALIntrStaticTranslate(42, 64) -- irq to high!!"));
    EXPECT_EQ(g_oalSysIntrTable[42].irq, OAL_IRQ_FREE);
    OALIntrStaticTranslate(72, 5);
    EXPECT_EQ(g_oalSrcToSysIntr[5], 0u);
    EXPECT_EQ(qtest::logCount("-OALIntrStaticTranslate"), 3);

    OALIntrSetIsrHook(30, OALDmaIsr);
    OALIntrSetIsrHook(64, OALDmaIsr);
    EXPECT_EQ(OALIntrGetIsrHook(30), OALDmaIsr);
    EXPECT_EQ(OALIntrGetIsrHook(64), nullptr);
    OALUpdateGpioIntrCfg(7, 3);
    EXPECT_EQ(PXA_INTCGPIOGetConfig(7), 3u);
}

TEST_F(SysIntr, UsbLibraryEnablesCountTheirSources) {
    EXPECT_FALSE(USBOTG_EnableIrq(0xCD));
    EXPECT_TRUE(USBOTG_EnableIrq(IRQ_USB_OTG));
    EXPECT_TRUE(USBOTG_EnableIrq(IRQ_USB_SLAVE));
    EXPECT_EQ(conf(44), 0x55u);
    EXPECT_EQ(g_UsbOtgIrqEnableMask, 0x5u);
    EXPECT_FALSE(USBOTG_DisableIrq(IRQ_USB_OTG));  // the slave still uses the source
    EXPECT_EQ(conf(44), 0x55u);
    EXPECT_TRUE(USBOTG_DisableIrq(IRQ_USB_SLAVE));
    EXPECT_EQ(conf(44), 0u);
}

TEST_F(SysIntr, TranslateIoctlsCheckTheirBuffers) {
    DWORD in = 22, out = 0, size = 0;
    EXPECT_TRUE(OALIoCtlHalTranslateIrq(0, &in, 4, &out, 4, &size));
    EXPECT_EQ(out, 17u);
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(kern::logHas("IOCTL_HAL_TRANSLATE_IRQ: 22 -> 17"));
    in = 17;
    EXPECT_TRUE(OALIoCtlHalTranslateSysIntr(0, &in, 4, &out, 4, nullptr));
    EXPECT_EQ(out, 22u);
    EXPECT_TRUE(kern::logHas("IOCTL_HAL_TRANSLATE_SYSINTR: 17 -> 22"));
    struct Bad {
        void* in;
        DWORD inSize;
        void* out;
        DWORD outSize;
    };
    for (Bad b : {Bad{nullptr, 4, &out, 4}, {&in, 3, &out, 4}, {&in, 4, nullptr, 4}, {&in, 4, &out, 3}}) {
        kern::state().lastError = 0;
        EXPECT_FALSE(OALIoCtlHalTranslateIrq(0, b.in, b.inSize, b.out, b.outSize, &size));
        EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    }
}

TEST_F(SysIntr, RequestIoctlTakesThePlainAndTheExtendedForm) {
    DWORD in[3] = {0x01000014, 0, 0}, out = 0, size = 0;
    EXPECT_TRUE(OALIoCtlHalRequestSysIntr(0, in, 4, &out, 4, &size));
    EXPECT_EQ(out, 21u);
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(kern::logHas("[IOCTL_HAL_REQUEST_SYSINTR] 0x01000014 -> 0x00000015"));

    DWORD ext[3] = {0xFFFFFFFF, 0, 0x0100001E};
    out = 0;
    EXPECT_TRUE(OALIoCtlHalRequestSysIntr(0, ext, 12, &out, 4, nullptr));
    EXPECT_EQ(OEMTranslateSysIntr(out), 0x0100001Eu);
    // The extended form needs its third word.
    kern::state().lastError = 0;
    EXPECT_FALSE(OALIoCtlHalRequestSysIntr(0, ext, 8, &out, 4, nullptr));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(kern::logHas("IOCTL_HAL_REQUEST_SYSINTR failed"));
    // The output word's incoming value is the preferred SYSINTR.
    in[0] = 0x03000012;
    out = 19;
    kern::state().lastError = 0;
    EXPECT_FALSE(OALIoCtlHalRequestSysIntr(0, in, 4, &out, 4, nullptr));
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
}

TEST_F(SysIntr, ReleaseIoctlReportsTheOutcome) {
    DWORD s = OEMRequestSysIntr(0x01000017, 0), size = 7;
    EXPECT_TRUE(OALIoCtlHalReleaseSysIntr(0, &s, 4, nullptr, 0, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(kern::logHas("[IOCTL_HAL_RELEASE_SYSINTR] 0x00000015"));
    DWORD ether = 17;
    EXPECT_TRUE(OALIoCtlHalReleaseSysIntr(0, &ether, 4, nullptr, 0, &size));  // static, stays mapped
    DWORD reserved = 2;
    kern::state().lastError = 0;
    EXPECT_FALSE(OALIoCtlHalReleaseSysIntr(0, &reserved, 4, nullptr, 0, &size));
    EXPECT_TRUE(kern::logHas("IOCTL_HAL_RELEASE_SYSINTR failed"));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(OALIoCtlHalReleaseSysIntr(0, nullptr, 4, nullptr, 0, &size));
}

TEST_F(SysIntr, RequestIrqIoctlKnowsTheInternalDevices) {
    struct Case {
        DEVICE_LOCATION loc;
        BOOL rc;
        DWORD irq;
    };
    for (Case c : {Case{{0, 0, 0x11110000, 0, 0}, TRUE, IRQ_USB_SLAVE}, {{0, 0, 0xD4208000, 0, 0}, TRUE, IRQ_USB_SLAVE},
                   {{0, 0, 0xC0800000, 0, 0}, TRUE, 22}, {{0, 0, 0x12345678, 0, 0}, FALSE, 0},
                   {{5, 0x100, 0xC0800000, 0, 0}, FALSE, 0}}) {
        DWORD out = 0, size = 9;
        kern::state().lastError = 0;
        EXPECT_EQ(OALIoCtlHalRequestIrq(0, &c.loc, sizeof c.loc, &out, 4, &size), c.rc) << std::hex << c.loc.LogicalLoc;
        EXPECT_EQ(out, c.irq);
        EXPECT_EQ(size, c.rc ? 4u : 0u);
        EXPECT_EQ(kern::state().lastError, 0u);
    }
    EXPECT_TRUE(kern::logHas("Divezor MFU irq:22"));
    EXPECT_TRUE(kern::logHas("-OALIoCtlHalRequestSysIntr(rc = 1)"));
    DEVICE_LOCATION loc{};
    DWORD out = 0;
    EXPECT_FALSE(OALIoCtlHalRequestIrq(0, &loc, 16, &out, 4, nullptr));
    EXPECT_EQ(kern::state().lastError, ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(kern::logHas("WARN: IOCTL_HAL_REQUEST_IRQ invalid parameters"));
}

}  // namespace
