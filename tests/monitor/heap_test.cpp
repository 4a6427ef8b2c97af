// The monitor heap: best fit from the low end of a block, merging on free, counters; the
// byte dump.
#include <cstdio>

#include "common/image_test.h"
#include "monitor_fixture.h"

using mtest::Engine;

namespace {
BYTE* at(void* p, DWORD offset) { return static_cast<BYTE*>(p) + offset; }
}  // namespace

TEST_F(Engine, HeapStartsAsOneBlockAndTheLineBufferComesFirst) {
    EXPECT_EQ(ForthRootCell(FORTH_ROOT_LINE_STK), ForthToCell(g_ForthAreas.heap));
    EXPECT_EQ(value("mem.free"), FORTH_HEAP_BYTES - 512);
    EXPECT_EQ(value("mem.used"), 512u);
    // A free block keeps its node, the link and then the size, in its own last eight bytes, so
    // carving from the low end leaves the node in place. At the start that block runs from behind
    // the 512-byte line buffer to the end of the heap.
    const DWORD* node = reinterpret_cast<const DWORD*>(g_ForthAreas.heap + FORTH_HEAP_BYTES - 8);
    EXPECT_EQ(node[0], 0u) << "the only node";
    EXPECT_EQ(node[1], FORTH_HEAP_BYTES - 512);
}

TEST_F(Engine, MallocRoundsToEightAndCarvesFromTheLowEnd) {
    const DWORD used = value("mem.used");
    void* a = ForthMalloc(5);
    void* b = ForthMalloc(8);
    EXPECT_EQ(b, at(a, 8));
    EXPECT_EQ(value("mem.used"), used + 16);
}

// The 8-byte allocations stay in use and keep the freed blocks from merging. Free are then 64, 32
// and the large rest: 24 comes out of the 32 and leaves 8, 64 uses up its block together with the
// node, and the last 8 is what remained behind small.
TEST_F(Engine, MallocTakesTheBestFittingBlock) {
    void* big = ForthMalloc(64);
    ForthMalloc(8);
    void* small = ForthMalloc(32);
    ForthMalloc(8);
    ForthFree(big, 64);
    ForthFree(small, 32);
    EXPECT_EQ(ForthMalloc(24), small) << "the 32-byte block fits best";
    EXPECT_EQ(ForthMalloc(64), big) << "an exact fit is taken whole";
    EXPECT_EQ(ForthMalloc(8), at(small, 24)) << "the rest of the 32-byte block";
    const DWORD freeBytes = value("mem.free");
    EXPECT_NE(ForthMalloc(56), big) << "the 64-byte block's node is gone";
    EXPECT_EQ(value("mem.free"), freeBytes - 56);
}

class HeapMerge : public Engine, public ::testing::WithParamInterface<bool> {};

// Unless the neighbours merge, two blocks of 16 remain and the request for 32 is carved from the
// large rest, away from x.
TEST_P(HeapMerge, NeighboursFreedInEitherOrderBecomeOneBlock) {
    void* x = ForthMalloc(16);
    void* y = ForthMalloc(16);
    ForthMalloc(16);  // keeps y apart from the rest of the heap
    const DWORD freeBytes = value("mem.free");
    if (GetParam()) {
        ForthFree(x, 16);
        ForthFree(y, 16);
    } else {
        ForthFree(y, 16);
        ForthFree(x, 16);
    }
    EXPECT_EQ(value("mem.free"), freeBytes + 32);
    EXPECT_EQ(ForthMalloc(32), x) << "one block of 32 bytes, taken as an exact fit";
}
INSTANTIATE_TEST_SUITE_P(Order, HeapMerge, ::testing::Bool(),
                         qtest::CaseName::flag("InAllocationOrder", "InReverseOrder"));

TEST_F(Engine, HeapCountersKeepThePeak) {
    const DWORD used = value("mem.used");
    void* p = ForthMalloc(1000);
    ForthFree(p, 1000);
    EXPECT_EQ(value("mem.used"), used);
    // 1000 is a multiple of 8, so rounding adds nothing to the expected peak.
    EXPECT_EQ(value("mem.max"), used + 1000);
    EXPECT_EQ(value("mem.free") + value("mem.used"), FORTH_HEAP_BYTES);
}

TEST_F(Engine, MallocRefusesSizesThatWrapOrAreZero) {
    const DWORD used = value("mem.used"), freeBytes = value("mem.free");
    // Rounding up to eight can wrap: 0xFFFFFFF9 + 7 is 0 in 32 bits and would pass for an empty
    // request. The full heap size fails because the line buffer already holds 512 bytes of it.
    for (DWORD size : {0xFFFFFFFCu, 0xFFFFFFF9u, 0u, FORTH_HEAP_BYTES}) EXPECT_EQ(ForthMalloc(size), nullptr) << size;
    EXPECT_EQ(results("0xFFFFFFFD malloc\n"), std::vector<DWORD>{0});
    EXPECT_EQ(value("mem.used"), used);
    EXPECT_EQ(value("mem.free"), freeBytes);
    // The words: ( size -- addr ) and ( size addr -- ).
    auto v = results("24 malloc\n");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(value("mem.used"), used + 24);
    run("24 " + std::to_string(v[0]) + " free\n");
    EXPECT_EQ(value("mem.used"), used);
}

TEST_F(Engine, HexDumpPrintsRowsOfEight) {
    alignas(8) static BYTE data[16] = {'A', 'B', 1, 'C', 'D', 'E', 'F', 'G', 'H', 0x7F};
    const DWORD a = ForthToCell(data);
    auto row = [](DWORD addr) {
        char b[16];
        std::snprintf(b, sizeof b, "\r\n[%08x] ", addr);
        return std::string(b);
    };
    // A row has 24 columns of hex, three per byte, and 8 of text, blank where the count ends: 9
    // bytes leave one byte in the second row, so 21 + 7 blanks. A count of 0 or below still prints
    // the address and an empty row. Bytes such as 1 and 0x7F show as a dot.
    const struct {
        LONG count;
        std::string printed;
    } cases[] = {
        {0, row(a) + std::string(24, ' ') + std::string(8, ' ')},
        {-3, row(a) + std::string(24, ' ') + std::string(8, ' ')},
        {8, row(a) + "41 42 01 43 44 45 46 47 AB.CDEFG"},
        {9, row(a) + "41 42 01 43 44 45 46 47 AB.CDEFG" + row(a + 8) + "48 " + std::string(21, ' ') + "H       "},
        {10, row(a) + "41 42 01 43 44 45 46 47 AB.CDEFG" + row(a + 8) + "48 7f " + std::string(18, ' ') + "H.      "},
    };
    for (auto& c : cases) {
        mtest::captured().clear();
        // HexDump takes the address from the top of the stack and the count from below it.
        ForthPush(&ctx, DWORD(c.count));
        ForthPush(&ctx, a);
        HexDump(&ctx);
        EXPECT_EQ(out(), c.printed) << c.count;
    }
    EXPECT_EQ(HexDigitUpper(0xAB), 'B');
    EXPECT_EQ(HexDigitLower(0x0C), 'c');
}
