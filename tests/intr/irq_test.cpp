// The IRQ entry and its second-level handlers, driven by the device models: interrupts
// raised on the models' lines reach their SYSINTRs through the kernel stand-in.
#include "intr_fixture.h"

#include "soc/ost.h"

namespace {

class Irq : public itest::Booted {
protected:
    static sim::Dma& dma() { return model<sim::Dma>(); }
    static sim::Usb& usb() { return model<sim::Usb>(); }
    static sim::Sdh& sdh(unsigned slot) { return *dynamic_cast<sim::Sdh*>(board().deviceAt(sim::Sdh::baseOf(slot))); }
    static const std::vector<DWORD>& eventLog() { return kern::state().eventLog; }
    // A slot's registers through the kernel's uncached window.
    static DWORD sdRegs(unsigned slot) {
        static constexpr DWORD kVa[4] = {0xBFF80000, 0xBFF81000, 0xBFF7E000, 0xBFF7F000};
        return kVa[slot - 1];
    }
    // What a slot's driver does before it waits for interrupts: every normal and error
    // status may signal.
    static void sdSignalsOn(unsigned slot) { hal::write32(sdRegs(slot) + 0x38, 0xFFFFFFFF); }
};

TEST_F(Irq, NoPendingSourceAnswersNop) {
    const uint64_t writes = icu().writes;
    EXPECT_EQ(OEMInterruptHandler(0), SYSINTR_NOP);
    EXPECT_EQ(icu().writes, writes);  // nothing masked on the strength of a stale number
    EXPECT_EQ(kern::state().irqEnters, 1u);
    EXPECT_EQ(kern::state().irqLeaves, 1u);
    OEMInterruptHandlerFIQ();  // says so on the silent debug port and returns
}

TEST_F(Irq, UnhookedSourceGoesToItsSysIntrMaskedUntilDone) {
    ASSERT_TRUE(kern::interruptEnable(SYSINTR_ETHERNET));
    interruptsOn();
    board().setIrqLine(22, true);
    takePending();
    EXPECT_EQ(events(SYSINTR_ETHERNET), 1u);
    EXPECT_EQ(conf(22), 0u);
    board().setIrqLine(22, false);  // the driver quiets its device, then says done
    kern::interruptDone(SYSINTR_ETHERNET);
    EXPECT_EQ(conf(22), 0x5Fu);
    EXPECT_EQ(events(SYSINTR_ETHERNET), 1u);
}

TEST_F(Irq, RealTimeClockAlarmReachesItsSysIntr) {
    ASSERT_TRUE(kern::interruptEnable(SYSINTR_RTC_ALARM));
    EXPECT_EQ(conf(6), 0x5Fu);
    interruptsOn();
    board().setIrqLine(6, true);
    takePending();
    EXPECT_EQ(events(SYSINTR_RTC_ALARM), 1u);
    board().setIrqLine(6, false);
    kern::interruptDone(SYSINTR_RTC_ALARM);
    EXPECT_EQ(conf(6), 0x5Fu);  // the next alarm comes through too
    board().setIrqLine(6, true);
    takePending();
    EXPECT_EQ(events(SYSINTR_RTC_ALARM), 2u);
}

TEST_F(Irq, InstallableHandlersClaimChainOrSwallow) {
    ASSERT_TRUE(kern::interruptEnable(SYSINTR_ETHERNET));
    interruptsOn();
    auto quiet = [] { sim::board().setIrqLine(22, false); };
    kern::installIsr(SYSINTR_ETHERNET, {kern::Isr::Kind::Chain, 0, nullptr});
    kern::installIsr(SYSINTR_ETHERNET, {kern::Isr::Kind::Claim, 40, quiet});
    board().setIrqLine(22, true);
    takePending();
    EXPECT_EQ(events(40), 1u);
    EXPECT_EQ(events(SYSINTR_ETHERNET), 0u);
    EXPECT_EQ(conf(22), 0x5Fu);  // a claimed interrupt leaves its source on
    EXPECT_EQ(kern::state().isrChain[SYSINTR_ETHERNET][0].calls, 1u);

    kern::state().isrChain[SYSINTR_ETHERNET][1] = {kern::Isr::Kind::Nop, 0, quiet};
    board().setIrqLine(22, true);
    takePending();
    EXPECT_EQ(kern::state().nops, 1u);
    EXPECT_EQ(conf(22), 0x5Fu);
}

TEST_F(Irq, SourceThatNeverStopsFailsTheRun) {
    ASSERT_TRUE(kern::interruptEnable(SYSINTR_ETHERNET));
    kern::installIsr(SYSINTR_ETHERNET, {kern::Isr::Kind::Claim, 40, nullptr});  // never quiets it
    board().setIrqLine(22, true);
    const sim::BootResult r = sim::runToStop([] { interruptsOn(); });
    EXPECT_EQ(r.kind, sim::Stop::Kind::Fault);
    EXPECT_NE(r.reason.find("interrupt storm"), std::string::npos) << r.reason;
    EXPECT_NE(r.reason.find("last SYSINTR 40"), std::string::npos) << r.reason;
}

TEST_F(Irq, GpioEdgeReachesItsSysIntrAndThePinWaitsForDone) {
    const DWORD s = OEMRequestSysIntr(0x01000114, 0);  // GPIO 20, rising
    ASSERT_TRUE(kern::interruptEnable(s));
    interruptsOn();
    gpio().setPin(20, true);
    takePending();
    EXPECT_EQ(events(s), 1u);
    EXPECT_FALSE(gpio().risingEnabled(20));  // quiet until done
    EXPECT_EQ(conf(49), 0x5Au);              // the other pins still interrupt
    gpio().setPin(20, false);
    gpio().setPin(20, true);
    takePending();
    EXPECT_EQ(events(s), 1u);
    kern::interruptDone(s);
    EXPECT_TRUE(gpio().risingEnabled(20));
    gpio().setPin(20, false);
    gpio().setPin(20, true);
    takePending();
    EXPECT_EQ(events(s), 2u);
}

TEST_F(Irq, GpioKeepOptionsLeaveTheEdgeArmed) {
    const DWORD s = OEMRequestSysIntr(0x01000000 | 21 | OAL_GPIO_OPT_RISING | OAL_GPIO_OPT_KEEP_RISING, 0);
    ASSERT_TRUE(kern::interruptEnable(s));
    interruptsOn();
    gpio().setPin(21, true);
    takePending();
    EXPECT_EQ(events(s), 1u);
    EXPECT_TRUE(gpio().risingEnabled(21));
}

TEST_F(Irq, Gpio116SetsItsEventWords) {
    ASSERT_EQ(GPIO_INTR_MAP[116], 0x4812u);
    bspArgs()->gpio116Event[1] = 7;
    ASSERT_TRUE(kern::interruptEnable(SYSINTR_GPIO116));
    interruptsOn();
    gpio().setPin(116, true);
    takePending();
    EXPECT_EQ(events(SYSINTR_GPIO116), 1u);
    EXPECT_FALSE(gpio().risingEnabled(116));
    EXPECT_EQ(bspArgs()->gpio116Event[0], 1u);
    EXPECT_EQ(bspArgs()->gpio116Event[1], 0u);
}

TEST_F(Irq, TwoGpioEdgesComeHighestFirst) {
    const DWORD s5 = OEMRequestSysIntr(0x01000105, 0);
    const DWORD s100 = OEMRequestSysIntr(0x01000164, 0);
    ASSERT_TRUE(kern::interruptEnable(s5));
    ASSERT_TRUE(kern::interruptEnable(s100));
    gpio().setPin(5, true);
    gpio().setPin(100, true);
    interruptsOn();
    EXPECT_EQ(eventLog(), (std::vector<DWORD>{s100, s5}));
}

TEST_F(Irq, GpioSourceWithoutEdgeAnswersNop) {
    const uint64_t writes = gpio().writes;
    EXPECT_EQ(OALGpioIsr(0), SYSINTR_NOP);
    EXPECT_LE(gpio().writes, writes + 1);  // at most the empty acknowledge of the finder
    gpio().injectEdge(3);  // an unmapped pin: quieted, nothing to signal
    EXPECT_EQ(OALGpioIsr(0), SYSINTR_NOP);
    EXPECT_FALSE(gpio().edgePending(3));
}

TEST_F(Irq, DmaChannelOfTheImageIsAcknowledgedAndRecorded) {
    ASSERT_TRUE(kern::interruptEnable(SYSINTR_DMA_OAL));
    interruptsOn();
    dma().complete(4, sim::Dma::kEndInterrupt);
    takePending();
    EXPECT_EQ(events(SYSINTR_DMA_OAL), 1u);
    EXPECT_EQ(bspArgs()->dmaStatus[4], sim::Dma::kInterrupt | sim::Dma::kEndInterrupt);
    EXPECT_EQ(dma().dcsr(4) & sim::Dma::kInterrupt, 0u);
    EXPECT_EQ(dma().dint(), 0u);
    EXPECT_EQ(conf(47), 0x53u);
}

TEST_F(Irq, DmaChannelOfADriverIsMaskedUntilDone) {
    ASSERT_TRUE(kern::interruptEnable(SYSINTR_DMA_DRIVER));
    interruptsOn();
    dma().complete(18);
    takePending();
    EXPECT_EQ(events(SYSINTR_DMA_DRIVER), 1u);
    EXPECT_EQ(conf(47), 0u);
    hal::write32(0xBFD00000 + 4 * 18, 0);  // the driver acknowledges its channel
    kern::interruptDone(SYSINTR_DMA_DRIVER);
    EXPECT_EQ(conf(47), 0x53u);
    EXPECT_EQ(events(SYSINTR_DMA_DRIVER), 1u);
}

TEST_F(Irq, DmaChannelNobodyOwnsIsAcknowledgedAndTheSourceStaysOn) {
    ASSERT_TRUE(kern::interruptEnable(SYSINTR_DMA_DRIVER));
    interruptsOn();
    dma().complete(9);
    takePending();
    EXPECT_EQ(kern::state().nops, 1u);
    EXPECT_EQ(dma().dint(), 0u);
    EXPECT_EQ(conf(47), 0x53u);  // the driver channels still interrupt
    dma().complete(20);
    takePending();
    EXPECT_EQ(events(SYSINTR_DMA_DRIVER), 1u);
    hal::write32(0xBFD00000 + 4 * 20, 0);
    EXPECT_EQ(OALDmaIsr(0), SYSINTR_NOP);  // no channel bit at all
}

TEST_F(Irq, UsbHostAndSlaveFollowTheControllerMode) {
    const DWORD host = OEMRequestSysIntr(IRQ_USB_HOST, 0);
    const DWORD slave = OEMRequestSysIntr(IRQ_USB_SLAVE, 0);
    ASSERT_TRUE(kern::interruptEnable(host));
    ASSERT_TRUE(kern::interruptEnable(slave));
    const DWORD regs = 0xBFF08000;
    hal::write32(regs + USB_INT_ENABLE, 0x1);
    hal::write32(regs + USB_MODE, USB_MODE_HOST);
    interruptsOn();
    usb().raise(0x1);
    takePending();
    EXPECT_EQ(events(host), 1u);
    EXPECT_EQ(conf(44), 0u);
    hal::write32(regs + USB_INT_STATUS, 0x1);
    kern::interruptDone(host);
    EXPECT_EQ(conf(44), 0x55u);
    hal::write32(regs + USB_MODE, USB_MODE_DEVICE);
    usb().raise(0x1);
    takePending();
    EXPECT_EQ(events(slave), 1u);
}

TEST_F(Irq, UsbOtgMaskFollowsTheEnablesOnEveryInterrupt) {
    const DWORD otg = OEMRequestSysIntr(IRQ_USB_OTG, 0);
    const DWORD host = OEMRequestSysIntr(IRQ_USB_HOST, 0);
    ASSERT_TRUE(kern::interruptEnable(otg));
    ASSERT_TRUE(kern::interruptEnable(host));
    const DWORD regs = 0xBFF08000;
    hal::write32(regs + USB_INT_ENABLE, 0x1);
    hal::write32(regs + USB_MODE, USB_MODE_HOST);
    interruptsOn();
    usb().raise(0x1);  // the first interrupt sees no OTG enable
    takePending();
    EXPECT_EQ(events(host), 1u);
    hal::write32(regs + USB_INT_STATUS, 0x1);
    kern::interruptDone(host);
    hal::write32(regs + USB_OTGSC, 0x01000000);  // ID-change interrupt enabled later
    usb().raiseOtg(0x00010000);
    takePending();
    EXPECT_EQ(events(otg), 1u);
    EXPECT_EQ(g_UsbOtgStatusMask, 0x00010000u);
}

TEST_F(Irq, UsbInterruptNobodyAskedForIsAcknowledged) {
    const DWORD slave = OEMRequestSysIntr(IRQ_USB_SLAVE, 0);
    ASSERT_TRUE(kern::interruptEnable(slave));
    const DWORD regs = 0xBFF08000;
    hal::write32(regs + USB_OTGSC, 0x02000000);
    interruptsOn();
    usb().raiseOtg(0x00020000);  // an OTG event, but no OTG SYSINTR was given out
    takePending();
    EXPECT_EQ(kern::state().nops, 1u);
    EXPECT_FALSE(usb().line());
    EXPECT_EQ(conf(44), 0x55u);  // the slave's interrupts still come
    hal::write32(regs + USB_INT_ENABLE, 0x1);
    hal::write32(regs + USB_MODE, USB_MODE_DEVICE);
    usb().raise(0x1);
    takePending();
    EXPECT_EQ(events(slave), 1u);
}

TEST_F(Irq, UsbDeviceEventSurvivesAnOtgEventNobodyOwns) {
    const DWORD slave = OEMRequestSysIntr(IRQ_USB_SLAVE, 0);
    ASSERT_TRUE(kern::interruptEnable(slave));
    const DWORD regs = 0xBFF08000;
    hal::write32(regs + USB_OTGSC, 0x02000000);  // an OTG interrupt enabled, but no OTG SYSINTR
    hal::write32(regs + USB_INT_ENABLE, 0x1);
    hal::write32(regs + USB_MODE, USB_MODE_DEVICE);
    usb().raiseOtg(0x00020000);
    usb().raise(0x1);  // both before the interrupt is taken
    interruptsOn();
    takePending();
    EXPECT_EQ(events(slave), 1u);
    EXPECT_EQ(kern::state().nops, 0u);
    EXPECT_EQ(hal::read32(regs + USB_OTGSC) & USB_OTGSC_STATUS, 0u) << "the unowned OTG event is acknowledged";
    EXPECT_EQ(hal::read32(regs + USB_INT_STATUS), 0x1u) << "the driver's event is left for the driver";
    EXPECT_EQ(conf(44), 0u) << "masked until its done call";
    hal::write32(regs + USB_INT_STATUS, 0x1);
    kern::interruptDone(slave);
    EXPECT_EQ(conf(44), 0x55u);
    EXPECT_FALSE(usb().line());
}

TEST_F(Irq, UsbOtgEventReachesItsOwnerAndTheDeviceEventNobodyOwnsIsAcknowledged) {
    const DWORD otg = OEMRequestSysIntr(IRQ_USB_OTG, 0);
    ASSERT_TRUE(kern::interruptEnable(otg));
    const DWORD regs = 0xBFF08000;
    hal::write32(regs + USB_OTGSC, 0x02000000);
    hal::write32(regs + USB_INT_ENABLE, 0x1);
    hal::write32(regs + USB_MODE, USB_MODE_HOST);  // host events, but no host SYSINTR
    usb().raise(0x1);
    interruptsOn();
    takePending();
    EXPECT_EQ(kern::state().nops, 1u);
    EXPECT_FALSE(usb().line());
    EXPECT_EQ(conf(44), 0x55u);
    usb().raiseOtg(0x00020000);
    takePending();
    EXPECT_EQ(events(otg), 1u);
    EXPECT_EQ(hal::read32(regs + USB_OTGSC) & USB_OTGSC_STATUS, 0x00020000u) << "left for the OTG driver";
}

TEST_F(Irq, SdSlotsReachTheirSysIntrs) {
    const DWORD mmc1 = OEMRequestSysIntr(IRQ_MMC1, 0);
    const DWORD mmc2 = OEMRequestSysIntr(IRQ_MMC2, 0);
    const DWORD mmc4 = OEMRequestSysIntr(IRQ_MMC4, 0);
    for (unsigned slot : {1u, 2u, 4u}) sdSignalsOn(slot);
    ASSERT_TRUE(kern::interruptEnable(mmc1));
    ASSERT_TRUE(kern::interruptEnable(mmc4));
    interruptsOn();
    sdh(2).raise(sim::Sdh::kCommandComplete);
    takePending();
    EXPECT_EQ(events(mmc2), 1u);
    EXPECT_EQ(conf(39), 0u);
    hal::write32(0xBFF81000 + SDH_INT_STATUS, 0xFFFFFFFF);  // slot 2's driver
    kern::interruptDone(mmc2);
    EXPECT_EQ(conf(39), 0x56u);
    sdh(1).raise(sim::Sdh::kCommandComplete);
    sdh(2).raise(sim::Sdh::kCommandComplete);
    takePending();
    EXPECT_EQ(events(mmc1), 1u);  // the first slot of the pair first
    sdh(4).raise(sim::Sdh::kCommandComplete);
    takePending();
    EXPECT_EQ(events(mmc4), 1u);
    EXPECT_EQ(conf(40), 0u);
    EXPECT_EQ(board().deviceAt(0xD4282800)->peek(0x7C) & 0xF, 0xFu);
}

TEST_F(Irq, SdSlotNobodyAskedForIsAcknowledged) {
    const DWORD mmc3 = OEMRequestSysIntr(IRQ_MMC3, 0);
    ASSERT_TRUE(kern::interruptEnable(mmc3));
    sdSignalsOn(3);
    sdSignalsOn(4);  // left on by whoever used slot 4 before
    interruptsOn();
    sdh(4).assertCardInterrupt(true);  // slot 4 has no SYSINTR, and its card keeps asking
    sdh(4).raise(sim::Sdh::kCommandComplete);
    takePending();
    EXPECT_FALSE(sdh(4).requesting());
    EXPECT_EQ(hal::read16(sdRegs(4) + SDH_INT_STATUS), sim::Sdh::kCardInterrupt) << "the card still holds it";
    EXPECT_TRUE(kern::logHas("[INT] No MMC2 Interrupt?"));
    EXPECT_EQ(events(mmc3), 1u);  // a SYSINTR of the pair, whose done unmasks the source
    kern::interruptDone(mmc3);
    EXPECT_EQ(conf(40), 0x5Fu);
    sdh(3).raise(sim::Sdh::kCommandComplete);
    takePending();
    EXPECT_EQ(events(mmc3), 2u);
    EXPECT_LT(kern::state().irqs, 5u);
}

// The card interrupt belongs to the card: the host's status bit follows it, a write of one
// does not clear it, and the slot signals only what its signal enables let through.
TEST_F(Irq, SdCardInterruptIsHeldByTheCardAndGatedByTheSignalEnables) {
    const DWORD regs = sdRegs(2);
    sdh(2).assertCardInterrupt(true);
    EXPECT_EQ(hal::read16(regs + SDH_INT_STATUS), sim::Sdh::kCardInterrupt);
    EXPECT_FALSE(sdh(2).requesting()) << "nothing enabled to signal";
    EXPECT_FALSE(board().irqLine(39));
    EXPECT_EQ(hal::read16(sdRegs(1) + SDH_SLOT_INT_STATUS), 0u);
    hal::write16(regs + 0x38, sim::Sdh::kCardInterrupt);
    EXPECT_TRUE(board().irqLine(39));
    EXPECT_EQ(hal::read16(sdRegs(1) + SDH_SLOT_INT_STATUS), 2u);
    hal::write16(regs + SDH_INT_STATUS, 0xFFFF);
    EXPECT_EQ(hal::read16(regs + SDH_INT_STATUS), sim::Sdh::kCardInterrupt) << "a write of one does not clear it";
    EXPECT_TRUE(board().irqLine(39));
    sdh(2).assertCardInterrupt(false);  // the card driver serviced the card
    EXPECT_EQ(hal::read16(regs + SDH_INT_STATUS), 0u);
    EXPECT_FALSE(board().irqLine(39));
    // Events latch until written one; the error summary bit 15 follows the error status.
    sdh(2).raise(sim::Sdh::kCommandComplete, 0x4);
    EXPECT_EQ(hal::read32(regs + SDH_INT_STATUS), 0x00048001u);
    EXPECT_FALSE(board().irqLine(39));
    hal::write16(regs + 0x3A, 0x4);
    EXPECT_TRUE(board().irqLine(39));
    hal::write32(regs + SDH_INT_STATUS, 0x00040000);
    EXPECT_EQ(hal::read32(regs + SDH_INT_STATUS), 0x1u);
    EXPECT_FALSE(board().irqLine(39));
    EXPECT_TRUE(board().guestErrors.empty());
}

TEST_F(Irq, IdleProfilerSourceNeverStaysMaskedForNothing) {
    PXA_INTCEnableSource(15, TRUE);
    interruptsOn();
    // Another match of timer 2 while nobody has asked for source 15.
    PXA_OST_SetTimer(6, ost().counter(2) + 50);
    board().clock.advance(50000);
    takePending();
    EXPECT_EQ(ost().status(2), 0u);
    EXPECT_EQ(conf(15), 0x51u);
    EXPECT_EQ(kern::state().nops, 1u);
    // The window match goes to the profiler.
    PXA_OST_SetTimer(7, ost().counter(2) + 50);
    board().clock.advance(50000);
    takePending();
    EXPECT_EQ(ost().status(2), 0u);
    EXPECT_EQ(kern::state().nops, 2u);
    // With a SYSINTR given out, the other matches go there, masked until done.
    const DWORD s = OEMRequestSysIntr(15, 0);
    ASSERT_TRUE(kern::interruptEnable(s));
    PXA_OST_SetTimer(8, ost().counter(2) + 50);
    board().clock.advance(50000);
    takePending();
    EXPECT_EQ(events(s), 1u);
    EXPECT_EQ(conf(15), 0u);
}

TEST_F(Irq, SpuriousTickSourceAnswersNop) {
    EXPECT_EQ(OALTickIsr(0), SYSINTR_NOP);
    EXPECT_EQ(OALTimer1Isr(0), SYSINTR_NOP);
    EXPECT_EQ(kern::nkglobal().dwCurMSec, 0u);
}

TEST_F(Irq, InterruptArrivesAfterAnIdleThatMaskedTheController) {
    // A long idle masks the IRQ at the controller; the wake clears the mask again.
    PXA_INTCGlobalMask(FALSE);
    interruptsOn();
    kern::idleOnce();  // wakes at the first tick, 1000 ms after the timer start
    EXPECT_EQ(kern::state().ticks, 1u);
    EXPECT_EQ(kern::nkglobal().dwCurMSec, 1000u);
    EXPECT_EQ(icu().apGlobalMask() & 0x2, 0u);
    EXPECT_EQ(icu().maskClearsOnWake, 1u);
    // And a device interrupt after it.
    const DWORD s = OEMRequestSysIntr(0x01000114, 0);
    ASSERT_TRUE(kern::interruptEnable(s));
    board().clock.schedule(board().clock.now() + 5000000, [] { sim::board().find<sim::Gpio>()->setPin(20, true); });
    kern::idleOnce();
    EXPECT_EQ(events(s), 1u);
    EXPECT_EQ(kern::state().ticks, 1u);
}

// A run of the idle kernel ends in the middle of an idle, with no interrupt to wake it: the
// interrupts the kernel lets in afterwards still come.
TEST_F(Irq, InterruptArrivesAfterARunThatEndedInAnIdle) {
    const kern::RunSummary r = kern::runIdle(2500);
    ASSERT_EQ(r.virtualMs, 2500u);
    EXPECT_EQ(icu().apGlobalMask() & 0x2, 0u);
    const DWORD s = OEMRequestSysIntr(0x01000114, 0);  // GPIO 20, rising edge
    ASSERT_TRUE(kern::interruptEnable(s));
    interruptsOn();
    gpio().setPin(20, true);
    takePending();
    EXPECT_EQ(events(s), 1u);
}

TEST_F(Irq, InterruptsFromEveryKindOfSourceReachTheKernelInOneRun) {
    const DWORD g = OEMRequestSysIntr(0x01000114, 0);
    const DWORD host = OEMRequestSysIntr(IRQ_USB_HOST, 0);
    const DWORD mmc1 = OEMRequestSysIntr(IRQ_MMC1, 0);
    for (DWORD s : {g, host, mmc1, SYSINTR_DMA_OAL}) ASSERT_TRUE(kern::interruptEnable(s));
    const DWORD regs = 0xBFF08000;
    hal::write32(regs + USB_INT_ENABLE, 0x1);
    hal::write32(regs + USB_MODE, USB_MODE_HOST);
    // Drivers: quiet the device, then done.
    kern::setIst(g, [](DWORD s) { kern::interruptDone(s); });
    kern::setIst(host, [regs](DWORD s) {
        hal::write32(regs + USB_INT_STATUS, 0xFFFFFFFF);
        kern::interruptDone(s);
    });
    sdSignalsOn(1);
    kern::setIst(mmc1, [](DWORD s) {
        hal::write32(0xBFF80000 + SDH_INT_STATUS, 0xFFFFFFFF);
        kern::interruptDone(s);
    });
    auto at = [](uint64_t ms, std::function<void()> f) {
        sim::board().clock.schedule(sim::board().clock.now() + ms * 1000000, std::move(f));
    };
    at(100, [] { sim::board().find<sim::Gpio>()->setPin(20, true); });
    at(200, [] { sim::board().find<sim::Usb>()->raise(0x1); });
    at(300, [] { sdh(1).raise(sim::Sdh::kCommandComplete); });
    at(400, [] { sim::board().find<sim::Dma>()->complete(5); });
    at(2500, [] { sim::board().find<sim::Usb>()->raise(0x1); });
    const kern::RunSummary r = kern::runIdle(3000);
    EXPECT_EQ(events(g), 1u);
    EXPECT_EQ(events(host), 2u);
    EXPECT_EQ(events(mmc1), 1u);
    EXPECT_EQ(events(SYSINTR_DMA_OAL), 1u);
    EXPECT_EQ(r.ticks, 3u);
    EXPECT_EQ(r.irqs, 3u + 5u);
    EXPECT_EQ(conf(44), 0x55u);
    EXPECT_EQ(conf(39), 0x56u);
}

}  // namespace
