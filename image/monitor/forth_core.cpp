// The CORE vocabulary: memory access, arithmetic, comparison, printing (`.s` is also the
// formatted print of all monitor code), the defining words VAR, CNST, FORGET, the string
// literal, the comment, the help listing and ARGS, the argument fetcher of every command.
#include "lib/bytes.h"
#include "lib/hex.h"
#include "monitor/forth_internal.h"
#include "monitor/forth_table.h"

namespace {

// On an empty stack ForthPop gives 0 once InitKernelForth has set the floor, so a word here that
// lacks operands works on zeros.
DWORD pop(ForthContext* ctx) { return ForthPop(ctx); }
void push(ForthContext* ctx, DWORD v) { ForthPush(ctx, v); }
DWORD& running() { return ForthVarCell(FORTH_ROOT_RUNNING); }

// Magnitude division; both magnitudes are at most 2^31, so the remainder never overflows.
DWORD divideMagnitude(DWORD n, DWORD d, DWORD* remainder) {
    // Shift-and-subtract from the top bit down. For 7 / 2 the last three bits give r = 1, then 3
    // (less 2, q = 2), then 3 again (less 2, q = 3), leaving remainder 1. The divisor must not be
    // 0: the compare would then succeed at each bit and set all of q.
    DWORD q = 0, r = 0;
    for (int bit = 31; bit >= 0; --bit) {
        r = r << 1 | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= 1u << bit;
        }
    }
    *remainder = r;
    return q;
}

// Rules out a zero divisor and -2^31 / -1, whose result 2^31 does not fit a LONG. Both division
// functions answer 0 in these cases.
bool divisionDefined(LONG a, LONG b) { return b != 0 && !(a == LONG(0x80000000u) && b == -1); }

// Negates in unsigned arithmetic, so 0x80000000 gives 2^31, where negating it as a LONG would
// overflow.
DWORD magnitude(LONG v) { return v < 0 ? 0u - DWORD(v) : DWORD(v); }

void store32(ForthContext* ctx, ForthEntry*) {
    // The address is on top and the value below it, so the address must be popped first.
    auto* a = ForthPtr<volatile DWORD>(pop(ctx));
    *a = pop(ctx);
}
void store16(ForthContext* ctx, ForthEntry*) {
    auto* a = ForthPtr<volatile WORD>(pop(ctx));
    *a = static_cast<WORD>(pop(ctx));
}
void fetch32(ForthContext* ctx, ForthEntry*) { push(ctx, *ForthPtr<volatile DWORD>(pop(ctx))); }
void fetch16(ForthContext* ctx, ForthEntry*) {
    // The halfword is sign-extended: 0xFFFE in memory becomes 0xFFFFFFFE on the stack.
    push(ctx, static_cast<DWORD>(static_cast<LONG>(static_cast<int16_t>(*ForthPtr<volatile WORD>(pop(ctx))))));
}

template <class Op>
void binary(ForthContext* ctx, Op op) {
    // The right operand is on top, so `7 2 -` leaves 5. Swapping the two pops would reverse
    // subtraction, division and the ordered comparisons.
    const DWORD b = pop(ctx);
    const DWORD a = pop(ctx);
    push(ctx, op(a, b));
}
void add(ForthContext* c, ForthEntry*) { binary(c, [](DWORD a, DWORD b) { return a + b; }); }
void subtract(ForthContext* c, ForthEntry*) { binary(c, [](DWORD a, DWORD b) { return a - b; }); }
void multiply(ForthContext* c, ForthEntry*) { binary(c, [](DWORD a, DWORD b) { return a * b; }); }
void divide(ForthContext* c, ForthEntry*) {
    binary(c, [](DWORD a, DWORD b) { return DWORD(ForthDivide(LONG(a), LONG(b))); });
}
void remainder(ForthContext* c, ForthEntry*) {
    binary(c, [](DWORD a, DWORD b) { return DWORD(ForthRemainder(LONG(a), LONG(b))); });
}
void bitAnd(ForthContext* c, ForthEntry*) { binary(c, [](DWORD a, DWORD b) { return a & b; }); }
void bitOr(ForthContext* c, ForthEntry*) { binary(c, [](DWORD a, DWORD b) { return a | b; }); }
void equal(ForthContext* c, ForthEntry*) { binary(c, [](DWORD a, DWORD b) { return DWORD(a == b); }); }
void notEqual(ForthContext* c, ForthEntry*) { binary(c, [](DWORD a, DWORD b) { return DWORD(a != b); }); }
// The ordered comparisons are signed: 0xFFFFFFFF counts as -1 and is less than 0. The result is 1
// or 0.
void greater(ForthContext* c, ForthEntry*) { binary(c, [](DWORD a, DWORD b) { return DWORD(LONG(a) > LONG(b)); }); }
void less(ForthContext* c, ForthEntry*) { binary(c, [](DWORD a, DWORD b) { return DWORD(LONG(a) < LONG(b)); }); }
void greaterEqual(ForthContext* c, ForthEntry*) {
    binary(c, [](DWORD a, DWORD b) { return DWORD(LONG(a) >= LONG(b)); });
}
void lessEqual(ForthContext* c, ForthEntry*) { binary(c, [](DWORD a, DWORD b) { return DWORD(LONG(a) <= LONG(b)); }); }
void decrement(ForthContext* c, ForthEntry*) { push(c, pop(c) - 1); }
void increment(ForthContext* c, ForthEntry*) { push(c, pop(c) + 1); }

// The formatted print treats %d as unsigned, so -1 comes out as 4294967295.
void printDec(ForthContext* c, ForthEntry*) { ForthPrint(c, "%d", pop(c)); }
void printHex(ForthContext* c, ForthEntry*) { ForthPrint(c, "%x", pop(c)); }
void printChar(ForthContext* c, ForthEntry*) { ForthPrint(c, "%c", pop(c)); }

void dup(ForthContext* c, ForthEntry*) { push(c, ForthTop(c)); }
void drop(ForthContext* c, ForthEntry*) { pop(c); }
void nop(ForthContext*, ForthEntry*) {}

void execute(ForthContext* c, ForthEntry* e) {
    // The cell is the machine address of a handler, not a dictionary entry. It is popped before
    // the call, so the handler finds its own operands on top.
    const DWORD code = pop(c);
    reinterpret_cast<ForthHandler>(static_cast<uintptr_t>(code))(c, e);
}

// A literal in a body: the next cell is its value.
void literal(ForthContext* c, ForthEntry*) {
    if (running() != FORTH_EXECUTING) return;  // only a body has an inline cell to take
    // ForthAsmPtr addresses the PUSH cell itself. Moving it onto the value lets the executor's
    // next step land behind the value.
    DWORD* p = ForthAsmPtr() + 1;
    ForthSetAsmPtr(p);
    // In a false IF branch the value is stepped over but not pushed. This is why PUSH carries the
    // always flag: if it were skipped, its value cell would be taken for a word.
    if (ForthVarCell(FORTH_ROOT_IFELSE) != 0) push(c, *p);
}

void comment(ForthContext*, ForthEntry*) {
    // Stops on the newline, not behind it, so the end of the line is still there for whoever reads
    // on.
    const char* p = ForthLinePtr();
    while (*p && *p != '\n') ++p;
    ForthSetLinePtr(p);
}

// The name of a defining word inside a colon definition is not compiled a second time as
// a reference to the entry: step over it here.
void skipNameWhileCompiling() {
    if (running() == FORTH_COMPILING) ForthSetLinePtr(ForthSkipToken(ForthLinePtr()));
}

void compileCells(ForthContext* c, DWORD a, DWORD b, DWORD d) {
    // The three cells go out in one ForthCompile call, which keeps them in the same code block.
    // PUSH reads its value from the directly following cell and would miss it if a block change
    // fell between them.
    const DWORD cells[3] = {a, b, d};
    ForthCompile(c, cells, 3);
}

// VAR and CNST: n VAR name / n CNST name.
void define(ForthContext* c, ForthEntry* self, DWORD kind) {
    // The word works in three states. Interpreting, it takes name and value at once; compiling, it
    // makes the entry and emits PUSH entry word; executing that body, it finds the entry on top of
    // the stack and the value below. With `: F 5 VAR X ;` and X new, X is created as 0 and a run
    // of F sets it to 5.
    const DWORD state = running();
    ForthEntry* entry = nullptr;
    DWORD nameWord = 0, count = 0;
    if (state == FORTH_EXECUTING) {
        entry = ForthPtr<ForthEntry>(pop(c));
        if (!entry) {
            pop(c);  // the definition could not be made when the body was compiled
            return;
        }
    } else {
        entry = ForthNextName(c, &nameWord, &count, 1);
        if (count == 0) {
            // Without a name the value is still consumed. While compiling there is none yet, as
            // the code that produces it only runs with the body.
            if (state != FORTH_COMPILING) pop(c);
            return;
        }
    }
    // While compiling, 0 stands in until the body runs and stores the real value.
    const DWORD value = state == FORTH_COMPILING ? 0 : pop(c);
    if (!entry) {
        entry = ForthCreate(c, g_ForthRootTable, ForthTag(count, kind), nameWord, value);
        // The null entry is still compiled below as a pushed 0, which the executing branch above
        // recognises.
        if (!entry && state == FORTH_COMPILING) g_ForthCompileFailed = true;
    } else if (ForthKind(entry) == kind) {
        if (state != FORTH_COMPILING) {
            // Saves the old value so that FORGET can bring it back. This also happens on each run
            // of a compiled body, so every run adds one backup.
            ForthBackup(c, entry);
            entry->value.u = value;
        }
    } else {
        // The name belongs to an entry of another kind, which is left untouched. When not
        // compiling, the value has already been popped.
        ForthPrint(c, kind == FORTH_VAR ? "ERROR1\n" : "ERROR3\n");
        return;
    }
    if (state == FORTH_COMPILING) {
        compileCells(c, ForthCoreCell(FORTH_CORE_PUSH), ForthToCell(entry), ForthToCell(self));
        skipNameWhileCompiling();
    }
}
void defineVar(ForthContext* c, ForthEntry* e) { define(c, e, FORTH_VAR); }
void defineConst(ForthContext* c, ForthEntry* e) { define(c, e, FORTH_CNST); }

void forget(ForthContext* c, ForthEntry* self) {
    const DWORD state = running();
    ForthEntry* entry;
    if (state == FORTH_EXECUTING) {
        entry = ForthPtr<ForthEntry>(pop(c));
    } else {
        DWORD nameWord = 0, count = 0;
        entry = ForthNextName(c, &nameWord, &count, 0);
        if (count == 0) return;
    }
    // The name is resolved now, not when the body runs. An unknown name compiles a null entry,
    // which the check below ignores at run time.
    if (state == FORTH_COMPILING) {
        compileCells(c, ForthCoreCell(FORTH_CORE_PUSH), ForthToCell(entry), ForthToCell(self));
        skipNameWhileCompiling();
        return;
    }
    // A redefinition is undone one step at a time: after `1 VAR X` and `2 VAR X`, the first FORGET
    // returns X to 1 and the second frees the entry.
    if (!entry || ForthRestore(entry)) return;
    // The engine refers to its own entries directly; their slots must never be reused.
    if (ForthIsEngineEntry(entry)) return;
    // ForthCreate reuses the first slot with this tag, so a later definition can take over the
    // same address.
    entry->tag = FORTH_FREE_TAG;
    entry->name.u = FORTH_FREED_NAME;
}

// The end of the line closes a text too, so a missing quote cannot carry the scan into the next
// line.
bool endsText(char ch) { return ch == 0 || ch == '"' || ch == '\r' || ch == '\n'; }

// The text of a literal the heap could not hold.
constinit char g_emptyText[1] = {0};

void stringLiteral(ForthContext* c, ForthEntry*) {
    const DWORD state = running();
    // A compiled literal is just PUSH and the block's address, so there is nothing left to do at
    // run time.
    if (state == FORTH_EXECUTING) return;
    // Over the word and its blank, never over the end of the line.
    const char* p = ForthLinePtr();
    if (*p) ++p;
    if (*p == ' ') ++p;
    // Holds 127 characters and the NUL. A longer text is still scanned to its end, so the line
    // pointer comes out right, but the excess is dropped.
    char text[128];
    DWORD n = 0;
    while (!endsText(*p)) {
        char ch = *p;
        if (ch == '\\') {
            const char next = p[1];
            DWORD v = 0;
            switch (next) {
                case 'n': ch = '\n'; p += 2; break;
                case 'r': ch = '\r'; p += 2; break;
                case 't': ch = '\t'; p += 2; break;
                case 'f': ch = '\f'; p += 2; break;
                case 'b': ch = '\b'; p += 2; break;
                case 'a': ch = '\a'; p += 2; break;
                case '"': ch = '"'; p += 2; break;
                case '\\': ch = '\\'; p += 2; break;
                case 'x': {
                    p += 2;
                    // The escape takes digits up to the first character that is none.
                    for (int d; (d = HexDigitValue(*p)) >= 0; ++p) v = v << 4 | DWORD(d);
                    // Only the low byte survives: `\x41` is `A`, but `\x41B` reads three digits
                    // and gives 0x1B.
                    ch = static_cast<char>(v & 0xFF);
                    break;
                }
                case '\n':
                case 0:
                    // Advances by one only: stepping over two characters would pass the NUL or
                    // newline that has to stop the loop.
                    ++p;  // the backslash stays; the end of the text follows
                    break;
                default:
                    ch = next;
                    p += 2;
                    break;
            }
        } else {
            ++p;
        }
        if (n < sizeof text - 1) text[n++] = ch;
    }
    // Takes the closing quote or one line-end character, but stays on a NUL so the pointer does
    // not leave the line.
    if (*p == '"' || *p == '\r' || *p == '\n') ++p;
    ForthSetLinePtr(p);
    text[n] = 0;
    // The text is copied out of the line into its own heap block, which this word does not free.
    char* block = static_cast<char*>(ForthMalloc(n + 1));
    if (block) {
        CopyBytes(block, text, n + 1);
    } else {
        block = g_emptyText;
    }
    if (state == FORTH_COMPILING) {
        // The block is made once, at compile time, so each run of the body pushes the same
        // address.
        const DWORD cells[2] = {ForthCoreCell(FORTH_CORE_PUSH), ForthToCell(block)};
        ForthCompile(c, cells, 2);
    } else {
        push(c, ForthToCell(block));
    }
}

// Walks the whole chain of tables: a link entry leads to the next table, and the end tag of the
// last one stops the loop.
void listKind(ForthContext* c, DWORD kind) {
    DWORD count = 0;
    for (ForthEntry* e = g_ForthRootTable; e->tag != FORTH_END_TAG;) {
        if (e->tag == FORTH_LINK_TAG) {
            e = e->value.entry;
            continue;
        }
        const DWORD cells = ForthCells(e);
        if (ForthKind(e) == kind && cells > 0) {
            for (DWORD i = 0; i < cells; ++i) {
                // A one-cell name sits in the entry itself; a longer one is reached through a
                // pointer to its cells.
                const DWORD cell = cells == 1 ? e->name.u : e->name.cells[i];
                // ForthPackName puts the first character in the top byte, so the bytes print from
                // high to low.
                ForthPrint(c, "%c%c%c%c", cell >> 24, (cell >> 16) & 0xFF, (cell >> 8) & 0xFF, cell & 0xFF);
            }
            count += cells;
            ForthPrint(c, "    ");
            // Counts in units of four characters and pads to an even count, so columns start at
            // multiples of eight. A one-cell name plus gap makes 2 units; a two-cell name makes 3
            // and gets a second gap.
            if (++count & 1) {
                ForthPrint(c, "    ");
                ++count;
            }
            if (kind == FORTH_CNST || kind == FORTH_VAR) {
                ForthPrint(c, "0x%08x (%d)\n", e->value.u, e->value.u);
            } else if (count > 10) {
                // The count is even here, so the line breaks at 12 units or more: six one-cell
                // names fill a row.
                ForthPrint(c, "\n");
                count = 0;
            }
        }
        ++e;
    }
}

void help(ForthContext* c, ForthEntry*) {
    ForthPrint(c, "\n--- Constants:\n");
    listKind(c, FORTH_CNST);
    ForthPrint(c, "\n--- Variables:\n");
    listKind(c, FORTH_VAR);
    ForthPrint(c, "\n--- Code:\n");
    listKind(c, FORTH_CODE);
    ForthPrint(c, "\n--- Assembly:\n");
    listKind(c, FORTH_ASM);
}

// Unsigned digits of v in base 10 or 16, most significant first; returns their count.
DWORD digits(DWORD v, DWORD base, bool upper, char out[10]) {
    // Ten places suffice, as the largest value, 4294967295, has ten digits. The loop runs at least
    // once, so 0 yields one digit; 305 is collected as 5, 0, 3 and then reversed. No NUL is added.
    char rev[10];
    DWORD n = 0;
    do {
        const DWORD d = base == 16 ? (v & 15) : v % 10;
        rev[n++] = upper ? HexDigitUpper(d) : HexDigitLower(d);
        v = base == 16 ? v >> 4 : v / 10;
    } while (v);
    for (DWORD i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
    return n;
}

constexpr ForthName kStore{"!"};
constexpr ForthName kStore16{"!16"};
constexpr ForthName kFetch{"@"};
constexpr ForthName kFetch16{"@16"};
constexpr ForthName kAdd{"+"};
constexpr ForthName kSub{"-"};
constexpr ForthName kMul{"*"};
constexpr ForthName kDiv{"/"};
constexpr ForthName kRem{"%"};
constexpr ForthName kAnd{"&"};
constexpr ForthName kOr{"|"};
constexpr ForthName kDot{"."};
constexpr ForthName kDotH{".h"};
constexpr ForthName kDotC{".c"};
constexpr ForthName kDotS{".s"};
constexpr ForthName kSemi{";"};
constexpr ForthName kColon{":"};
constexpr ForthName kEq{"=="};
constexpr ForthName kNe{"!="};
constexpr ForthName kGt{">"};
constexpr ForthName kLt{"<"};
constexpr ForthName kGe{">="};
constexpr ForthName kLe{"<="};
constexpr ForthName kDec{"--"};
constexpr ForthName kInc{"++"};
constexpr ForthName kIf{"IF"};
constexpr ForthName kElse{"ELSE"};
constexpr ForthName kEnd{"END"};
constexpr ForthName kDo{"DO"};
constexpr ForthName kLoop{"LOOP"};
constexpr ForthName kUntil{"UNTIL"};
constexpr ForthName kWhile{"WHILE"};
constexpr ForthName kVar{"VAR"};
constexpr ForthName kCnst{"CNST"};
constexpr ForthName kForget{"FORGET"};
constexpr ForthName kDup{"DUP"};
constexpr ForthName kDrop{"DROP"};
constexpr ForthName kExe{"EXE"};
constexpr ForthName kPush{"PUSH"};
constexpr ForthName kComment{"//"};
constexpr ForthName kQuote{"\""};
constexpr ForthName kHelp{"?"};
constexpr ForthName kNop{"NOP"};
constexpr ForthName kArgs{"ARGS"};

// For words that must run even in a false IF branch, such as those that track the branch or step
// over inline cells.
constexpr DWORD A = FORTH_ALWAYS;
// For words that run while a body is being compiled, because they read a name or text from the
// line and emit their own cells.
constexpr DWORD I = FORTH_IMMEDIATE;

}  // namespace

LONG ForthDivide(LONG a, LONG b) {
    if (!divisionDefined(a, b)) return 0;
    DWORD r;
    const DWORD q = divideMagnitude(magnitude(a), magnitude(b), &r);
    // Truncates toward zero: -7 / 2 is -3.
    return (a < 0) != (b < 0) ? LONG(0u - q) : LONG(q);
}

LONG ForthRemainder(LONG a, LONG b) {
    if (!divisionDefined(a, b)) return 0;
    DWORD r;
    divideMagnitude(magnitude(a), magnitude(b), &r);
    // The remainder takes the sign of the dividend: -7 % 2 is -1 and 7 % -2 is 1, which matches
    // the truncating quotient.
    return a < 0 ? LONG(0u - r) : LONG(r);
}

extern "C" {

void ForthDotS(ForthContext* c, ForthEntry*) {
    // The format is on top and the first conversion's argument directly below it, so arguments are
    // pushed in reverse: `2 1` under the format `%d %d` prints `1 2`. A null format leaves the
    // arguments on the stack.
    const char* f = ForthPtr<const char>(pop(c));
    if (!f) return;
    for (; *f; ++f) {
        if (*f != '%') {
            // A newline is sent as carriage return and line feed.
            if (*f == '\n') ForthPutChar(c, 13);
            ForthPutChar(c, BYTE(*f));
            continue;
        }
        if (!*++f) return;
        if (*f == '%') {
            ForthPutChar(c, '%');
            continue;
        }
        bool zero = false;
        if (*f == '0') {
            zero = true;
            if (!*++f) return;
        }
        DWORD width = 0;
        while (ForthIsDigit(*f)) width = width * 10 + DWORD(*f++ - '0');
        if (!*f) return;
        switch (*f) {
            case 'c':
                ForthPutChar(c, pop(c));
                break;
            case 's': {
                const char* s = ForthPtr<const char>(pop(c));
                if (!s) s = "";
                DWORD n = 0;
                // For strings the width is both minimum and maximum: with width 5, `ab` is padded
                // to five characters and `abcdefg` is cut to `abcde`. With a width, the string
                // therefore needs no NUL within reach beyond it.
                for (; s[n] && (width == 0 || n < width); ++n) ForthPutChar(c, BYTE(s[n]));
                for (; n < width; ++n) ForthPutChar(c, ' ');
                break;
            }
            case 'd':
            case 'x':
            case 'X': {
                char d[10];
                const bool hex = *f != 'd';
                const DWORD n = digits(pop(c), hex ? 16 : 10, *f == 'X', d);
                // A hexadecimal number wider than the width keeps its leading digits.
                const DWORD shown = hex && width && n > width ? width : n;
                for (DWORD i = shown; i < width; ++i) ForthPutChar(c, zero ? '0' : ' ');
                for (DWORD i = 0; i < shown; ++i) ForthPutChar(c, BYTE(d[i]));
                break;
            }
            default:
                break;  // nothing written, nothing taken
        }
    }
}

void ForthArgs(ForthContext* c, ForthEntry*) {
    // The caller pushes the defaults, the first argument's last, and then their count. Arguments
    // found overwrite these cells in place, so the depth after the call is the same however many
    // were given.
    DWORD n = pop(c);
    if (n > ForthDepth(c)) n = ForthDepth(c);  // never below the stack's floor
    DWORD* first = ForthPtr<DWORD>(c->sp);     // the first argument's default
    if (running() == FORTH_EXECUTING) {
        const DWORD push = ForthCoreCell(FORTH_CORE_PUSH);
        const DWORD semi = ForthCoreCell(FORTH_CORE_SEMI);
        const DWORD leave = ForthToCell(&g_ForthLeaveEntry);
        // In a body the arguments are the cells behind the calling command. For `PUSH 5 ;` after
        // it and n = 2, the first slot becomes 5, the semicolon ends the loop and the second keeps
        // its default.
        DWORD* p = ForthAsmPtr();
        for (DWORD i = 0; i < n; ++i) {
            DWORD* q = p + 1;
            // The cell behind the leaving cell holds the new block's address less 4, hence the 4
            // added here.
            if (*q == leave) q = ForthPtr<DWORD>(q[1] + 4);  // on into the next code block
            if (*q == semi) {
                // One cell back, so the executor's next step lands on the semicolon and the body
                // ends normally.
                p = q - 1;  // the body ends here: the remaining defaults stay
                break;
            }
            // A pushed literal gives its value; any other cell is taken as it stands, without
            // being executed.
            if (*q == push) ++q;
            first[-LONG(i)] = *q;
            p = q;
        }
        // Leaves the pointer on the last cell consumed, so the executor does not run the arguments
        // as words.
        ForthSetAsmPtr(p);
        return;
    }
    // The line pointer still stands at the command's own name, which is stepped over first.
    const char* s = ForthSkipToken(ForthLinePtr());
    for (DWORD i = 0; i < n; ++i) {
        s = ForthSkipBlanks(s);
        if (*s == 0 || *s == '\n') break;
        DWORD cells[8];
        const DWORD count = ForthPackName(s, cells);
        // The dictionary is asked before the number parser, so a word spelled like a number wins.
        // A token over 32 characters packs to a count of 0 and is not found.
        ForthEntry* e = ForthFindWord(g_ForthRootTable, cells, count);
        DWORD v;
        if (e) {
            // A code word is passed as its entry, other kinds as their value.
            v = ForthKind(e) == FORTH_CODE ? ForthToCell(e) : e->value.u;
        } else if (ForthIsHexStart(s) || ForthIsDigit(*s)) {
            const char* q = s;
            v = ForthIsHexStart(s) ? ForthParseHex(&q) : ForthParseDec(&q);
        } else {
            // Plain text is passed as a pointer into the line, not a copy. It ends at the next
            // blank, not at a NUL, and lasts only as long as the line buffer does.
            v = ForthToCell(s);
        }
        first[-LONG(i)] = v;
        s = ForthSkipToken(s);
    }
    ForthSetLinePtr(s);
}

// The engine picks entries by their FORTH_CORE_ index, so the order here must match those
// constants. The table must stay writable: ForthLinkTable and ForthCreate turn its end entry into
// a link.
constinit ForthEntry g_ForthCoreTable[] = {
    ForthCode(kStore, store32),
    ForthCode(kStore16, store16),
    ForthCode(kFetch, fetch32),
    ForthCode(kFetch16, fetch16),
    ForthCode(kAdd, add),
    ForthCode(kSub, subtract),
    ForthCode(kMul, multiply),
    ForthCode(kDiv, divide),
    ForthCode(kRem, remainder),
    ForthCode(kAnd, bitAnd),
    ForthCode(kOr, bitOr),
    ForthCode(kDot, printDec),
    ForthCode(kDotH, printHex),
    ForthCode(kDotC, printChar),
    ForthCode(kDotS, ForthDotS),
    // `;` always runs, so a body left inside a false IF branch still ends at its last cell.
    ForthCode(kSemi, ForthSemicolonWord, A),
    ForthCode(kColon, ForthColonWord),
    ForthCode(kEq, equal),
    ForthCode(kNe, notEqual),
    ForthCode(kGt, greater),
    ForthCode(kLt, less),
    ForthCode(kGe, greaterEqual),
    ForthCode(kLe, lessEqual),
    ForthCode(kDec, decrement),
    ForthCode(kInc, increment),
    ForthCode(kIf, ForthIfWord, A),
    ForthCode(kElse, ForthElseWord, A),
    ForthCode(kEnd, ForthEndWord, A),
    ForthCode(kDo, ForthDoWord),
    ForthCode(kLoop, ForthLoopWord),
    ForthCode(kUntil, ForthUntilWord),
    ForthCode(kWhile, ForthWhileWord),
    ForthCode(kVar, defineVar, I),
    ForthCode(kCnst, defineConst, I),
    ForthCode(kForget, forget, I),
    ForthCode(kDup, dup),
    ForthCode(kDrop, drop),
    ForthCode(kExe, execute),
    ForthCode(kPush, literal, A),
    ForthCode(kComment, comment, A | I),
    ForthCode(kQuote, stringLiteral, I),
    ForthCode(kHelp, help),
    ForthCode(kNop, nop),
    ForthCode(kArgs, ForthArgs),
    ForthEnd(),
};
// Checks the number of entries only; a swapped pair would go unnoticed.
static_assert(sizeof(g_ForthCoreTable) / sizeof(ForthEntry) == FORTH_CORE_ENTRIES + 1);

}  // extern "C"
