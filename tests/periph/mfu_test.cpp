// The Ethernet controller's driver against the controller model and its PHY: the management
// interface and its time-outs, PHY detection and reset, the port's stop and start, the rings,
// single frames out and in, and the suspend and resume hooks.
#include <functional>

#include "common/image_test.h"
#include "drivers/mfu.h"
#include "periph/mfu_port.h"
#include "sim/chips/eth_phy.h"
#include "sim/machine.h"
#include "sim/models/cpld.h"
#include "sim/models/mfu.h"
#include "sim/models/pmua.h"

namespace {

using mfuport::kBufPa;
using mfuport::kDescPa;

// The port's owner has set the port up: pins, the controller's clock, the context's register
// base and areas (what the monitor's set-up does on the board).
class Port : public qtest::Booted {
protected:
    MFU_CONTEXT* ctx = nullptr;
    void SetUp() override {
        qtest::Booted::SetUp();
        ctx = mfuport::setUp();
        // Several tests compare the whole log text, so what the set-up printed has to go first.
        kern::clearLog();
    }
    static sim::Mfu& mfu() { return qtest::model<sim::Mfu>(); }
    static sim::EthPhy& phy() { return *sim::machine().part<sim::EthPhy>(); }
    static bool logHas(const std::string& text) { return kern::logText().find(text) != std::string::npos; }
    static size_t logCount(const std::string& text) {
        size_t n = 0;
        // The search resumes one character after the last hit, so overlapping occurrences would be
        // counted too.
        for (size_t at = kern::logText().find(text); at != std::string::npos; at = kern::logText().find(text, at + 1))
            ++n;
        return n;
    }
    static uint64_t now() { return sim::board().clock.now(); }
    // Moves virtual time on; frames leave and arrive in the controller model as it passes, so a
    // test has to wait before it looks at their results.
    static void wait(uint64_t ns) { sim::board().clock.advance(ns); }
    // Descriptors and buffers as the controller sees them, in DRAM.
    static uint8_t* dram(uint32_t pa) { return sim::board().phys(pa); }
    static uint32_t word(uint32_t pa) { return sim::board().physRead32(pa); }
    // Builds the halfword low byte first, matching the little-endian layout of the descriptors.
    static uint16_t half(uint32_t pa) { return static_cast<uint16_t>(dram(pa)[0] | dram(pa)[1] << 8); }
    // Descriptors are 16 bytes long and the first 16 form the transmit ring: slot 3 lies at
    // 0x00A00000 + 0x30 = 0x00A00030.
    static uint32_t txDesc(unsigned slot) { return kDescPa + 16 * slot; }
    // The receive ring follows the transmit ring in the same area: slot 1 is descriptor 17, at
    // 0x00A00000 + 0x110 = 0x00A00110.
    static uint32_t rxDesc(unsigned slot) { return kDescPa + 16 * (16 + slot); }
    // Buffers are split the same way, 16 for transmit and then 16 for receive, so receive slot 0
    // starts at 0x00A10000 + 0x8000 = 0x00A18000.
    static uint32_t rxBuf(unsigned slot) { return kBufPa + 2048 * (16 + slot); }
    // Byte i is seed + 7 * i modulo 256, so frame(60, 1) begins 1, 8, 15. Frames with different
    // seeds differ at each position, and a copy shifted by a byte or two no longer matches.
    static std::vector<uint8_t> frame(size_t n, uint8_t seed) {
        std::vector<uint8_t> f(n);
        for (size_t i = 0; i < n; ++i) f[i] = static_cast<uint8_t>(seed + 7 * i);
        return f;
    }
    // A started port with its rings.
    void start() {
        // The rings come before MFU_Init, which starts the receiver. A failed ASSERT here returns
        // from this helper alone; the calling test carries on.
        ASSERT_EQ(MFU_InitRings(ctx), MFU_OK);
        ASSERT_EQ(MFU_Init(), 1u);
        kern::clearLog();
    }
};

// --- management interface ------------------------------------------------------------------

struct Smi {
    const char* what;
    // Run after the port is set up and before the read; nullptr leaves the models as they are.
    std::function<void()> fault;
    DWORD status;
    // Ignored for a failing status, where the test expects the caller's word untouched instead.
    DWORD value;          // when the read succeeds
    const char* message;  // a log line the read prints, or nullptr
    uint64_t minNs;       // the virtual time the read takes at least
};
class Management : public Port, public ::testing::WithParamInterface<Smi> {};

TEST_P(Management, ReadOfTheStatusRegister) {
    const Smi& c = GetParam();
    if (c.fault) c.fault();
    // A failed read must not store anything, so the word starts with a marker that has to survive
    // a time-out.
    DWORD v = 0xDEAD;
    const uint64_t t0 = now();
    EXPECT_EQ(MFU_SmiRead(ctx, MFU_PHY_ADDRESS, 1, &v), c.status);
    EXPECT_GE(now() - t0, c.minNs);
    EXPECT_EQ(v, c.status == MFU_OK ? c.value : 0xDEADu);
    EXPECT_EQ(kern::logText(), c.message ? c.message : "");
}
// An absent PHY is no error at this level: the read succeeds with 0xFFFF, and MFU_PhyDetect is
// what turns that into MFU_NO_PHY. Both time-outs must last at least 10 * 195000 ns, or 1.95 ms,
// but a line is logged just for the stuck busy bit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Management,
    ::testing::Values(
        Smi{"PHY answers", nullptr, MFU_OK, sim::EthPhy::kBmsr, nullptr, sim::Mfu::kSmiFrameNs},
        Smi{"busy never clears", [] { qtest::model<sim::Mfu>().smiStuckBusy = true; }, MFU_TIMEOUT, 0,
            "pxa168 PHY busy timeout, port 0, val=0x10000000\r\n", 10 * 195000},
        Smi{"valid never sets", [] { sim::machine().part<sim::EthPhy>()->answers = false; }, MFU_TIMEOUT, 0, nullptr,
            10 * 195000},
        Smi{"PHY absent", [] { sim::machine().part<sim::EthPhy>()->present = false; }, MFU_OK, 0xFFFF, nullptr,
            sim::Mfu::kSmiFrameNs}),
    qtest::CaseName{});

TEST_F(Port, WriteWhileTheInterfaceStaysBusyTimesOut) {
    mfu().smiStuckBusy = true;
    const uint64_t t0 = now();
    EXPECT_EQ(MFU_SmiWrite(ctx, MFU_PHY_ADDRESS, 4, 0x1E1), MFU_TIMEOUT);
    EXPECT_GE(now() - t0, 10u * 195000);
    // The write's message differs from the read's: it carries no register value and ends in a bare
    // line feed.
    EXPECT_EQ(kern::logText(), "pxa168 PHY busy timeout, port 0\n");
    // The driver gives up before issuing the command, so the PHY sees nothing of the write.
    EXPECT_EQ(phy().writes, 0u);
}

TEST_F(Port, WriteReachesThePhyAndTheNextCommandWaitsForIt) {
    ASSERT_EQ(MFU_SmiWrite(ctx, MFU_PHY_ADDRESS, 4, 0x1E1), MFU_OK);
    DWORD v = 0;
    // There is no wait in between on purpose: the read itself has to hold off until the write's
    // frame is over.
    ASSERT_EQ(MFU_SmiRead(ctx, MFU_PHY_ADDRESS, 4, &v), MFU_OK);
    EXPECT_EQ(v, 0x1E1u);
    EXPECT_TRUE(sim::board().guestErrors.empty());  // no command written while busy
}

struct Detect {
    const char* what;
    std::function<void()> fault;
    DWORD status;
    // Joined in order, these make up the complete expected log, so an extra line fails the case as
    // well as a lost one.
    std::vector<const char*> lines;
};
class Detection : public Port, public ::testing::WithParamInterface<Detect> {};

TEST_P(Detection, ReadsStatusAndIdentifier) {
    // MFU_PhyDetect is given no PHY address, so the controller's address field is loaded first,
    // while the PHY is still in order.
    ASSERT_EQ(MFU_SetPhyAddr(ctx, MFU_PHY_ADDRESS), MFU_OK);
    if (GetParam().fault) GetParam().fault();
    EXPECT_EQ(MFU_PhyDetect(ctx), GetParam().status);
    std::string want;
    for (const char* l : GetParam().lines) want += l;
    EXPECT_EQ(kern::logText(), want);
}
// An absent PHY is recognised from the status value, with one line logged. With a silent one, the
// failed status read does not end the detection: both identifier reads are still tried and logged.
INSTANTIATE_TEST_SUITE_P(
    Phys, Detection,
    ::testing::Values(Detect{"present", nullptr, MFU_OK, {}},
                      Detect{"absent", [] { sim::machine().part<sim::EthPhy>()->present = false; }, MFU_NO_PHY,
                             {"PXA168 MFU: MII_STATUS = 0xffff \r\n"}},
                      Detect{"silent", [] { sim::machine().part<sim::EthPhy>()->answers = false; }, MFU_NO_PHY,
                             {"PXA168 MFU: read MII_BMSR failed \r\n", "PXA168 MFU: read MII_PHYSID1 failed \r\n",
                              "PXA168 MFU: read MII_PHYSID2 failed \r\n"}}),
    qtest::CaseName{});

TEST_F(Port, PhyAddressOfPortTwoChangesOnlyItsField) {
    ctx->port = 2;
    // Port two's address is the five-bit field at bits 10 to 14, clear in this value while the
    // other bits are set. Writing 0x15 adds 0x15 << 10 = 0x5400, which gives 0xFFFFD7FF; a
    // disturbed neighbour would show as a cleared bit.
    MFU_WriteReg(ctx, MFU_PHY_ADDR, 0xFFFF83FF);
    EXPECT_EQ(MFU_SetPhyAddr(ctx, 0x15), MFU_OK);
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_PHY_ADDR), 0xFFFFD7FFu);
    EXPECT_EQ(MFU_GetPhyAddr(ctx), 0x15);
    // Port 3 is refused with MFU_TIMEOUT before any register is written, which the unchanged write
    // count shows.
    ctx->port = 3;
    const uint64_t writes = mfu().writes;
    EXPECT_EQ(MFU_SetPhyAddr(ctx, 1), MFU_TIMEOUT);
    EXPECT_EQ(mfu().writes, writes);
}

TEST_F(Port, PhyResetWaitsForTheResetBitToClear) {
    ASSERT_EQ(MFU_SetPhyAddr(ctx, MFU_PHY_ADDRESS), MFU_OK);
    phy().write(0, 0x1100);  // not the power-on value: the reset brings that back
    // Keeps the reset bit set for a few reads, so the driver has to poll rather than look once.
    phy().resetReads = 5;
    EXPECT_EQ(MFU_PhyReset(ctx), MFU_OK);
    EXPECT_EQ(phy().resets, 1u);
    EXPECT_EQ(phy().peek(0), sim::EthPhy::kBmcrPowerOn);
}

TEST_F(Port, PhyResetThatNeverEndsGivesUpAfterAThousandReads) {
    ASSERT_EQ(MFU_SetPhyAddr(ctx, MFU_PHY_ADDRESS), MFU_OK);
    // Far more reads than the driver makes, so for it the reset bit stays set.
    phy().resetReads = UINT32_MAX;
    const uint64_t reads = phy().reads;
    EXPECT_EQ(MFU_PhyReset(ctx), MFU_TIMEOUT);
    EXPECT_EQ(phy().reads - reads, 1001u);  // the read before the reset, then a thousand
}

// --- port start and stop --------------------------------------------------------------------

TEST_F(Port, InitFindsThePhyResetsItAndStartsThePort) {
    // MFU_Init reports 1 for success and 0 for failure, unlike the calls that return an MFU_
    // status.
    EXPECT_EQ(MFU_Init(), 1u);
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_PHY_ADDR) & 0x1F, 31u);
    EXPECT_EQ(phy().resets, 1u);
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_INT_MASK), 0x101u);
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_PORT_CONFIG), 0x1081u);
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_SDMA_CONFIG), 0x32F0u);
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_PORT_CONFIG_EXT), 0x10204038u);
    EXPECT_TRUE(mfu().receiving());
    // If the dump line were missing, its position would be npos and the comparison would fail. A
    // missing reset line would let it pass, which is why the next check looks for that text
    // itself.
    EXPECT_LT(kern::logText().find("[MFU:PHY] Reg 2 = 0x141\r\n"), kern::logText().find("PXA168 10/100 reset is done \r\n"));
    EXPECT_TRUE(logHas("PXA168 10/100 reset is done \r\nPXA168_MFU: Port Started \r\n"));
    EXPECT_EQ(logCount("[MFU:PHY] Reg "), 16u);
}

TEST_F(Port, InitWithoutAPhyFailsAfterThreeTries) {
    phy().present = false;
    EXPECT_EQ(MFU_Init(), 0u);
    // Each try logs this line once, so the count gives the number of tries.
    EXPECT_EQ(logCount("PXA168 MFU: MII_STATUS = 0xffff \r\n"), 3u);
    EXPECT_TRUE(logHas("PXA168 10/100 init failed \r\n[MFU:PHY] Dumping Registers\r\n"));
    EXPECT_EQ(logCount("[MFU:PHY] Dumping Registers"), 2u);
    // A failed start must leave the port quiet, with the receiver off and its interrupts masked.
    EXPECT_FALSE(mfu().receiving());
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_INT_MASK), 0u);
}

TEST_F(Port, StopWaitsForTheDmaToGoIdle) {
    EXPECT_EQ(MFU_Stop(ctx), MFU_OK);
    EXPECT_EQ(mfu().counters.aborts, 1u);
    EXPECT_GE(mfu().readsAt[MFU_SDMA_CMD], 2u);  // set at first, clear once idle
    // This value is written once the DMA is idle; after a time-out it must be absent, as the next
    // test checks.
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_PORT_CONFIG), 0x1000u);
}

TEST_F(Port, StopOfADmaThatNeverGoesIdleTimesOut) {
    mfu().abortStuck = true;
    EXPECT_EQ(MFU_Stop(ctx), MFU_TIMEOUT);
    EXPECT_EQ(kern::logText(), "PXA168 MFU: enter Idle timeout \r\n");
    // The bound on the polling: the driver must come back after this many reads even though the
    // abort stays pending.
    EXPECT_EQ(mfu().readsAt[MFU_SDMA_CMD], 2001u);
    EXPECT_NE(MFU_ReadReg(ctx, MFU_PORT_CONFIG), 0x1000u);
}

TEST_F(Port, InitRingsLinksBothRingsAndLoadsThePointers) {
    ASSERT_EQ(MFU_InitRings(ctx), MFU_OK);
    for (unsigned i = 0; i < 16; ++i) {
        // The word at offset 0 holds the owner in its top bit. Zero leaves a transmit slot with
        // the driver, while 0x80800000 hands a receive slot to the DMA.
        EXPECT_EQ(word(txDesc(i)), 0u);
        EXPECT_EQ(half(txDesc(i) + 6), 0u);
        EXPECT_EQ(word(txDesc(i) + 8), kBufPa + 2048 * i);
        // The modulo closes the ring: slot 15 links to (15 + 1) % 16 = slot 0.
        EXPECT_EQ(word(txDesc(i) + 12), txDesc((i + 1) % 16));
        EXPECT_EQ(word(rxDesc(i)), 0x80800000u);
        EXPECT_EQ(half(rxDesc(i) + 4), 0u);
        // Offset 6 holds the buffer size on the receive side and the byte count on the transmit
        // side; offset 4 is the received count. The size given is 0x600, less than the 2048 bytes
        // between buffers.
        EXPECT_EQ(half(rxDesc(i) + 6), 0x600u);
        EXPECT_EQ(word(rxDesc(i) + 8), rxBuf(i));
        EXPECT_EQ(word(rxDesc(i) + 12), rxDesc((i + 1) % 16));
    }
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_CUR_TX_DESC), txDesc(0));
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_CUR_RX_DESC), rxDesc(0));
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_FIRST_RX_DESC), rxDesc(0));
}

// --- frames out -------------------------------------------------------------------------

TEST_F(Port, SendTakesTheCurrentSlotAndTheFrameGoesOut) {
    start();
    const auto f = frame(60, 1);
    ASSERT_EQ(MFU_Send(f.data(), 60), MFU_OK);
    EXPECT_EQ(ctx->txIndex, 1);
    EXPECT_EQ(half(txDesc(0) + 6), 60u);
    wait(100000);
    ASSERT_EQ(mfu().sent().size(), 1u);
    EXPECT_EQ(mfu().sent()[0], f);
    EXPECT_EQ(word(txDesc(0)), 0x00C70000u);  // handed back
    // The controller has followed the link to the next slot, in step with the driver's txIndex.
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_CUR_TX_DESC), txDesc(1));
}

TEST_F(Port, SendWrapsTheRingFromFifteenToZero) {
    start();
    std::vector<std::vector<uint8_t>> frames;
    // Two frames more than the ring has slots, so slots 0 and 1 are used twice.
    for (unsigned i = 0; i < 18; ++i) {
        frames.push_back(frame(60 + i, static_cast<uint8_t>(i)));
        ASSERT_EQ(MFU_Send(frames.back().data(), static_cast<DWORD>(frames.back().size())), MFU_OK) << i;
        EXPECT_EQ(ctx->txIndex, (i + 1) % 16) << i;
        // Gives the frame time to leave, so its slot is back with the driver when the ring comes
        // round.
        wait(20000);
    }
    EXPECT_EQ(std::vector<std::vector<uint8_t>>(mfu().sent().begin(), mfu().sent().end()), frames);
    EXPECT_EQ(half(txDesc(0) + 6), 60u + 16);  // slot 0 carried the 17th frame
    EXPECT_FALSE(logHas("owner bit"));
}

// The transmitter still sends the previous frame when the next one is queued: it takes the
// next descriptor as soon as it is handed over, so the count and the bytes must be there.
TEST_F(Port, SendRightBehindASendKeepsBothFramesWhole) {
    start();
    // Both the lengths and the seeds differ, so a count or bytes taken from the wrong frame would
    // show.
    const auto a = frame(14, 0x10), b = frame(60, 0x20);
    ASSERT_EQ(MFU_Send(a.data(), 14), MFU_OK);
    ASSERT_EQ(MFU_Send(b.data(), 60), MFU_OK);
    wait(100000);
    ASSERT_EQ(mfu().sent().size(), 2u);
    EXPECT_EQ(mfu().sent()[0], a);
    EXPECT_EQ(mfu().sent()[1], b);
}

TEST_F(Port, SendToASlotTheDmaStillOwnsTakesItBack) {
    start();
    const auto f = frame(60, 3);
    // The top bit marks the descriptor as the DMA's. It is planted after start(), because setting
    // up the rings would clear it.
    const uint32_t stale = 0x80C70000 | 0x1234;
    std::memcpy(dram(txDesc(0)), &stale, 4);
    // The stale owner is reported but does not stop the send.
    ASSERT_EQ(MFU_Send(f.data(), 60), MFU_OK);
    EXPECT_TRUE(logHas("TX: TX DMA owner bit is not cleared.\r\noffset: 0x0, value: 0x"));
    EXPECT_EQ(logCount("offset: 0x"), 2u + (0x4E4 - 0x400) / 4 + 1);
}

struct Size {
    const char* what;
    DWORD length;
    DWORD status;
};
class SendSize : public Port, public ::testing::WithParamInterface<Size> {};

TEST_P(SendSize, FramesLargerThanABufferAreRefused) {
    start();
    // Shorter than the largest length tried, so the refusal has to come before any byte is copied.
    std::vector<uint8_t> f(4096, 0x5A);
    const DWORD st = MFU_Send(f.data(), GetParam().length);
    EXPECT_EQ(st, GetParam().status);
    wait(1000000);
    // The flag has to be released on the refusing path as well; left set, it would make later
    // sends and receives give up as busy.
    EXPECT_EQ(g_MfuTxBusy, 0u);
    if (st == MFU_OK) {
        ASSERT_EQ(mfu().sent().size(), 1u);
        EXPECT_EQ(mfu().sent()[0].size(), GetParam().length);
        EXPECT_EQ(ctx->txIndex, 1);
    } else {
        EXPECT_TRUE(mfu().sent().empty());
        EXPECT_EQ(ctx->txIndex, 0);
        EXPECT_EQ(kern::logText(), "TX: package size is larger than 0x800. \r\n");
        // A refused frame leaves the slot as the ring set-up made it, ready for the next send.
        EXPECT_EQ(word(txDesc(0)), 0u);
        EXPECT_EQ(half(txDesc(0) + 6), 0u);
    }
}
// The limit lies between 2047 and 2048, so a length equal to the buffer's size is already refused.
// A length of zero is accepted and goes out as an empty frame.
INSTANTIATE_TEST_SUITE_P(Lengths, SendSize,
                         ::testing::Values(Size{"empty", 0, MFU_OK}, Size{"one short of a buffer", 2047, MFU_OK},
                                           Size{"a whole buffer", 2048, MFU_TIMEOUT},
                                           Size{"two buffers", 4096, MFU_TIMEOUT},
                                           Size{"all ones", 0xFFFFFFFF, MFU_TIMEOUT}),
                         qtest::CaseName{});

TEST_F(Port, SendWhileTheReceiverIsBusyGivesUp) {
    start();
    // Set by hand to act as a receive in progress; nothing clears it, so the send has to run out
    // of patience.
    g_MfuRxBusy = 1;
    const auto f = frame(60, 1);
    const uint64_t t0 = now();
    EXPECT_EQ(MFU_Send(f.data(), 60), MFU_TX_BUSY);
    EXPECT_GE(now() - t0, 10u * 9000);
    EXPECT_EQ(kern::logText(), "TX: TX is busy and wait for 80 us.\r\n");
    BYTE buf[MFU_RX_MAX_FRAME];
    DWORD n = 77;
    // The same the other way round: a send in progress holds off a receive, which must still set
    // the caller's length to 0 instead of leaving the 77.
    g_MfuRxBusy = 0;
    g_MfuTxBusy = 1;
    EXPECT_EQ(MFU_Receive(buf, &n), MFU_RX_BUSY);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(logHas("RX: RX is timeout\r\n"));
}

// --- frames in ---------------------------------------------------------------------------

TEST_F(Port, ReceiveDeliversTheFrameFromBufferPlusTwo) {
    start();
    const auto f = frame(58, 9);
    mfu().queueFrame(f);
    // lastArrivalNs() is a point in time, so the difference to now() is what is left to wait.
    wait(mfu().lastArrivalNs() - now());
    // The controller puts two padding bytes in front of the frame and counts the four of the FCS
    // behind it: 2 + 58 + 4 = 64.
    EXPECT_EQ(half(rxDesc(0) + 4), 64u);  // padding, frame, FCS
    EXPECT_EQ(dram(rxBuf(0))[0], 0);
    EXPECT_EQ(dram(rxBuf(0))[2], f[0]);
    EXPECT_NE(MFU_ReadReg(ctx, MFU_INT_CAUSE), 0u);
    std::vector<BYTE> buf(MFU_RX_MAX_FRAME, 0xEE);
    DWORD n = 0;
    ASSERT_EQ(MFU_Receive(buf.data(), &n), MFU_OK);
    ASSERT_EQ(n, 58u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 58), f);
    // The marker just behind the frame survives, so the FCS is not passed on to the caller.
    EXPECT_EQ(buf[58], 0xEE);
    EXPECT_EQ(ctx->rxIndex, 1);
    EXPECT_EQ(word(rxDesc(0)), 0x80800000u);  // back to the DMA
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_INT_CAUSE), 0u);
    // Slot 1 still belongs to the DMA, so there is no frame and the length goes back to 0.
    EXPECT_EQ(MFU_Receive(buf.data(), &n), MFU_NO_FRAME);
    EXPECT_EQ(n, 0u);
}

TEST_F(Port, ReceiveKeepsTheCausesWhenAskedTo) {
    start();
    // With this set, MFU_Receive leaves the interrupt causes pending, where it otherwise clears
    // them.
    ctx->keepCause = 1;
    mfu().queueFrame(frame(60, 1));
    wait(mfu().lastArrivalNs() - now());
    BYTE buf[MFU_RX_MAX_FRAME];
    DWORD n = 0;
    ASSERT_EQ(MFU_Receive(buf, &n), MFU_OK);
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_INT_CAUSE), sim::Mfu::CAUSE_RX);
}

TEST_F(Port, ReceiveWalksTheRingAndWraps) {
    start();
    std::vector<BYTE> buf(MFU_RX_MAX_FRAME);
    for (unsigned i = 0; i < 20; ++i) {
        const auto f = frame(46 + i, static_cast<uint8_t>(i));
        mfu().queueFrame(f);
        wait(mfu().lastArrivalNs() - now());
        DWORD n = 0;
        ASSERT_EQ(MFU_Receive(buf.data(), &n), MFU_OK) << i;
        ASSERT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), f) << i;
    }
    // Twenty frames through 16 slots leave the index at 20 % 16 = 4.
    EXPECT_EQ(ctx->rxIndex, 4);
    // Each slot was given back in time; otherwise the 17th frame would have found no descriptor.
    EXPECT_EQ(mfu().counters.rxNoDescriptor, 0u);
}

// A received count the DMA reports: what a caller's buffer of MFU_RX_MAX_FRAME bytes gets.
struct Count {
    const char* what;
    uint16_t count;
    DWORD status;
    DWORD length;
};
class ReceiveCount : public Port, public ::testing::WithParamInterface<Count> {};

TEST_P(ReceiveCount, OnlyLengthsABufferHoldsAreCopied) {
    start();
    const Count& c = GetParam();
    // A frame that fills slot 0's buffer, whose count the DMA then reports as this one.
    mfu().queueFrame(std::vector<uint8_t>(MFU_RX_MAX_FRAME, 0x3C));
    wait(mfu().lastArrivalNs() - now());
    ASSERT_EQ(half(rxDesc(0) + 4), 0x600u);
    // Changes the count in DRAM after the frame has arrived and before the driver reads it; the
    // owner word and the data stay as the controller left them.
    std::memcpy(dram(rxDesc(0) + 4), &c.count, 2);
    // The 0x10000 extra bytes are more than a 16-bit count can reach, so a copy that trusted the
    // count would land in the markers and be seen.
    std::vector<BYTE> buf(MFU_RX_MAX_FRAME + 0x10000, 0xEE);
    DWORD n = 0xDEAD;
    EXPECT_EQ(MFU_Receive(buf.data(), &n), c.status);
    EXPECT_EQ(n, c.length);
    for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], i < c.length ? 0x3C : 0xEE) << i;
    EXPECT_EQ(word(rxDesc(0)), 0x80800000u);  // recycled either way
    EXPECT_EQ(ctx->rxIndex, 1);
    // The ring goes on: the next frame arrives in slot 1 and is delivered.
    const auto f = frame(60, 5);
    mfu().queueFrame(f);
    wait(mfu().lastArrivalNs() - now());
    ASSERT_EQ(MFU_Receive(buf.data(), &n), MFU_OK);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), f);
}
// The delivered length is the count less 6 for padding and FCS: 6 gives 0, and 0x600 gives 1530, a
// full MFU_RX_MAX_FRAME. Below 6 the subtraction would wrap to a huge length, and above 0x600 the
// result would overrun the caller's buffer, so both are dropped.
INSTANTIATE_TEST_SUITE_P(Counts, ReceiveCount,
                         ::testing::Values(Count{"zero", 0, MFU_NO_FRAME, 0}, Count{"five", 5, MFU_NO_FRAME, 0},
                                           Count{"six, an empty frame", 6, MFU_OK, 0},
                                           Count{"a whole buffer", 0x600, MFU_OK, MFU_RX_MAX_FRAME},
                                           Count{"one past the buffer", 0x601, MFU_NO_FRAME, 0},
                                           Count{"all ones", 0xFFFF, MFU_NO_FRAME, 0}),
                         qtest::CaseName{});

TEST_F(Port, AFrameWithNoFreeDescriptorIsDropped) {
    start();
    // No MFU_Receive runs in between, so the first 16 frames use up the ring and the 17th finds
    // slot 0 still taken.
    for (unsigned i = 0; i < 17; ++i) mfu().queueFrame(frame(60, static_cast<uint8_t>(i)));
    wait(mfu().lastArrivalNs() - now());
    EXPECT_EQ(mfu().counters.rxDelivered, 16u);
    EXPECT_EQ(mfu().counters.rxNoDescriptor, 1u);
}

// --- suspend and resume -------------------------------------------------------------------

TEST_F(Port, ResumeOfAPortWithoutAReceiveRingDoesNothing) {
    MFU_PreSuspend();
    EXPECT_EQ(g_pMfuContext, ctx);
    EXPECT_EQ(ctx->wasRunning, 0u);
    // Reads are compared too, since even looking at a register counts as touching the controller.
    const uint64_t writes = mfu().writes, reads = mfu().reads;
    const uint64_t clockWrites = qtest::model<sim::Pmua>().writes;
    MFU_PostResume();
    EXPECT_EQ(mfu().writes, writes);
    EXPECT_EQ(mfu().reads, reads);
    EXPECT_EQ(qtest::model<sim::Pmua>().writes, clockWrites);
}

// A controller whose clock is off does not answer: the suspend hook reads none of its
// registers and keeps no port running.
TEST_F(Port, ASuspendWithTheUnitUnclockedReadsNothingAndKeepsNoPort) {
    start();
    // Clears the unit's clock control; from here the model counts any access to the controller in
    // gatedAccesses.
    qtest::model<sim::Pmua>().poke(0xFC, 0);
    const uint64_t reads = mfu().reads;
    MFU_PreSuspend();
    EXPECT_EQ(ctx->wasRunning, 0u);
    EXPECT_EQ(mfu().reads, reads);
    EXPECT_EQ(mfu().gatedAccesses, 0u);
}

TEST_F(Port, ResumeDoesNothingAfterTheRingWentAwayAlsoWhenItRanBefore) {
    start();
    MFU_PreSuspend();
    // The first round must leave the flag set, so the second suspend has to clear it actively and
    // not merely find it at zero.
    ASSERT_EQ(ctx->wasRunning, 1u);
    MFU_PostResume();
    MFU_WriteReg(ctx, MFU_FIRST_RX_DESC, 0);  // the port's driver took its ring away
    MFU_PreSuspend();
    EXPECT_EQ(ctx->wasRunning, 0u);
    const uint64_t writes = mfu().writes;
    MFU_PostResume();
    EXPECT_EQ(mfu().writes, writes);
}

TEST_F(Port, ResumeBringsThePortBackWithItsRingsWhereTheyWere) {
    sim::BoardLogic& logic = *sim::machine().part<sim::BoardLogic>();
    start();
    const auto f = frame(60, 1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(MFU_Send(f.data(), 60), MFU_OK);
        wait(20000);
    }
    // MFU_Receive is not called for this frame, yet the saved pointer is slot 1: the suspend hook
    // keeps where the controller stands, not how far the driver has read.
    mfu().queueFrame(frame(60, 2));
    wait(mfu().lastArrivalNs() - now());
    MFU_PreSuspend();
    ASSERT_EQ(ctx->wasRunning, 1u);
    EXPECT_EQ(ctx->savedTx, txDesc(3));
    EXPECT_EQ(ctx->savedCurRx, rxDesc(1));
    EXPECT_EQ(ctx->savedFirstRx, rxDesc(0));

    // The SoC is switched off: the controller returns to its reset values, its clock is off.
    mfu().reset();
    qtest::model<sim::Pmua>().poke(0xFC, 0);
    // Taken just before the resume, so the later difference counts its PHY reset apart from the
    // one in start().
    const uint64_t resets = phy().resets;
    sim::board().busWrite(sim::BoardLogic::kBase + 0xF0000, 0x8, 2);  // the PHY's control line high
    ASSERT_TRUE(logic.output(3));

    MFU_PostResume();
    // The pointers go back to where they stood and not to slot 0; a rewound ring would no longer
    // agree with the driver's own indices.
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_CUR_TX_DESC), txDesc(3));
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_CUR_RX_DESC), rxDesc(1));
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_FIRST_RX_DESC), rxDesc(0));
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_INT_MASK), 0x101u);
    EXPECT_EQ(MFU_ReadReg(ctx, MFU_PHY_ADDR) & 0x1F, 31u);
    EXPECT_EQ(phy().resets, resets + 1);
    EXPECT_TRUE(mfu().receiving());
    EXPECT_FALSE(logic.output(3));  // the PHY's control line, cleared by the resume

    // A frame now lands where the ring stood.
    const auto g = frame(50, 3);
    mfu().queueFrame(g);
    wait(mfu().lastArrivalNs() - now());
    // Again padding, frame and FCS: 2 + 50 + 4 = 56. Slot 1 is checked directly in DRAM because
    // the earlier frame in slot 0 has not been fetched.
    EXPECT_EQ(half(rxDesc(1) + 4), 56u);
    EXPECT_EQ(std::vector<uint8_t>(dram(rxBuf(1)) + 2, dram(rxBuf(1)) + 52), g);
}

}  // namespace
