// The value of a hexadecimal digit, for every reader of hexadecimal text in the image. Each
// reader decides what a character that is no digit means to it (the end of a number, or a
// digit worth 0); this routine only says that it is none.
#pragma once

// 0-15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for every other character, NUL included.
constexpr int HexDigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
