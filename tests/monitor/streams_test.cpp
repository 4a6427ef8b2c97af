// Streams: the string stream of the settings replay, the console stream, and the UART
// stream against the UART models (key decoding, bounded transmitter waits, divisors).
#include "common/image_test.h"
#include "monitor_fixture.h"
#include "hal/hal.h"
#include "sim/models/uart.h"

using mtest::Engine;
using mtest::find;
using V = std::vector<DWORD>;

namespace {
// Runs a stream with the given cells pushed (op code last); returns its result, or 0xDEAD
// when it left nothing.
DWORD call(ForthContext* ctx, ForthStream s, std::vector<DWORD> pushes) {
    const DWORD before = ctx->sp;
    for (DWORD v : pushes) ForthPush(ctx, v);
    s(ctx, nullptr);
    return ctx->sp > before ? ForthPop(ctx) : 0xDEAD;
}
}  // namespace

TEST_F(Engine, StringStreamDeliversSignedBytesAndEndsAtTheNul) {
    static const char text[] = "ab\x80";
    call(&ctx, ForthStringStream, {ForthToCell(text), FORTH_OP_INIT});
    EXPECT_EQ(call(&ctx, ForthStringStream, {FORTH_OP_IN}), DWORD('a'));
    EXPECT_EQ(call(&ctx, ForthStringStream, {FORTH_OP_PEEK}), 1u);
    EXPECT_EQ(call(&ctx, ForthStringStream, {FORTH_OP_IN}), DWORD('b'));
    EXPECT_EQ(call(&ctx, ForthStringStream, {FORTH_OP_IN}), 0xFFFFFF80u) << "byte 0x80 comes out negative";
    EXPECT_EQ(call(&ctx, ForthStringStream, {FORTH_OP_PEEK}), 0u);
    EXPECT_EQ(ForthRootCell(FORTH_ROOT_RUNNING), FORTH_INTERPRETING);
    EXPECT_EQ(call(&ctx, ForthStringStream, {FORTH_OP_IN}), 0u);
    EXPECT_EQ(ForthRootCell(FORTH_ROOT_RUNNING), FORTH_STOPPED);
    EXPECT_EQ(call(&ctx, ForthStringStream, {FORTH_OP_IN}), 0u) << "stays at the end";
    EXPECT_EQ(call(&ctx, ForthStringStream, {'x', FORTH_OP_OUT}), 0xDEAD) << "output is dropped";
    EXPECT_EQ(stack(), V{}) << "and its argument popped";
}

TEST_F(Engine, StringStreamStopsAtItsLimitWithoutANul) {
    static const char text[] = "1 VAR  EPSM\n2 VAR  EPSM\n";
    call(&ctx, ForthStringStream, {ForthToCell(text), FORTH_OP_INIT});
    ForthStringStreamLimit(12);
    const DWORD saved = *ForthStdinCell();
    *ForthStdinCell() = ForthToCell(&ForthStringStream);
    ForthInterpret(&ctx);
    *ForthStdinCell() = saved;
    EXPECT_EQ(value("EPSM"), 1u);
    EXPECT_EQ(call(&ctx, ForthStringStream, {FORTH_OP_PEEK}), 0u);
}

namespace {
std::vector<BYTE> g_tapped;
void tap(BYTE b) { g_tapped.push_back(b); }
}  // namespace

TEST_F(Engine, ConsoleStreamWritesTextByteByByte) {
    ForthSetConsoleTap(tap);
    static const char text[] = "h\xC3\xA9!";
    call(&ctx, ForthConsoleStream, {ForthToCell(text), FORTH_OP_OUTS});
    call(&ctx, ForthConsoleStream, {0x141, FORTH_OP_OUT});
    EXPECT_EQ(g_tapped, (std::vector<BYTE>{'h', 0xC3, 0xA9, '!', 0x41}));
    EXPECT_EQ(call(&ctx, ForthConsoleStream, {FORTH_OP_IN}), 0xFFFFFFFEu) << "no data";
    EXPECT_EQ(call(&ctx, ForthConsoleStream, {FORTH_OP_PEEK}), 0u);
    ForthSetConsoleTap(nullptr);
}

// UART words on a booted board: the units are reached through the kernel's fixed
// uncached window.
class UartStream : public ::testing::Test {
protected:
    ForthContext* ctx = nullptr;
    sim::Uart* uart1 = nullptr;

    void SetUp() override {
        qtest::bootDefault();
        ctx = reinterpret_cast<ForthContext*>(0xA0000300);
        uart1 = sim::uartAt(sim::UART1_PA);
        ASSERT_NE(uart1, nullptr);
        com1({FORTH_OP_INIT});
        uart1->clearCounters();
    }
    void TearDown() override { EXPECT_TRUE(sim::board().guestErrors.empty()) << sim::board().guestErrors[0]; }

    // Runs com1 with the given cells pushed (op code last); returns what it pushed, if anything.
    std::vector<DWORD> com1(std::vector<DWORD> pushes) {
        const DWORD base = ctx->sp;
        for (DWORD v : pushes) ForthPush(ctx, v);
        ForthExecute(ctx, find("com1"));
        std::vector<DWORD> out;
        for (DWORD a = base + 4; a <= ctx->sp; a += 4) out.push_back(*ForthPtr<DWORD>(a));
        ctx->sp = base;
        return out;
    }
    DWORD key() {
        auto v = com1({FORTH_OP_IN});
        return v.size() == 1 ? v[0] : 0xDEAD;
    }
    uint64_t now() const { return sim::board().clock.now(); }
};

TEST_F(UartStream, InitProgramsThirtyEightThousandBaudEightNOne) {
    EXPECT_EQ(uart1->divisor(), 24);
    EXPECT_EQ(uart1->lineControl(), 3);
    EXPECT_EQ(uart1->interruptEnable(), 0x40) << "unit enabled";
    EXPECT_EQ(uart1->fifoControl(), 6);
}

TEST_F(UartStream, BaudProgramsTheDivisorAndRefusesImpossibleRates) {
    const struct {
        DWORD rate;
        uint16_t divisor;
    } cases[] = {{115200, 8}, {921600, 1}, {9600, 96}, {0, 96}, {921601, 96}, {0xFFFFFFFF, 96}, {1, 921600 & 0xFFFF}};
    for (auto& c : cases) {
        EXPECT_TRUE(com1({c.rate, FORTH_OP_BAUD}).empty());
        EXPECT_EQ(uart1->divisor(), c.divisor) << c.rate;
        EXPECT_EQ(uart1->lineControl(), 3) << c.rate;
    }
    EXPECT_EQ(find("BAUD")->value.u, FORTH_OP_BAUD);
}

TEST_F(UartStream, KeysAreDecodedAsOneTable) {
    const struct {
        const char* bytes;
        DWORD key;
    } cases[] = {
        {"a", 'a'},         {"\x1b[A", 20},      {"\x1b[B", 19},      {"\x1b[C", 18},  {"\x1b[D", 17},
        {"\x1b[4", 127},    {"\x1b[Z", 'Z'},     {"\x1bq", 'q'},      {"\xe0H", 20},   {"\xe0K", 17},
        {"\xe0M", 18},      {"\xe0P", 19},       {"\xe0S", 127},      {"\xe0Q", 'Q'},  {"\xff", 0xFF},
        {"\x1b\xe0S", 127},
    };
    for (auto& c : cases) {
        uart1->feed(c.bytes);
        EXPECT_EQ(key(), c.key) << c.bytes;
        EXPECT_EQ(uart1->pending(), 0u) << c.bytes;
    }
}

TEST_F(UartStream, EscapeAloneIsTheEscapeKey) {
    uart1->feed("\x1b");
    uart1->feedAt(now() + 3000000, "[");  // too late to belong to the escape
    EXPECT_EQ(key(), 27u);
    EXPECT_EQ(key(), DWORD('['));
    // The rest of a sequence may take any time once it has begun.
    uart1->feed("\x1b[");
    uart1->feedAt(now() + 50000000, "A");
    EXPECT_EQ(key(), 20u);
    uart1->feed("\xe0");
    uart1->feedAt(now() + 50000000, "K");
    EXPECT_EQ(key(), 17u);
}

TEST_F(UartStream, InputWaitsForALaterByte) {
    const uint64_t due = now() + 5000000;
    uart1->feedAt(due, "k");
    EXPECT_EQ(key(), DWORD('k'));
    EXPECT_GE(now(), due);
}

TEST_F(UartStream, OutputWaitsBoundedAndWritesAnyway) {
    com1({'x', FORTH_OP_OUT});
    EXPECT_EQ(uart1->lineStatusReads, 1u);
    uart1->setTransmitterStuck(true);
    com1({'y', FORTH_OP_OUT});
    EXPECT_EQ(uart1->lineStatusReads, 1u + 100001u) << "one read and 100000 further polls";
    EXPECT_EQ(uart1->writesWhileBusy, 1u);
    EXPECT_EQ(com1({FORTH_OP_PEEK}), V{0});
    uart1->setTransmitterStuck(false);
    EXPECT_EQ(com1({FORTH_OP_PEEK}), V{1});
    static const char text[] = "ok";
    com1({ForthToCell(text), FORTH_OP_OUTS});
    EXPECT_EQ(uart1->transmittedText(), "xyok");
    com1({170});
    EXPECT_EQ(uart1->transmittedText(), "xyok" + std::string(20, '\xaa')) << "test pattern";
}

TEST_F(UartStream, AUartWordServesAsTheMonitorsOutput) {
    ForthPush(ctx, FORTH_OP_INIT);
    ForthExecute(ctx, find("com2"));  // its clock, its pins, the unit enabled
    ForthRootCell(FORTH_ROOT_STDOUT) = find("com2")->value.u;
    ForthPrint(ctx, "hi %d\n", 42u);
    EXPECT_EQ(sim::uartAt(sim::UART2_PA)->transmittedText(), "hi 42\r\n");
    EXPECT_TRUE(uart1->transmitted().empty());
}

namespace {
constexpr DWORD kCom1 = 0xBFD17000;  // UART1 through the kernel's uncached window
constexpr DWORD kLsr = 0x14;
}  // namespace

// What INIT leaves: FIFOs off, so the unit holds one received byte; the next one replaces
// it and the line status says a byte was lost.
TEST_F(UartStream, WithoutFifosTheUnitHoldsOneByteAndFlagsAnOverrun) {
    ASSERT_EQ(uart1->fifoControl() & 1, 0);
    uart1->feed("ab");
    sim::board().clock.advance(3 * uart1->characterNs());
    EXPECT_EQ(hal::read32(kCom1 + kLsr) & 0x3, 0x3u) << "data ready and overrun";
    EXPECT_EQ(hal::read32(kCom1 + kLsr) & 0x2, 0u) << "the read cleared the overrun";
    EXPECT_EQ(uart1->overruns, 1u);
    EXPECT_EQ(key(), DWORD('b'));
    EXPECT_EQ(hal::read32(kCom1 + kLsr) & 0x1, 0u);
    // With the FIFOs on the bytes wait in order.
    hal::write32(kCom1 + 0x08, 0x07);
    uart1->feed("cd");
    sim::board().clock.advance(3 * uart1->characterNs());
    EXPECT_EQ(key(), DWORD('c'));
    EXPECT_EQ(key(), DWORD('d'));
    EXPECT_EQ(uart1->overruns, 1u);
}

// Bytes arrive one character time apart at the rate set: 10 bits at 38400 baud after INIT,
// at 115200 after BAUD.
TEST_F(UartStream, BytesArriveAtTheCharacterTimeOfTheRateSet) {
    const struct {
        DWORD rate;
        uint64_t ns;
    } cases[] = {{38400, 260416}, {115200, 86805}, {9600, 1041666}};
    for (auto& c : cases) {
        com1({c.rate, FORTH_OP_BAUD});
        EXPECT_EQ(uart1->characterNs(), c.ns) << c.rate;
        const uint64_t t0 = now();
        uart1->feed("xy");
        EXPECT_EQ(key(), DWORD('x'));
        EXPECT_GE(now() - t0, c.ns) << c.rate;
        EXPECT_LT(now() - t0, c.ns + 2000) << c.rate;
        EXPECT_EQ(key(), DWORD('y'));
        EXPECT_GE(now() - t0, 2 * c.ns) << c.rate;
        EXPECT_LT(now() - t0, 2 * c.ns + 2000) << c.rate;
    }
}

TEST_F(UartStream, AUnitWithoutItsEnableOrItsClockDoesNothing) {
    hal::modify32(kCom1 + 0x04, 0x40, 0);  // unit enable off
    uart1->feed("q");
    sim::board().clock.advance(2 * uart1->characterNs());
    EXPECT_EQ(hal::read32(kCom1 + kLsr) & 0x1, 0u);
    EXPECT_EQ(uart1->lost, 1u);
    com1({'z', FORTH_OP_OUT});
    EXPECT_TRUE(uart1->transmitted().empty());
    hal::modify32(kCom1 + 0x04, 0, 0x40);
    // The APB clocks of UART1 off: writes are ignored, reads give 0 (guest errors), bytes are lost.
    qtest::expectGuestErrors();
    const DWORD apbcUart1 = 0xBFD15000;
    const DWORD clocks = hal::read32(apbcUart1);
    hal::write32(apbcUart1, clocks & ~0x3u);
    EXPECT_FALSE(uart1->working());
    hal::write32(kCom1 + 0x1C, 0x5A);
    EXPECT_EQ(hal::read32(kCom1 + 0x1C), 0u);
    uart1->feed("r");
    sim::board().clock.advance(2 * uart1->characterNs());
    EXPECT_EQ(uart1->lost, 2u);
    EXPECT_GT(uart1->gatedAccesses, 0u);
    EXPECT_EQ(sim::board().guestErrors.size(), 2u);
    sim::board().guestErrors.clear();
    hal::write32(apbcUart1, clocks);
    EXPECT_TRUE(uart1->working());
    EXPECT_EQ(hal::read32(kCom1 + 0x1C), 0u) << "the ignored write left nothing";
    uart1->feed("s");
    EXPECT_EQ(key(), DWORD('s'));
    // A reset pulse returns the unit to its reset values: disabled until INIT again.
    hal::write32(apbcUart1, clocks | 0x4);
    hal::write32(apbcUart1, clocks);
    EXPECT_FALSE(uart1->working());
    com1({FORTH_OP_INIT});
    uart1->feed("t");
    EXPECT_EQ(key(), DWORD('t'));
}
