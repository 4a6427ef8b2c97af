// The kernel's UTF-16 formatter (NKwvsprintfW), as the CE kernel implements it for the
// directives the image uses: flags '-', '0', '+', ' ', '#'; width and precision (numbers
// or '*'); size prefixes h, l, ll, I64; conversions d i u x X o c p and s (UTF-16 text),
// S / hs / a (8-bit text), %% . Output stops at maxChars - 1 units and is terminated.
#include <cstdarg>
#include <cstdint>

#include "nkservices.h"

namespace {

// The count n goes on past the end of the buffer while units are dropped, so the caller has to
// clamp it before placing the terminator.
struct Out {
    WCHAR* buf;
    int max;  // room for max - 1 units plus the terminator
    int n = 0;
    void put(WCHAR c) {
        if (n < max - 1) buf[n] = c;
        ++n;
    }
};

// A zero or negative count writes nothing, so callers pass width - len without checking which is
// larger.
void pad(Out& o, int count, WCHAR c) {
    while (count-- > 0) o.put(c);
}

// Writes one number as spaces, sign or base prefix, zeros, digits, then spaces when left-aligned.
// The value comes as a magnitude with its sign apart, and a negative precision means none was
// given. For example, -42 with width 5 and the zero flag gives "-0042"; with width 5 and precision
// 3 it gives " -042".
void number(Out& o, uint64_t v, bool negative, unsigned base, bool upper, bool left, bool zero, int width,
            int precision, WCHAR sign, bool alt) {
    // Digits are collected lowest first and written out backwards. The longest case is a 64-bit
    // value in octal, 22 digits, so 32 units are enough.
    WCHAR digits[32];
    int nd = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    if (v <= UINT32_MAX) {
        // The common case in 32-bit arithmetic (a 64-bit division is a library call here), by
        // constant bases (shifts and multiplications rather than divisions).
        uint32_t w = static_cast<uint32_t>(v);
        switch (base) {
            case 16:
                do {
                    digits[nd++] = static_cast<WCHAR>(set[w & 15]);
                    w >>= 4;
                } while (w);
                break;
            case 10:
                do {
                    digits[nd++] = static_cast<WCHAR>(set[w % 10]);
                    w /= 10;
                } while (w);
                break;
            default:
                do {
                    digits[nd++] = static_cast<WCHAR>(set[w % base]);
                    w /= base;
                } while (w);
                break;
        }
    } else {
        do {
            digits[nd++] = static_cast<WCHAR>(set[v % base]);
            v /= base;
        } while (v);
    }
    // An explicit precision of 0 prints the value 0 with no digits at all; padding and sign still
    // apply.
    if (precision == 0 && nd == 1 && digits[0] == u'0') nd = 0;
    int zeros = precision > nd ? precision - nd : 0;
    WCHAR prefix[3] = {};
    int np = 0;
    if (negative) prefix[np++] = u'-';
    else if (sign) prefix[np++] = sign;
    if (alt && base == 16) {
        prefix[np++] = u'0';
        prefix[np++] = upper ? u'X' : u'x';
    }
    // In octal the '#' flag asks for a leading zero, which zeros from the precision already
    // supply: 8 prints as "010", and with precision 4 as "0010".
    if (alt && base == 8 && zeros == 0) zeros = 1;
    int len = np + zeros + nd;
    // The zero flag gives way to '-' and to an explicit precision. Space padding goes before the
    // prefix and zero padding after it, so a sign stays in front of the zeros.
    if (!left && !(zero && precision < 0)) pad(o, width - len, u' ');
    for (int i = 0; i < np; ++i) o.put(prefix[i]);
    if (!left && zero && precision < 0) pad(o, width - len, u'0');
    pad(o, zeros, u'0');
    while (nd) o.put(digits[--nd]);
    if (left) pad(o, width - len, u' ');
}

}  // namespace

// Returns the units stored, without the terminator. No buffer or no room gives 0 and writes
// nothing; a null format gives an empty string. The arguments are read through a copy, so the
// caller's va_list is not advanced here.
extern "C" int NKwvsprintfW(LPWSTR buf, LPCWSTR fmt, va_list args, int maxChars) {
    if (!buf || maxChars <= 0) return 0;
    Out o{buf, maxChars};
    va_list ap;
    va_copy(ap, args);
    for (const WCHAR* f = fmt; f && *f; ++f) {
        if (*f != u'%') {
            o.put(*f);
            continue;
        }
        ++f;
        bool left = false, zero = false, alt = false;
        WCHAR sign = 0;
        for (;; ++f) {
            if (*f == u'-') left = true;
            else if (*f == u'0') zero = true;
            else if (*f == u'+') sign = u'+';
            else if (*f == u' ') { if (!sign) sign = u' '; }
            else if (*f == u'#') alt = true;
            else break;
        }
        int width = 0;
        if (*f == u'*') {
            width = va_arg(ap, int);
            // A negative width from an argument means left-aligned with its absolute value, so -6
            // acts like "%-6".
            if (width < 0) { left = true; width = -width; }
            ++f;
        } else {
            while (*f >= u'0' && *f <= u'9') width = width * 10 + (*f++ - u'0');
        }
        int precision = -1;
        if (*f == u'.') {
            ++f;
            precision = 0;
            // A negative precision from an argument stays negative, which the code below reads as
            // no precision: "%.*s" with -1 prints the whole string.
            if (*f == u'*') { precision = va_arg(ap, int); ++f; }
            else while (*f >= u'0' && *f <= u'9') precision = precision * 10 + (*f++ - u'0');
        }
        int size = 0;  // 0 int, 1 long, 2 64-bit, -1 short / narrow text
        if (*f == u'h') { size = -1; ++f; }
        else if (*f == u'l') { size = 1; ++f; if (*f == u'l') { size = 2; ++f; } }
        else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') { size = 2; f += 3; }
        WCHAR c = *f;
        // A format that ends inside a directive leaves the outer loop here, before its ++f could
        // step past the terminator.
        if (!c) break;
        switch (c) {
            case u'd':
            case u'i': {
                // An l prefix still takes a 32-bit argument, since long is 32 bits on Windows CE;
                // ll and I64 take 64.
                int64_t v = size == 2 ? va_arg(ap, int64_t) : va_arg(ap, int);
                // A short arrives promoted to int, so it is cut back to 16 bits: 65535 with "%hd"
                // prints -1.
                if (size == -1) v = static_cast<short>(v);
                // Negating in unsigned arithmetic also handles the most negative 64-bit value,
                // whose magnitude does not fit int64_t.
                uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
                number(o, mag, v < 0, 10, false, left, zero, width, precision, sign, false);
                break;
            }
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                uint64_t v = size == 2 ? va_arg(ap, uint64_t) : va_arg(ap, unsigned);
                if (size == -1) v = static_cast<uint16_t>(v);
                unsigned base = c == u'u' ? 10 : c == u'o' ? 8 : 16;
                number(o, v, false, base, c == u'X', left, zero, width, precision, 0, alt);
                break;
            }
            case u'p':
                // Pointers have a fixed form whatever width was written: eight uppercase digits
                // filled with zeros, so 0x1F prints as 0000001F.
                number(o, reinterpret_cast<uintptr_t>(va_arg(ap, void*)), false, 16, true, left, true, 8, -1, 0, false);
                break;
            case u'c': {
                WCHAR ch = static_cast<WCHAR>(va_arg(ap, int));
                if (!left) pad(o, width - 1, u' ');
                o.put(ch);
                if (left) pad(o, width - 1, u' ');
                break;
            }
            case u's':
            case u'S':
            case u'a': {
                // S and a take 8-bit text unless S carries a single l; s takes UTF-16 unless it
                // carries h. A wrong choice would read the argument with the wrong unit size.
                bool narrow = c != u's' || size == -1;
                if (c == u'S' && size == 1) narrow = false;
                int len = 0;
                if (narrow) {
                    const char* s = va_arg(ap, const char*);
                    if (!s) s = "(null)";
                    while (s[len] && (precision < 0 || len < precision)) ++len;
                    if (!left) pad(o, width - len, u' ');
                    // Going through unsigned char keeps bytes from 0x80 up at 0x80-0xFF; a signed
                    // char would be extended to 0xFFxx.
                    for (int i = 0; i < len; ++i) o.put(static_cast<WCHAR>(static_cast<unsigned char>(s[i])));
                } else {
                    const WCHAR* s = va_arg(ap, const WCHAR*);
                    if (!s) s = u"(null)";
                    while (s[len] && (precision < 0 || len < precision)) ++len;
                    if (!left) pad(o, width - len, u' ');
                    for (int i = 0; i < len; ++i) o.put(s[i]);
                }
                if (left) pad(o, width - len, u' ');
                break;
            }
            case u'%':
                o.put(u'%');
                break;
            default:  // unknown directive: shown as written
                // Flags and width are dropped, and no argument is taken for the letter itself.
                o.put(u'%');
                o.put(c);
                break;
        }
    }
    va_end(ap);
    // When output was cut, n is larger than what was stored: 600 units into a 512-unit buffer give
    // 511 and a terminator at index 511.
    int written = o.n < maxChars - 1 ? o.n : maxChars - 1;
    buf[written] = 0;
    return written;
}
