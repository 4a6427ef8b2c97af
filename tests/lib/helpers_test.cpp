// The image's shared helpers: the hexadecimal digit and what each reader of hexadecimal text
// makes of a character that is none, little-endian fields at every alignment, byte copies
// and fills that keep to their bytes, and the guarded copies of a caller's buffer.
#include <cstring>
#include <string>

#include "common/image_test.h"
#include "lib/bytes.h"
#include "lib/caller_copy.h"
#include "lib/hex.h"
#include "lib/le.h"
#include "monitor/forth.h"
#include "oal/cmdline.h"
#include "oal/reginit.h"

namespace {

// The ends of the three digit ranges and the characters on either side of them, with a few
// more that are no digit (NUL, blank, the x of the prefix, DEL, the top byte).
struct Digit {
    char c;
    int value;  // -1: no digit
};
constexpr Digit kBoundaries[] = {
    {'0', 0},   {'9', 9},   {'a', 10},  {'f', 15},  {'A', 10},   {'F', 15},   {'/', -1},   {':', -1},   {'@', -1},
    {'G', -1},  {'`', -1},  {'g', -1},  {'\0', -1}, {' ', -1},   {'x', -1},   {'\x7F', -1}, {'\xFF', -1},
};

std::string shown(char c) { return "character 0x" + std::to_string(int(BYTE(c))) + " '" + std::string(1, c) + "'"; }

TEST(HexDigit, TheRangesEndWhereTheDigitsEnd) {
    for (const Digit& d : kBoundaries) EXPECT_EQ(HexDigitValue(d.c), d.value) << shown(d.c);
    int digits = 0;
    for (int c = 0; c < 256; ++c) {
        const int v = HexDigitValue(c);
        EXPECT_TRUE(v >= -1 && v <= 15) << c;
        digits += v >= 0;
    }
    EXPECT_EQ(digits, 22) << "0-9, a-f and A-F, nothing else";
}

// Each reader keeps its own answer for a character that is no digit: the command line's
// digit routine says -1 and its numbers end there, the MAC text counts it as the digit 0,
// and the monitor's numbers end there with the parse pointer on it.
TEST(HexReaders, EachKeepsItsAnswerForANonDigit) {
    for (const Digit& d : kBoundaries) {
        SCOPED_TRACE(shown(d.c));
        EXPECT_EQ(OALHexDigit(d.c), d.value);
        const char high[2] = {d.c, '7'}, low[2] = {'7', d.c};
        const BYTE asZero = d.value < 0 ? 0 : BYTE(d.value);
        EXPECT_EQ(OALParseHexPair(high), BYTE(asZero << 4 | 7));
        EXPECT_EQ(OALParseHexPair(low), BYTE(0x70 | asZero));
        if (d.c == 0) continue;
        const std::string number = std::string("0x1") + d.c + "2";
        const DWORD ended = d.value < 0 ? 1u : 0x100u | DWORD(d.value) << 4 | 2u;
        EXPECT_EQ(OALParseNumber(number.c_str()), ended);
        const char* p = number.c_str();
        EXPECT_EQ(ForthParseHex(&p), ended);
        EXPECT_EQ(p - number.c_str(), d.value < 0 ? 3 : 5) << "the parse pointer stops on the first non-digit";
    }
}

// Every field at every offset within a word: the bytes land where the format puts them (the
// least significant first), the bytes around them stay, and a read gives the field back.
TEST(LittleEndian, FieldsAtEveryOffset) {
    for (DWORD off = 1; off <= 8; ++off) {
        SCOPED_TRACE("offset " + std::to_string(off));
        BYTE b[16];
        std::memset(b, 0xEE, sizeof b);
        LeWrite32(b + off, 0xF1E2D3C4);
        EXPECT_EQ(std::memcmp(b + off, "\xC4\xD3\xE2\xF1", 4), 0);
        EXPECT_EQ(b[off - 1], 0xEE);
        EXPECT_EQ(b[off + 4], 0xEE);
        EXPECT_EQ(LeRead32(b + off), 0xF1E2D3C4u);
        EXPECT_EQ(LeRead16(b + off + 2), 0xF1E2u);
        std::memset(b, 0xEE, sizeof b);
        LeWrite16(b + off, 0x80FF);
        EXPECT_EQ(std::memcmp(b + off - 1, "\xEE\xFF\x80\xEE", 4), 0);
        EXPECT_EQ(LeRead16(b + off), 0x80FFu);
        EXPECT_EQ(LeRead32(b + off), 0xEEEE80FFu);
    }
}

// A copy or a fill touches its n bytes from any start and nothing on either side.
TEST(Bytes, CopyAndFillKeepToTheirBytes) {
    const struct {
        DWORD at, n;
    } cases[] = {{0, 0}, {5, 0}, {1, 1}, {3, 5}, {2, 8}, {1, 13}, {0, 24}};
    BYTE source[24];
    for (DWORD i = 0; i < sizeof source; ++i) source[i] = BYTE(0x40 + i);
    for (const auto& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.at) + ", " + std::to_string(c.n) + " bytes");
        BYTE filled[32], copied[32];
        std::memset(filled, 0xEE, sizeof filled);
        std::memset(copied, 0xEE, sizeof copied);
        FillBytes(filled + c.at, 0x5A, c.n);
        CopyBytes(copied + c.at, source, c.n);
        for (DWORD i = 0; i < 32; ++i) {
            const bool inside = i >= c.at && i < c.at + c.n;
            EXPECT_EQ(filled[i], inside ? 0x5A : 0xEE) << "fill, byte " << i;
            EXPECT_EQ(copied[i], inside ? source[i - c.at] : 0xEE) << "copy, byte " << i;
        }
    }
}

// A caller buffer the board faults on, as a bad user pointer.
constexpr uint32_t kFaultVa = 0x50000000;

class CallerCopies : public qtest::Booted {
protected:
    void SetUp() override {
        qtest::Booted::SetUp();
        board().faultRanges.push_back({kFaultVa, 0x10000});
    }
    static void* fault() { return reinterpret_cast<void*>(static_cast<uintptr_t>(kFaultVa)); }
};

// Each helper moves its bytes in its own direction, at any alignment of the caller's
// buffer, and answers false for a buffer that faults.
TEST_F(CallerCopies, EachMovesItsBytesAndRefusesAFaultingBuffer) {
    BYTE caller[16];
    std::memset(caller, 0xEE, sizeof caller);
    EXPECT_TRUE(CallerStoreWord(caller + 3, 0xA1B2C3D4));
    EXPECT_EQ(std::memcmp(caller + 2, "\xEE\xD4\xC3\xB2\xA1\xEE", 6), 0);
    DWORD v = 0;
    EXPECT_TRUE(CallerLoadWord(v, caller + 3));
    EXPECT_EQ(v, 0xA1B2C3D4u);

    const BYTE mine[5] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(CallerCopyOut(caller + 9, mine, 5));
    EXPECT_EQ(std::memcmp(caller + 8, "\xEE\x01\x02\x03\x04\x05\xEE", 7), 0);
    BYTE back[7];
    std::memset(back, 0xEE, sizeof back);
    EXPECT_TRUE(CallerCopyIn(back + 1, caller + 9, 5));
    EXPECT_EQ(std::memcmp(back, "\xEE\x01\x02\x03\x04\x05\xEE", 7), 0);

    EXPECT_FALSE(CallerStoreWord(fault(), 1));
    EXPECT_FALSE(CallerLoadWord(v, fault()));
    EXPECT_FALSE(CallerCopyOut(fault(), mine, 5));
    EXPECT_FALSE(CallerCopyIn(back, fault(), 5));
}

}  // namespace
