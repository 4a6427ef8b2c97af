// The executor and the control words: IF/ELSE/END (a bit per nesting level: does this
// level run?) and the DO loops of colon bodies (a stack of the DO cells' addresses).
#include "monitor/forth_internal.h"

namespace {

struct IfState {
    DWORD* bits = nullptr;  // bit d: level d runs; bit 0 is the top level
    DWORD capacity = 0;     // in bits
    DWORD depth = 0;
};
constinit IfState g_if;

struct LoopState {
    DWORD* entries = nullptr;  // entry 0 is a sentinel (-1)
    DWORD top = 0;             // index of the innermost open loop's entry
    DWORD capacity = 0;        // in entries
    DWORD floor = 0;           // entries at or below it belong to the bodies outside this one
};
constinit LoopState g_loop;

constinit DWORD g_bodyDepth = 0;  // colon bodies running inside each other
constinit ForthAbandon g_abandon = FORTH_ABANDON_NONE;

bool ifBit(DWORD d) { return (g_if.bits[d >> 5] >> (d & 31)) & 1; }
void setIfBit(DWORD d, bool on) {
    DWORD m = 1u << (d & 31);
    g_if.bits[d >> 5] = on ? (g_if.bits[d >> 5] | m) : (g_if.bits[d >> 5] & ~m);
}

DWORD& ifelse() { return ForthVarCell(FORTH_ROOT_IFELSE); }
DWORD& running() { return ForthVarCell(FORTH_ROOT_RUNNING); }

bool loopOpen() { return g_loop.entries && g_loop.top > g_loop.floor; }

// Back to the innermost DO cell: the executor's step of 4 lands on it and DO pushes again.
void jumpBack() { ForthVarCell(FORTH_ROOT_ASM_PTR) = g_loop.entries[g_loop.top] - 4; }

void runBody(ForthContext* ctx, ForthEntry* e) {
    // Each body runs on the machine stack of the one that called it: a body that calls
    // itself (directly, or through a freed slot a later definition took) would use it up.
    if (g_bodyDepth >= FORTH_MAX_BODY_NESTING) {
        ForthAbandonLine(FORTH_ABANDON_NESTING);
        return;
    }
    ++g_bodyDepth;
    const DWORD savedAsm = ForthVarCell(FORTH_ROOT_ASM_PTR);
    const DWORD savedRunning = running();
    const ForthControlMark mark = ForthControlEnter();
    ForthSetAsmPtr(e->value.body);
    running() = FORTH_EXECUTING;
    while (running() == FORTH_EXECUTING && g_abandon == FORTH_ABANDON_NONE) {
        auto* next = ForthPtr<ForthEntry>(*ForthAsmPtr());
        if (!next) break;
        ForthExecute(ctx, next);
        ForthVarCell(FORTH_ROOT_ASM_PTR) += 4;
    }
    --g_bodyDepth;
    ForthControlLeave(mark);
    ForthVarCell(FORTH_ROOT_ASM_PTR) = savedAsm;
    // `;` and EXIT leave only this body; the end of the input (or a word that stops the
    // interpreter) stops the callers as well.
    if (running() != FORTH_STOPPED) running() = savedRunning;
}

}  // namespace

void ForthAbandonLine(ForthAbandon why) {
    if (g_abandon == FORTH_ABANDON_NONE) g_abandon = why;
}
ForthAbandon ForthAbandoned() { return g_abandon; }
void ForthClearAbandon() { g_abandon = FORTH_ABANDON_NONE; }

ForthControlMark ForthControlEnter() {
    ForthControlMark m{g_if.depth, ifelse(), g_loop.top, g_loop.floor};
    g_loop.floor = g_loop.top;
    return m;
}

void ForthControlLeave(const ForthControlMark& m) {
    // A body left in the middle of a loop or of an IF (EXIT) takes its levels with it.
    g_if.depth = m.ifDepth;
    ifelse() = m.ifelse;
    g_loop.top = m.loopTop;
    g_loop.floor = m.loopFloor;
}

DWORD ForthIfDepth() { return g_if.depth; }
DWORD ForthLoopDepth() { return g_loop.top; }

extern "C" void ForthExecute(ForthContext* ctx, ForthEntry* e) {
    if (!e) return;
    if (ifelse() == 0 && !(ForthFlags(e) & FORTH_ALWAYS)) return;
    switch (ForthKind(e)) {
        case FORTH_CODE:
            e->value.code(ctx, e);
            break;
        case FORTH_VAR:
            ForthPush(ctx, ForthToCell(&e->value.u));
            break;
        case FORTH_CNST:
            ForthPush(ctx, e->value.u);
            break;
        case FORTH_ASM:
            runBody(ctx, e);
            break;
        default:
            break;  // backup, free and link slots do nothing
    }
}

void ForthExitWord(ForthContext*, ForthEntry*) { running() = FORTH_LEAVING; }

void ForthSemicolonWord(ForthContext*, ForthEntry*) { running() = FORTH_INTERPRETING; }

void ForthIfWord(ForthContext* ctx, ForthEntry*) {
    if (g_if.depth + 1 >= g_if.capacity) {
        const DWORD capacity = 2 * g_if.capacity + 128;
        auto* bits = static_cast<DWORD*>(ForthMalloc(capacity / 8));
        if (!bits) {
            // No room for another level: keep the stack effect, nest nothing.
            if (ifelse() != 0) ForthPop(ctx);
            return;
        }
        if (g_if.bits) {
            for (DWORD i = 0; i < g_if.capacity / 32; ++i) bits[i] = g_if.bits[i];
            ForthFree(g_if.bits, g_if.capacity / 8);
        } else {
            bits[0] = 1;
        }
        g_if.bits = bits;
        g_if.capacity = capacity;
    }
    bool runs = false;
    if (ifBit(g_if.depth)) runs = ForthPop(ctx) != 0;
    ++g_if.depth;
    setIfBit(g_if.depth, runs);
    ifelse() = runs;
}

void ForthElseWord(ForthContext*, ForthEntry*) {
    if (g_if.depth > 0 && g_if.bits && ifBit(g_if.depth - 1)) {
        setIfBit(g_if.depth, !ifBit(g_if.depth));
        ifelse() = ifBit(g_if.depth);
    }
}

void ForthEndWord(ForthContext*, ForthEntry*) {
    if (g_if.depth > 0 && g_if.bits) {
        --g_if.depth;
        ifelse() = ifBit(g_if.depth);
    }
}

void ForthDoWord(ForthContext*, ForthEntry*) {
    if (!g_loop.entries || g_loop.top == g_loop.capacity - 1) {
        const DWORD capacity = g_loop.capacity + 16;
        auto* entries = static_cast<DWORD*>(ForthMalloc(capacity * 4));
        if (!entries) return;
        if (g_loop.entries) {
            for (DWORD i = 0; i <= g_loop.top; ++i) entries[i] = g_loop.entries[i];
            ForthFree(g_loop.entries, g_loop.capacity * 4);
        } else {
            entries[0] = 0xFFFFFFFF;
            g_loop.top = 0;
        }
        g_loop.entries = entries;
        g_loop.capacity = capacity;
    }
    g_loop.entries[++g_loop.top] = ForthVarCell(FORTH_ROOT_ASM_PTR);
}

void ForthLoopWord(ForthContext*, ForthEntry*) {
    if (!loopOpen()) return;  // no DO of this body is open
    jumpBack();
    --g_loop.top;
}

void ForthUntilWord(ForthContext* ctx, ForthEntry*) {
    if (!loopOpen()) return;
    if (ForthTop(ctx) == 0) jumpBack();
    --g_loop.top;
}

void ForthWhileWord(ForthContext* ctx, ForthEntry*) {
    if (!loopOpen()) return;
    if (ForthTop(ctx) != 0) jumpBack();
    --g_loop.top;
}
