// The settings script writer: one line of Forth source per variable and constant of the
// QRB and DISP tables (and of every dictionary block linked after DISP), which the image
// replays at start-up through the string stream.
//
//   number line:  <decimal> VAR  <name>\n   or   <decimal> CNST <name>\n
//   text line:    " <text>" VAR  <name>\n   or   " <text>" CNST <name>\n
//
// The replay reads each line through the line editor and the `"` word, so a text is
// written the way `"` reads it back: a double quote or backslash escaped with a backslash,
// every byte the line editor would drop or act on (control codes, DEL, bytes above 0x7F)
// as \xHH, and a hexadecimal digit right after such an escape as \xHH too (`"` would take
// it into the escape). A line longer than the editor's 62 characters is left out with a
// message instead of being cut.
#include "lib/hex.h"
#include "monitor/forth_internal.h"

namespace {

constexpr int kLineChars = 62;

bool isHexDigit(BYTE b) { return HexDigitValue(b) >= 0; }
bool needsHexEscape(BYTE b) { return b < 0x20 || b >= 0x7F; }

// Walks the escaped form of a text (up to its NUL or 0xFF): calls out(ch) for each byte
// written, returns how many there are.
template <class Out>
int escapeText(const char* text, Out out) {
    int n = 0;
    bool afterHex = false;
    for (const char* p = text; *p && BYTE(*p) != 0xFF; ++p) {
        const BYTE b = BYTE(*p);
        if (needsHexEscape(b) || (afterHex && isHexDigit(b))) {
            out('\\');
            out('x');
            out(HexDigitUpper(b >> 4));
            out(HexDigitUpper(b));
            n += 4;
            afterHex = true;
            continue;
        }
        afterHex = false;
        if (b == '"' || b == '\\') {
            out('\\');
            ++n;
        }
        out(char(b));
        ++n;
    }
    return n;
}

bool isTextValue(const ForthEntry* e) {
    const DWORD v = e->value.u;
    return (ForthFirstCell(e) >> 24) == '_' && v >= 0x80000000u && v < 0x88000000u;
}

struct Writer {
    char* p;
    void put(char c) { *p++ = c; }
    void puts(const char* s) {
        while (*s) put(*s++);
    }
    void name(const ForthEntry* e) {
        const DWORD n = ForthCells(e);
        for (DWORD i = 0; i < n; ++i) {
            const DWORD cell = n == 1 ? e->name.u : e->name.cells[i];
            for (int shift = 24; shift >= 0; shift -= 8) put(static_cast<char>((cell >> shift) & 0xFF));
        }
    }
    void kind(const ForthEntry* e) { puts(ForthKind(e) == FORTH_VAR ? "VAR  " : "CNST "); }
};

void printLeftOut(ForthContext* ctx, const ForthEntry* e) {
    char name[33];
    DWORD n = 0;
    for (DWORD i = 0; i < ForthCells(e); ++i) {
        const DWORD cell = ForthCells(e) == 1 ? e->name.u : e->name.cells[i];
        for (int shift = 24; shift >= 0; shift -= 8) {
            const char c = static_cast<char>((cell >> shift) & 0xFF);
            if (c != ' ') name[n++] = c;
        }
    }
    name[n] = 0;
    ForthPrint(ctx, "Setting %s does not fit a line, left out\n", name);
}

ForthEntry* tableAfter(ForthEntry* table) {
    ForthEntry* e = table;
    while (e->tag != FORTH_END_TAG && e->tag != FORTH_LINK_TAG) ++e;
    return e->tag == FORTH_LINK_TAG ? e->value.entry : nullptr;
}

}  // namespace

extern "C" {

int ForthExportTable(ForthContext* ctx, ForthEntry* table, char* buffer, int room) {
    int count = 0;
    for (ForthEntry* e = table; e->tag != FORTH_END_TAG && e->tag != FORTH_LINK_TAG; ++e) {
        const DWORD kind = ForthKind(e);
        const DWORD cells = ForthCells(e);
        if ((kind != FORTH_VAR && kind != FORTH_CNST) || cells == 0) continue;
        const int nameChars = int(4 * cells);
        Writer w{buffer};
        if (isTextValue(e)) {
            const int t = escapeText(e->value.text, [](char) {});
            if (nameChars + t + 9 > kLineChars) {
                printLeftOut(ctx, e);
                continue;
            }
            if (room < nameChars + t + 11) return count;
            w.puts("\" ");
            escapeText(e->value.text, [&w](char c) { w.put(c); });
            w.puts("\" ");
        } else {
            char digits[10];
            int d = 0;
            DWORD v = e->value.u;
            do {
                digits[d++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v);
            if (room < nameChars + d + 8) return count;
            while (d > 0) w.put(digits[--d]);
            w.put(' ');
        }
        w.kind(e);
        w.name(e);
        w.put('\n');
        *w.p = 0;
        const int length = int(w.p - buffer);
        buffer = w.p;
        count += length;
        room -= length;
    }
    return count;
}

int ForthExportSettings(ForthContext* ctx, char* buffer, int room) {
    if (room > 0) buffer[0] = 0;  // an export without a single line is an empty text
    int n = ForthExportTable(ctx, g_ForthQrbTable, buffer, room);
    buffer += n;
    room -= n;
    if (room <= 0) return n;
    for (ForthEntry* t = g_ForthDispTable; t; t = tableAfter(t)) {
        n = ForthExportTable(ctx, t, buffer, room);
        buffer += n;
        room -= n;
        if (room <= 0) break;
    }
    return n;
}

}  // extern "C"
