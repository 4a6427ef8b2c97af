// The simulated board's own rules that the image's tests rely on.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/image_test.h"

#include "hal/hal.h"
#include "harness/boot.h"
#include "sim/models/cpu_interface.h"
#include "sim/models/gpio.h"

namespace {

TEST(Board, DramAliasesAt128MbOnlyOnTheSmallBoard) {
    for (uint32_t mb : {128u, 256u}) {
        sim::Board& b = sim::freshBoard({.dramMb = mb});
        b.physWrite32(0, 0x11111111);
        b.physWrite32(0x08000000, 0x22222222);
        EXPECT_EQ(b.physRead32(0), mb == 128 ? 0x22222222u : 0x11111111u) << mb;
    }
}

// A DRAM word well past the image's megabytes (the sanitizer image takes more than two).
TEST(Board, BothViewsOfARowShowTheSameMemory) {
    sim::Board& b = sim::freshBoard();
    b.mapRows({{0x80000000, 0, 16u << 20}});
    *reinterpret_cast<volatile uint32_t*>(0x80C01000) = 0xCAFEF00D;
    EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(0xA0C01000), 0xCAFEF00Du);
    EXPECT_EQ(b.physRead32(0xC01000), 0xCAFEF00Du);
}

TEST(Board, RegisterWindowsFaultOnDirectAccess) {
    sim::Board& b = sim::freshBoard();
    b.mapRows({{0x9FD00000, 0xD4000000, 3u << 20}});
    b.cpu.cpRegs[sim::Cpu::key(15, 0, 1, 0, 0)] |= 1;
    EXPECT_EQ(hal::read32(0xBFF82C00), b.config().chipId);  // through the HAL: the model answers
    EXPECT_DEATH((void)*reinterpret_cast<volatile uint32_t*>(0xBFF82C00), "");
}

TEST(Board, AnUnansweredPollEndsTheRun) {
    sim::Board& b = sim::freshBoard({.pollLimit = 1000});
    try {
        for (int i = 0; i < 2000; ++i) (void)b.busRead(sim::CpuInterface::kBase, 4);
        FAIL() << "no hang reported";
    } catch (const sim::Stop& s) {
        EXPECT_EQ(s.kind, sim::Stop::Kind::Hang);
        EXPECT_STREQ(s.what(), "hang at 0xd4282c00");
    }
}

// A poll whose value waits for something the board has scheduled is no hang: time runs on
// to the event. Once nothing is scheduled any more, the same poll is endless.
TEST(Board, APollWaitingForAScheduledEventIsNoHang) {
    sim::Board& b = sim::freshBoard({.pollLimit = 1000});
    auto& gpio = *b.find<sim::Gpio>();
    b.busWrite(0xD4015008, 3, 4);  // the GPIO unit's clocks
    ASSERT_FALSE(b.clock.hasEvents());
    const uint64_t start = b.clock.now();
    b.clock.schedule(start + 1000000000, [&gpio] { gpio.setPin(16, true); });  // GPIO 16's pad is a GPIO at reset
    uint64_t reads = 0;
    while (!(b.busRead(sim::Gpio::kBase, 4) & (1u << 16))) ++reads;
    EXPECT_GE(b.clock.now() - start, 1000000000u);
    EXPECT_LT(reads, 2000u) << "time ran on to the event, no ten million reads";
    try {
        for (;;) (void)b.busRead(sim::Gpio::kBase + 4, 4);
    } catch (const sim::Stop& s) {
        EXPECT_EQ(s.kind, sim::Stop::Kind::Hang);
        EXPECT_STREQ(s.what(), "hang at 0xd4019004");
    }
}

TEST(Board, UnownedAddressesAreGuestErrors) {
    qtest::expectGuestErrors();
    sim::Board& b = sim::freshBoard();
    EXPECT_EQ(b.busRead(0xD4FF0000, 4), 0u);
    b.busWrite(0xD4282C00, 1, 4);  // the chip identifier is read-only
    ASSERT_EQ(b.guestErrors.size(), 2u);
    EXPECT_EQ(b.guestErrors[0], "unimplemented read32 at 0xd4ff0000");
    EXPECT_EQ(b.guestErrors[1], "ciu: write to the read-only chip identifier");
}

}  // namespace

namespace {

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// A word of host memory that the image polls (outside the kernel window, as its stack is).
uint32_t g_hostWord = 0;

// Memory read again and again is a poll like a register's: a resume record, a DMA
// descriptor, a word another processor sets. Every read takes its time and the guard ends
// the endless one.
struct MemoryPoll {
    const char* what;
    bool mmu;       // with the kernel's mapping (else physical addresses)
    uint32_t addr;  // 0: the host word
    uint32_t key;   // the address the report names
};

class MemoryPolls : public ::testing::TestWithParam<MemoryPoll> {};

TEST_P(MemoryPolls, EndAsAHangAndTakeTheirTime) {
    const MemoryPoll& c = GetParam();
    sim::Board& b = sim::freshBoard({.pollLimit = 1000});
    if (c.mmu) {
        b.mapRows({{0x80000000, 0, 16u << 20}, {0x9E000000, sim::SRAM_PA, 1u << 20}});
        b.cpu.cpRegs[sim::Cpu::key(15, 0, 1, 0, 0)] |= 1;
    }
    const uint32_t addr = c.addr ? c.addr : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_hostWord));
    const uint32_t key = c.addr ? c.key : addr;
    const uint64_t start = b.clock.now();
    uint64_t reads = 0;
    const sim::BootResult r = sim::runToStop([&] {
        for (; reads < 200000; ++reads) (void)hal::read32(addr);
    });
    EXPECT_EQ(r.kind, sim::Stop::Kind::Hang) << r.reason;
    EXPECT_EQ(r.reason, "hang at " + hex8(key));
    EXPECT_EQ(reads + 1, 1000u) << "the thousandth identical read is the one that ends the run";
    EXPECT_EQ(b.clock.now() - start, (reads + 1) * b.config().accessNs);
    EXPECT_EQ(b.memReads, reads + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Memory, MemoryPolls,
    ::testing::Values(MemoryPoll{"DRAM physical", false, 0x00F00000, 0x00F00000},
                      MemoryPoll{"SRAM physical", false, sim::SRAM_PA + 0x100, sim::SRAM_PA + 0x100},
                      MemoryPoll{"DRAM uncached view", true, 0xA0F00000, 0x00F00000},
                      MemoryPoll{"SRAM mapped", true, 0x9E000100, sim::SRAM_PA + 0x100},
                      MemoryPoll{"host memory", true, 0, 0}),
    qtest::CaseName{});

// A word that an interrupt handler sets ends the poll: time passes with the reads, the
// interrupt is taken between them.
TEST(Board, AMemoryWordAnInterruptSetsEndsItsPoll) {
    sim::Board& b = sim::freshBoard();
    constexpr uint32_t kWord = 0x00F00000;
    constexpr unsigned kLine = 5;
    b.physWrite32(kWord, 0);
    b.irqPending = [&b] { return b.irqLine(kLine); };
    b.onInterruptPoint = [&b] {
        if (!b.irqLine(kLine)) return;
        b.setIrqLine(kLine, false);
        b.physWrite32(kWord, 1);
    };
    b.cpu.cpsr &= ~0x80u;  // IRQs on
    b.clock.schedule(b.clock.now() + 1000000, [&b] { b.setIrqLine(kLine, true); });
    uint64_t reads = 0;
    while (reads < 1000000 && hal::read32(kWord) == 0) ++reads;
    EXPECT_EQ(hal::read32(kWord), 1u);
    EXPECT_EQ(reads, 1000000 / b.config().accessNs) << "a millisecond of reads";
}

// The core runs with alignment faults off: an unaligned word load takes the aligned word
// rotated, a halfword the aligned halfword, a store goes to the aligned address. Each is a
// guest error: the image reads and writes unaligned fields bytewise.
struct Unaligned {
    const char* what;
    unsigned size;
    bool write;
    uint32_t addr;
    uint32_t value;  // read: the value the load gives; write: the value stored
    uint32_t word0, word1;  // the two words after the access
    const char* error;
};

class UnalignedAccess : public ::testing::TestWithParam<Unaligned> {};

TEST_P(UnalignedAccess, IsAGuestErrorServedAsTheCoreServesIt) {
    qtest::expectGuestErrors();
    const Unaligned& c = GetParam();
    sim::Board& b = sim::freshBoard();
    b.physWrite32(0x00F00000, 0x44332211);
    b.physWrite32(0x00F00004, 0x88776655);
    if (c.write) {
        if (c.size == 4) hal::write32(c.addr, c.value);
        else hal::write16(c.addr, static_cast<uint16_t>(c.value));
    } else {
        EXPECT_EQ(c.size == 4 ? hal::read32(c.addr) : hal::read16(c.addr), c.value);
    }
    EXPECT_EQ(b.physRead32(0x00F00000), c.word0);
    EXPECT_EQ(b.physRead32(0x00F00004), c.word1);
    EXPECT_EQ(b.guestErrors, std::vector<std::string>{c.error});
}

INSTANTIATE_TEST_SUITE_P(
    Memory, UnalignedAccess,
    ::testing::Values(
        Unaligned{"read32 plus 1", 4, false, 0x00F00001, 0x11443322, 0x44332211, 0x88776655, "unaligned read32 at 0x00f00001"},
        Unaligned{"read32 plus 2", 4, false, 0x00F00002, 0x22114433, 0x44332211, 0x88776655, "unaligned read32 at 0x00f00002"},
        Unaligned{"read32 plus 3", 4, false, 0x00F00003, 0x33221144, 0x44332211, 0x88776655, "unaligned read32 at 0x00f00003"},
        Unaligned{"read16 plus 1", 2, false, 0x00F00003, 0x4433, 0x44332211, 0x88776655, "unaligned read16 at 0x00f00003"},
        Unaligned{"write32 plus 2", 4, true, 0x00F00002, 0xAABBCCDD, 0xAABBCCDD, 0x88776655,
                  "unaligned write32 at 0x00f00002 value 0xaabbccdd"},
        Unaligned{"write16 plus 1", 2, true, 0x00F00005, 0xCCDD, 0x44332211, 0x8877CCDD,
                  "unaligned write16 at 0x00f00005 value 0x0000ccdd"}),
    qtest::CaseName{});

// The guarded copy answers false, and copies nothing, for host memory that is missing or
// whose protection forbids the access, whether or not a test declared it.
struct GuardedBuffer {
    const char* what;
    bool srcBad, dstBad;  // which side lies in the bad page
    int prot;             // the bad page's protection; -1: unmapped
    bool straddle;        // the buffer starts in the good page before it
    bool copies;
};

class GuardedCopies : public ::testing::TestWithParam<GuardedBuffer> {};

TEST_P(GuardedCopies, ProbeTheHostsAddressSpace) {
    const GuardedBuffer& c = GetParam();
    sim::freshBoard();
    auto* pages = static_cast<uint8_t*>(mmap(nullptr, 0x3000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    std::memset(pages, 0xA5, 0x3000);
    uint8_t* bad = pages + 0x1000;
    if (c.prot < 0) ASSERT_EQ(munmap(bad, 0x1000), 0);
    else ASSERT_EQ(mprotect(bad, 0x1000, c.prot), 0);
    uint8_t good[64];
    std::memset(good, 0x3C, sizeof good);
    uint8_t* at = c.straddle ? bad - 16 : bad;
    void* dst = c.dstBad ? at : good;
    const void* src = c.srcBad ? at : good;
    EXPECT_EQ(hal::guardedCopy(dst, src, 32), c.copies);
    if (c.dstBad && c.straddle) {
        EXPECT_EQ(at[0], 0xA5) << "nothing copied into the good part";
    }
    if (!c.dstBad) {
        EXPECT_EQ(good[0], c.copies ? 0xA5 : 0x3C);
    }
    munmap(pages, 0x3000);
}

INSTANTIATE_TEST_SUITE_P(
    Host, GuardedCopies,
    ::testing::Values(GuardedBuffer{"from an unmapped page", true, false, -1, false, false},
                      GuardedBuffer{"into an unmapped page", false, true, -1, false, false},
                      GuardedBuffer{"from a PROT_NONE page", true, false, PROT_NONE, false, false},
                      GuardedBuffer{"into a PROT_NONE page", false, true, PROT_NONE, false, false},
                      GuardedBuffer{"into a read-only page", false, true, PROT_READ, false, false},
                      GuardedBuffer{"into a buffer running into PROT_NONE", false, true, PROT_NONE, true, false},
                      GuardedBuffer{"from a buffer running into PROT_NONE", true, false, PROT_NONE, true, false},
                      GuardedBuffer{"from a read-only page", true, false, PROT_READ, false, true}),
    qtest::CaseName{});

// An IOCTL handed such a buffer answers as the board does, no fault range declared.
TEST(Board, AnIoctlIntoAProtectedPageAnswersInvalidUserBuffer) {
    qtest::bootDefault();
    void* page = mmap(nullptr, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const DWORD in = 1;
    DWORD returned = 0;
    kern::state().lastError = 0;
    EXPECT_FALSE(kern::kernelIoControl(0x010100C4, const_cast<DWORD*>(&in), 4, page, 4, &returned));  // the hive-clean query
    EXPECT_EQ(kern::state().lastError, 1784u);
    munmap(page, 0x1000);
}

}  // namespace
