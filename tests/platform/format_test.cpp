/*
 * Checks the kernel's wide-character formatter by passing variable arguments through small
 * wrappers and comparing the resulting text, its padding and its cut-off length.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "nkservices.h"
#include "platform/kernel.h"

namespace {

std::string fmt(const char16_t* f, ...) {
    WCHAR buf[256];
    va_list ap;
    va_start(ap, f);
    // The limit counts characters, not bytes, and must match the size of buf.
    NKwvsprintfW(buf, f, ap, 256);
    va_end(ap);
    return kern::utf8(buf);
}

TEST(Formatter, Directives) {
    EXPECT_EQ(fmt(u"%d %u %x %X", -5, 7u, 0xABCu, 0xABCu), "-5 7 abc ABC");
    EXPECT_EQ(fmt(u"%08x|%04x|%02X|%2d|%02d|%4d", 0x1Fu, 0x2u, 0xAu, 3, 4, 12), "0000001f|0002|0A| 3|04|  12");
    // A width pads but does not cut, so the seven letters of the last string pass through %3s
    // whole.
    EXPECT_EQ(fmt(u"%-6s|%5s|%3s", u"ab", u"cd", u"toolong"), "ab    |   cd|toolong");
    EXPECT_EQ(fmt(u"%S %hs %a", "narrow", "half", "ascii"), "narrow half ascii");
    EXPECT_EQ(fmt(u"%c%c", u'o', u'k'), "ok");
    EXPECT_EQ(fmt(u"%lx %I64d %%", 0xFFul, static_cast<int64_t>(-12345678901LL)), "ff -12345678901 %");
    EXPECT_EQ(fmt(u"%s", static_cast<const char16_t*>(nullptr)), "(null)");
    EXPECT_EQ(fmt(u"%d", INT32_MIN), "-2147483648");
}

TEST(Formatter, CutsAtTheBufferLimit) {
    WCHAR buf[128];
    std::u16string longText(300, u'x');
    auto call = [&](const WCHAR* f, ...) {
        va_list ap;
        va_start(ap, f);
        int n = NKwvsprintfW(buf, f, ap, 128);
        va_end(ap);
        return n;
    };
    // Of the 128 characters, one is kept for the terminator, so 127 are stored and returned.
    EXPECT_EQ(call(u"%s", longText.c_str()), 127);
    EXPECT_EQ(std::u16string(buf).size(), 127u);
}

}  // namespace
