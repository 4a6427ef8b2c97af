// The SoC interrupt-controller library against the ICU, GPIO, OS-timer, SD and PMUA models.
#include "intr_fixture.h"

#include "soc/ost.h"
#include "soc/pmx.h"
#include "soc/rtctx.h"

namespace {

using Intc = itest::Booted;

// Calls the interrupt-controller library directly and compares its return values, source table and
// log with the registers of the device models. The tests start from a booted board where source 13
// is already enabled and FIQ already masked, so expected values build on that state. A test first
// sets up the table entry, pin configuration or device, then makes the call that reads it.
// Interrupts are not let in here; pending ones are polled. Numbers up to 63 have a configuration
// register of their own, 65, 68 and 69 are timer matches behind a parent source, and GPIO pin n is
// number 70 + n.
struct EnableCase {
    DWORD source;
    uint32_t value;  // icu_int_conf after the enable
};

TEST_F(Intc, EnableSourceWritesRoutingAndPriority) {
    // IRQ, application processor, the row's priority; priority 0 reads as 15.
    for (EnableCase c : {EnableCase{0, 0x5F}, {3, 0x5A}, {22, 0x5F}, {46, 0x53}, {60, 0x51}, {6, 0x5F}}) {
        // The result is the state before the call: FALSE on the first enable, TRUE on the disable
        // that follows. In the value, 0x40 routes to the application processor, 0x10 selects IRQ
        // and the low four bits are the priority, so 0x5A is IRQ at priority 10.
        EXPECT_FALSE(PXA_INTCEnableSource(c.source, TRUE)) << c.source;
        EXPECT_EQ(conf(c.source), c.value) << c.source;
        EXPECT_TRUE(PXA_INTCEnableSource(c.source, FALSE)) << c.source;
        EXPECT_EQ(conf(c.source), 0u) << c.source;
    }
    EXPECT_EQ(conf(13), 0x51u);  // the tick, enabled at start-up
    // The enable reads this table field, so it must be set first. Without the 0x10 bit, priority
    // 10 gives 0x4A.
    g_PxaIntcSources[27].fiq = 1;
    PXA_INTCEnableSource(27, TRUE);
    EXPECT_EQ(conf(27), 0x4Au);  // routed as FIQ
}

TEST_F(Intc, TimerSubSourcesCountTheirParentInAndOut) {
    // Start-up may already have written this register, so the test compares against a starting
    // count.
    const uint64_t writes = confWrites(15);
    EXPECT_FALSE(PXA_INTCEnableSource(68, TRUE));
    EXPECT_EQ(conf(15), 0x51u);
    EXPECT_EQ(confWrites(15), writes + 1);
    EXPECT_FALSE(PXA_INTCEnableSource(69, TRUE));
    // A repeated enable must not count twice: the single disable of 69 below has to be enough to
    // release source 15.
    EXPECT_TRUE(PXA_INTCEnableSource(69, TRUE));
    EXPECT_EQ(confWrites(15), writes + 1);  // the parent is not written again
    EXPECT_TRUE(PXA_INTCEnableSource(68, FALSE));
    EXPECT_EQ(conf(15), 0x51u);  // 69 still holds it
    EXPECT_EQ(confWrites(15), writes + 1);
    EXPECT_TRUE(PXA_INTCEnableSource(69, FALSE));
    EXPECT_EQ(conf(15), 0u);
    EXPECT_EQ(confWrites(15), writes + 2);
    EXPECT_EQ(g_PxaIntcSources[68].flags & 1, 0u);
}

TEST_F(Intc, OutOfRangeNumbersAreRefusedWithTheirMessage) {
    // 70 is the first number past the table. The other two are negative as signed values, so they
    // catch a signed range check.
    for (DWORD irq : {70u, 0xFFFFFFFFu, 0x80000000u}) {
        kern::clearLog();
        EXPECT_EQ(PXA_INTCEnableSource(irq, TRUE), 0);
        char want[128];
        std::snprintf(want, sizeof want,
                      "ERROR: SOC\\pxa168_dvzr_v1\\INTC\\oal\\pxa_intc.c line 162: [INTC] PXA_INTCEnableSource: "
                      "wrong irq %d",
                      static_cast<int>(irq));
        EXPECT_TRUE(kern::logHas(want)) << kern::logText();
    }
    g_PxaIntcSources[8].notForAP = 1;
    kern::clearLog();
    EXPECT_EQ(PXA_INTCEnableSource(8, TRUE), 0);
    EXPECT_TRUE(logHasText("line 169: [INTC] PXA_INTCEnableSource:  source 8 (PXA_IRQ_INTC_GPU) not used by AP"));
    EXPECT_EQ(conf(8), 0u);

    kern::clearLog();
    PXA_INTCGPIOUpdateConfig(128, 3);
    EXPECT_TRUE(logHasText("line 563: [OAL INTC] PXA_INTCGPIOUpdateConfig: invalid GPIO number 128 "));
    EXPECT_EQ(PXA_INTCGPIOGetConfig(0xFFFFFFFF), 0u);
    EXPECT_TRUE(logHasText("line 554: [OAL INTC] PXA_INTCGPIOGetConfig: invalid GPIO number -1 "));
    // 69 and 198 lie just outside the GPIO numbers, 70 to 197 for pins 0 to 127.
    EXPECT_EQ(PXA_INTCGPIOEnableSource(69, TRUE), 0);
    EXPECT_EQ(PXA_INTCGPIOEnableSource(198, TRUE), 0);
    EXPECT_TRUE(logHasText("line 466: [INTC] PXA_INTCGPIOEnableSource: wrong irq 198"));
}

TEST_F(Intc, UpdateSourceFlagsTouchesOnlyTheUpperHalf) {
    g_PxaIntcSources[15].flags = 0x1;
    PXA_INTCUpdateSourceFlags(15, 0x10001, 0);
    EXPECT_EQ(g_PxaIntcSources[15].flags, 0x10001u);
    // The arguments are bits to set, then bits to clear. Clearing everything must spare bit 0,
    // which records that the source is enabled.
    PXA_INTCUpdateSourceFlags(15, 0, 0xFFFFFFFF);
    EXPECT_EQ(g_PxaIntcSources[15].flags, 0x1u);
    EXPECT_EQ(g_PxaIntcSources[13].flags, PXA_INTC_FLAG_DEMUX);  // static demultiplex bit
}

TEST_F(Intc, GlobalMaskSetsAndClearsOneBit) {
    EXPECT_EQ(PXA_INTCGetRegs(), RTCTX_GetUserRegister(RTCTX_INTC, 0));
    EXPECT_EQ(icu().apGlobalMask(), 0x1u);  // FIQ masked by the start-up
    // FALSE selects IRQ, bit 1, and TRUE selects FIQ, bit 0. The mask therefore goes 1, 3, 2, 0.
    PXA_INTCGlobalMask(FALSE);
    EXPECT_EQ(icu().apGlobalMask(), 0x3u);
    PXA_INTCGlobalUnmask(TRUE);
    EXPECT_EQ(icu().apGlobalMask(), 0x2u);
    PXA_INTCGlobalUnmask(FALSE);
    EXPECT_EQ(icu().apGlobalMask(), 0x0u);
}

TEST_F(Intc, PendingIrqSplitsTheTickSourceIntoMatches) {
    // Match 1 of timer 0 arrives on source 13 like the tick.
    PXA_OST_SetTimer(1, ost().counter(0) + 100);
    board().clock.advance(100000);
    ASSERT_EQ(ost().status(0) & 2, 2u);
    EXPECT_EQ(PXA_INTCGetPendingIrq(), 65u);
    EXPECT_EQ(ost().status(0) & 2, 0u);  // tested and cleared
    EXPECT_EQ(PXA_INTCGetPendingIrq(), 0u);  // nothing pending any more

    board().setIrqLine(27, true);
    PXA_INTCEnableSource(27, TRUE);
    EXPECT_EQ(PXA_INTCGetPendingIrq(), 27u | PXA_INTC_PENDING);
    board().setIrqLine(27, false);
}

TEST_F(Intc, GpioPendingIrqIsTheLowestAndClearsOnlyIt) {
    gpio().injectEdge(96);
    gpio().injectEdge(35);
    // Pin 35 gives 70 + 35 = 105 although 96 came first. The IRQ handler's own order is the
    // opposite, highest pin first.
    EXPECT_EQ(PXA_INTCGPIOGetPendingIrq(), 105);
    EXPECT_FALSE(gpio().edgePending(35));
    EXPECT_TRUE(gpio().edgePending(96));
    EXPECT_EQ(PXA_INTCGPIOGetPendingIrq(), 166);
    EXPECT_EQ(PXA_INTCGPIOGetPendingIrq(), -1);
}

TEST_F(Intc, GpioEnableSourceArmsTheConfiguredEdges) {
    PXA_INTCGPIOUpdateConfig(10, PXA_INTC_GPIO_RISING | PXA_INTC_GPIO_FLAG);
    // Takes the interrupt number 80, while the configuration calls take the pin number 10.
    EXPECT_EQ(PXA_INTCGPIOGetFlag(80), PXA_INTC_GPIO_FLAG);
    EXPECT_FALSE(PXA_INTCGPIOEnableSource(80, TRUE));
    EXPECT_TRUE(gpio().risingEnabled(10));
    EXPECT_FALSE(gpio().fallingEnabled(10));
    EXPECT_TRUE(PXA_INTCGPIOEnableSource(80, FALSE));
    EXPECT_FALSE(gpio().risingEnabled(10));
    PXA_INTCGPIOClearAllConfig();
    EXPECT_EQ(PXA_INTCGPIOGetConfig(10), 0u);
}

TEST_F(Intc, MmcWakeDemuxNamesTheSlotAndRestoresTheClock) {
    auto* pmua = board().deviceAt(0xD4282800);
    pmua->poke(0xE0, 0x1);  // SD3 clock off
    sim::Sdh* slot4 = nullptr;
    for (unsigned s = 1; s <= 4; ++s)
        if (auto* d = dynamic_cast<sim::Sdh*>(board().deviceAt(sim::Sdh::baseOf(s))); d && d->slot() == 4) slot4 = d;
    ASSERT_NE(slot4, nullptr);
    slot4->poke(sim::Sdh::kSignalEnable, sim::Sdh::kCardInterrupt);  // the slot's driver lets the card signal
    slot4->assertCardInterrupt(true);
    EXPECT_EQ(PXA_INTCMmcWakeDemux(40), 0xD4u);
    EXPECT_EQ(pmua->peek(0xE0), 0x1u);  // clock state as before
    EXPECT_EQ(pmua->peek(0x7C) & 0xF, 0xFu);
    // Zero is the answer both for a quiet pair and for an unknown source; only the logged warning
    // tells them apart.
    EXPECT_EQ(PXA_INTCMmcWakeDemux(39), 0u);  // slots 1 and 2 are quiet
    EXPECT_TRUE(kern::logHas("Warning: other than SD wakeup, it should not go here! please check MMC controller."));
    EXPECT_EQ(PXA_INTCMmcWakeDemux(41), 0u);
    EXPECT_TRUE(kern::logHas("Warning: unknow irq for MMC"));
}

TEST_F(Intc, GpioInitAndResetAll) {
    PXA_INTCGPIOUpdateConfig(9, 3);
    // Turned off first, so that the 0x5A below can only come from the init call.
    PXA_INTCEnableSource(49, FALSE);
    PXA_INTCGPIOInit();
    EXPECT_EQ(PXA_INTCGPIOGetConfig(9), 0u);
    EXPECT_EQ(conf(49), 0x5Au);
    for (unsigned bank = 0; bank < 4; ++bank) EXPECT_EQ(gpio().apMask(bank), 0xFFFFFFFFu);
    PXA_INTCResetAll();
    EXPECT_EQ(icu().apGlobalMask(), 0x3u);
    for (unsigned n = 0; n < 64; ++n) EXPECT_EQ(conf(n), 0u) << n;
    EXPECT_EQ(PXA_INTCGetPendingFiq(), 0u);
}

TEST_F(Intc, DumpShowsEachSourceLine) {
    DumpICU();
    EXPECT_TRUE(kern::logHas(" * icu_int_conf[13] = 0x51, pri= 1, use IRQ, route to AP __"));
    // A cleared register prints as FIQ because the IRQ bit is zero; with no route it reaches no
    // processor.
    EXPECT_TRUE(kern::logHas(" * icu_int_conf[00] = 0x00, pri= 0, use FIQ, route to __ __"));
    EXPECT_TRUE(kern::logHas(" * icu_ap_gbl_msk = 0x1"));
    // This counts the whole log, so one extra line logged before or during the dump fails it.
    EXPECT_EQ(kern::logLines().size(), 1u + 14u + 1u + 64u + 1u);  // the status block ends with a blank line
}

}  // namespace
