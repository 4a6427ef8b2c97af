// The outer interpreter, the colon compiler, the name reader of the defining words, the
// line editor with its six-line history, number parsing and the banner.
#include "lib/hex.h"
#include "monitor/forth_internal.h"
#include "monitor/nanddisk.h"

namespace {

constexpr DWORD kLineChars = 62;  // a line and its NUL fit a 64-byte slot
constexpr DWORD kSlotBytes = 64;
constexpr DWORD kHistorySlots = 6;

constinit DWORD g_historyCount = 0;  // stored lines, 0-6
constinit DWORD g_historyIndex = 0;  // current history line, 1-6 once one is stored

char* historySlot(DWORD i) { return ForthLineBuffer() + kSlotBytes * i; }

void echo(ForthContext* ctx, DWORD ch) { ForthPutChar(ctx, ch); }

void echoThrough(ForthContext* ctx, DWORD stream, DWORD ch) {
    ForthPush(ctx, ch);
    ForthPush(ctx, FORTH_OP_OUT);
    ForthCallStream(ctx, stream);
}

void copyLine(char* to, const char* from) {
    DWORD i = 0;
    for (; i < kLineChars && from[i]; ++i) to[i] = from[i];
    to[i] = 0;
}

DWORD lineLength(const char* s) {
    DWORD n = 0;
    while (n < kLineChars && s[n]) ++n;
    return n;
}

void remember(const char* line) {
    for (DWORD i = g_historyCount; i >= 1; --i)
        if (ForthStrCmp(line, historySlot(i)) == 0) {
            g_historyIndex = i;
            return;
        }
    if (g_historyCount < kHistorySlots) {
        g_historyIndex = ++g_historyCount;
    } else if (++g_historyIndex > kHistorySlots) {
        g_historyIndex = 1;
    }
    copyLine(historySlot(g_historyIndex), line);
}

// Reads the next line of `stdin` into the current line without a prompt.
void readNextLine(ForthContext* ctx) {
    ForthSetLinePtr(ForthLineBuffer());
    ForthPush(ctx, ForthVarCell(FORTH_ROOT_STDIN));
    ForthReadLine(ctx);
}

// After the input ended in the middle of a line: nothing of it is interpreted.
void dropCurrentLine() {
    ForthLineBuffer()[0] = 0;
    ForthSetLinePtr(ForthLineBuffer());
}

// The rest of the line is dropped, and so is what the line left on the stack; the next
// line runs as if this one had not been there, but for what it stored.
void abandonLine(ForthContext* ctx, ForthAbandon why, DWORD lineSp) {
    if (ctx->sp > lineSp) ctx->sp = lineSp;
    ForthClearAbandon();
    ForthPrint(ctx, why == FORTH_ABANDON_STACK ? "ERROR5 stack full\n" : "ERROR6 nested too deep\n");
    dropCurrentLine();
}

}  // namespace

extern "C" {

DWORD ForthParseHex(const char** p) {
    const char* s = *p;
    for (int i = 0; i < 2 && *s; ++i) ++s;  // the "0x"
    DWORD v = 0;
    // The first character that is no digit ends the number.
    for (int d; (d = HexDigitValue(*s)) >= 0; ++s) v = v << 4 | DWORD(d);
    *p = s;
    return v;
}

DWORD ForthParseDec(const char** p) {
    const char* s = *p;
    DWORD v = 0;
    for (; ForthIsDigit(*s); ++s) v = v * 10 + DWORD(*s - '0');
    *p = s;
    return v;
}

int ForthStrCmp(const char* a, const char* b) {
    if (!a || !b) return -1;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b ? 0 : -2;
}

DWORD ForthEvalWord(ForthContext* ctx, const char* token) {
    DWORD cells[8];
    const DWORD n = ForthPackName(token, cells);
    ForthEntry* e = ForthFindWord(g_ForthRootTable, cells, n);
    if (!e) return 0;
    ForthExecute(ctx, e);
    return 1;
}

void ForthInterpret(ForthContext* ctx) {
    DWORD& running = ForthVarCell(FORTH_ROOT_RUNNING);
    running = FORTH_INTERPRETING;
    if (!ForthLineBuffer()) return;
    while (!ForthInputEnded()) {
        ForthSetLinePtr(ForthLineBuffer());
        ForthPrint(ctx, "\n:)");
        ForthPush(ctx, ForthVarCell(FORTH_ROOT_STDIN));
        ForthReadLine(ctx);
        // What the prompt and the line editor did is the engine's own work; from here on a
        // full stack or a runaway nesting is this line's doing.
        ForthClearAbandon();
        const DWORD lineSp = ctx->sp;
        while (*ForthLinePtr() && !ForthInputEnded()) {
            if (const ForthAbandon why = ForthAbandoned()) {
                abandonLine(ctx, why, lineSp);
                break;
            }
            const char* p = ForthLinePtr();
            if (*p == ' ') {
                ForthSetLinePtr(p + 1);
                continue;
            }
            if (!ForthEvalWord(ctx, p) && ForthVarCell(FORTH_ROOT_IFELSE) != 0) {
                const char* q = p;
                if (ForthIsHexStart(p)) {
                    ForthPush(ctx, ForthParseHex(&q));
                } else if (ForthIsDigit(*p)) {
                    ForthPush(ctx, ForthParseDec(&q));
                } else {
                    ForthPrint(ctx, "ERROR4\n");
                }
            }
            // What a word consumed stays consumed; the rest of the token is skipped.
            ForthSetLinePtr(ForthSkipToken(ForthLinePtr()));
        }
        if (const ForthAbandon why = ForthAbandoned()) abandonLine(ctx, why, lineSp);
    }
    if (running == FORTH_LEAVING) running = FORTH_INTERPRETING;
}

ForthEntry* ForthNextName(ForthContext* ctx, DWORD* nameWord, DWORD* count, DWORD compile) {
    *count = 0;
    *nameWord = 0;
    const char* p = ForthSkipBlanks(ForthSkipToken(ForthLinePtr()));
    while (*p == 0) {
        // The name may stand on the next line; when the input ends there is none.
        if (ForthInputEnded()) {
            ForthSetLinePtr(p);
            return nullptr;
        }
        readNextLine(ctx);
        if (ForthInputEnded()) {
            dropCurrentLine();
            return nullptr;
        }
        p = ForthSkipBlanks(ForthLinePtr());
    }
    ForthSetLinePtr(p);
    DWORD cells[8];
    const DWORD n = ForthPackName(p, cells);
    if (n == 0) return nullptr;  // longer than a name can be
    ForthEntry* e = ForthFindWord(g_ForthRootTable, cells, n);
    if (n == 1) {
        *nameWord = cells[0];
    } else if (e) {
        *nameWord = e->name.u;
    } else if (compile) {
        // The name's permanent storage. Inside a colon definition the code block holds the
        // body being compiled, so the cells go to a heap block of their own there.
        DWORD* store = nullptr;
        if (ForthVarCell(FORTH_ROOT_RUNNING) == FORTH_COMPILING) {
            store = static_cast<DWORD*>(ForthMalloc(4 * n));
            if (store)
                for (DWORD i = 0; i < n; ++i) store[i] = cells[i];
        } else {
            store = ForthCompile(ctx, cells, n);
        }
        if (!store) return nullptr;  // no room: no name
        *nameWord = ForthToCell(store);
    }
    *count = n;
    return e;
}

void ForthReadLine(ForthContext* ctx) {
    const DWORD stream = ForthPop(ctx);
    char* line = ForthLineBuffer();
    ForthSetLinePtr(line);
    if (!stream) {
        // No input stream at all: nothing will ever arrive.
        line[0] = 0;
        ForthVarCell(FORTH_ROOT_RUNNING) = FORTH_STOPPED;
        return;
    }
    DWORD cursor = 0, length = 0;
    for (;;) {
        if (ForthInputEnded()) return;
        ForthPush(ctx, FORTH_OP_IN);
        ForthCallStream(ctx, stream);
        LONG ch = static_cast<LONG>(ForthPop(ctx));
        if (ch == 14) ch = 19;
        if (ch == 16) ch = 20;
        if (ch == 19 || ch == 20) {  // history down / up
            if (g_historyCount == 0) continue;
            for (DWORD i = 0; i < cursor; ++i) echo(ctx, 8);
            for (DWORD i = 0; i < length; ++i) echo(ctx, ' ');
            for (DWORD i = 0; i < length; ++i) echo(ctx, 8);
            copyLine(line, historySlot(g_historyIndex));
            length = cursor = lineLength(line);
            for (DWORD i = 0; i < length; ++i) echoThrough(ctx, stream, BYTE(line[i]));
            if (ch == 20 && g_historyIndex > 1) --g_historyIndex;
            if (ch == 19 && g_historyIndex < g_historyCount) ++g_historyIndex;
        } else if (ch == 17) {  // cursor left
            if (cursor > 0) {
                echo(ctx, 8);
                --cursor;
            }
        } else if (ch == 18) {  // cursor right
            if (cursor < length) echo(ctx, BYTE(line[cursor++]));
        } else if (ch == 8 || ch == 127) {
            if (cursor == 0) continue;
            if (ch == 8) {
                echo(ctx, 8);
                --cursor;
            } else if (cursor >= length) {
                continue;
            }
            for (DWORD i = cursor; i + 1 < length; ++i) line[i] = line[i + 1];
            --length;
            for (DWORD i = cursor; i < length; ++i) echo(ctx, BYTE(line[i]));
            echo(ctx, ' ');
            echo(ctx, 8);
            for (DWORD i = cursor; i < length; ++i) echo(ctx, 8);
        } else if (ch >= 32) {
            if (length >= kLineChars) continue;
            for (DWORD i = length; i > cursor; --i) line[i] = line[i - 1];
            line[cursor] = static_cast<char>(ch);
            ++length;
            for (DWORD i = cursor; i < length; ++i) echo(ctx, BYTE(line[i]));
            ++cursor;
            for (DWORD i = cursor; i < length; ++i) echo(ctx, 8);
        } else if (ch == 27) {  // ESC: an empty line, nothing remembered
            line[0] = 0;
            return;
        } else if (ch == 13 || ch == 10) {
            echo(ctx, DWORD(ch));
            echo(ctx, ch == 13 ? 10u : 13u);
            line[length] = 0;
            if (length) remember(line);
            return;
        }
        // Other control codes and negative values (no data, bytes 128-255 of the string
        // stream) are ignored.
    }
}

}  // extern "C"

void ForthColonWord(ForthContext* ctx, ForthEntry*) {
    DWORD nameWord = 0, count = 0;
    ForthEntry* existing = ForthNextName(ctx, &nameWord, &count, 1);
    const char* p = ForthLinePtr();
    g_ForthCompileFailed = false;
    const DWORD nop = ForthCoreCell(FORTH_CORE_NOP);
    DWORD* body = count ? ForthCompile(ctx, &nop, 1) : nullptr;
    if (!body) {
        // The input ended before the name, the name cannot be a name or the heap has no
        // room: the definition is dropped, and its words are not run at the prompt either.
        while (*p) ++p;
        ForthSetLinePtr(p);
        return;
    }
    p = ForthSkipToken(p);
    DWORD& running = ForthVarCell(FORTH_ROOT_RUNNING);
    for (;;) {
        p = ForthSkipBlanks(p);
        while (*p == 0) {
            // A definition may span lines; it is dropped when the input ends before `;`.
            readNextLine(ctx);
            if (ForthInputEnded()) {
                dropCurrentLine();
                return;
            }
            p = ForthSkipBlanks(ForthLinePtr());
        }
        DWORD cells[8];
        const DWORD n = ForthPackName(p, cells);
        ForthEntry* found = ForthFindWord(g_ForthRootTable, cells, n);
        if (found == ForthCoreEntry(FORTH_CORE_PUSH)) {
            // PUSH takes the body's next cell as its literal: written in the text it would
            // take whatever the compiler put there next (a number's PUSH, `;`) and the body
            // would run on past it. Numbers compile to PUSH and their value by themselves.
            ForthPrint(ctx, "ERROR1\n");
            ForthSetLinePtr(p);
            return;
        }
        if (found && (ForthFlags(found) & FORTH_IMMEDIATE)) {
            const DWORD saved = running;
            running = FORTH_COMPILING;
            ForthSetLinePtr(p);
            ForthExecute(ctx, found);
            if (ForthInputEnded()) {
                dropCurrentLine();
                return;
            }
            if (ForthAbandoned()) {
                running = saved;
                return;  // the definition goes with the line
            }
            running = saved;
            const char* q = ForthLinePtr();
            p = q == p ? ForthSkipToken(p) : q;
            continue;
        }
        if (found) {
            const DWORD cell = ForthToCell(found);
            ForthCompile(ctx, &cell, 1);
            p = ForthSkipToken(p);
            if (n == 1 && cells[0] == ForthCell(";   ")) break;
            continue;
        }
        if (ForthIsHexStart(p) || ForthIsDigit(*p)) {
            // The characters after the digits are the next token.
            const DWORD value = ForthIsHexStart(p) ? ForthParseHex(&p) : ForthParseDec(&p);
            const DWORD literal[2] = {ForthCoreCell(FORTH_CORE_PUSH), value};
            ForthCompile(ctx, literal, 2);
            continue;
        }
        ForthPrint(ctx, "ERROR1\n");
        ForthSetLinePtr(p);
        return;
    }
    ForthSetLinePtr(p);
    if (g_ForthCompileFailed) return;  // the heap ran out: the body has holes
    if (!existing) {
        ForthCreate(ctx, g_ForthRootTable, ForthTag(count, FORTH_ASM), nameWord, ForthToCell(body));
    } else if (ForthKind(existing) == FORTH_ASM) {
        ForthBackup(ctx, existing);
        existing->value.body = body;
    } else {
        ForthPrint(ctx, "ERROR2\n");
    }
}

extern "C" void ForthBanner(ForthContext* ctx) {
    ForthPrint(ctx, "\n========================================================================\n");
    ForthPrint(ctx, "Bootloader-Xscale built on %s %s %s\n", "ZEF", __TIME__, __DATE__);
    ForthPrint(ctx, "Running Divezor PXA168\n");
    ForthPrint(ctx, "Occupied Memory:\n");
    ForthPrint(ctx, "FLASH: ");
    const DWORD flash = g_MonitorFlashInfo.dwNumBlocks * g_MonitorFlashInfo.dwBytesPerBlock;
    if (flash > 0x80000000u) {
        ForthPrint(ctx, "4GB\n");
    } else if (flash > 0x40000000u) {
        ForthPrint(ctx, "2GB\n");
    } else if (flash > 0x20000000u) {
        ForthPrint(ctx, "1GB\n");
    } else if (flash > 0x10000000u) {
        ForthPrint(ctx, "512MB\n");
    } else if (flash > 0x8000000u) {
        ForthPrint(ctx, "256MB\n");
    } else if (flash > 0x4000000u) {
        ForthPrint(ctx, "128MB\n");
    } else if (flash > 0x2000000u) {
        ForthPrint(ctx, "64MB\n");
    } else {
        ForthPrint(ctx, "%dMB\n", flash / 0x100000);
    }
    ramsize(ctx, nullptr);
    ForthPrint(ctx, "RAM:   %dMB\n", ForthPop(ctx) / 0x100000);
    ForthPrint(ctx, "Enter Command Interpreter. Help with ?\n");
}
