// What the engine's own files share: positions of the entries the engine uses directly,
// the control-flow state a colon body saves and restores, and small text helpers.
#pragma once
#include "monitor/forth.h"

// CORE table positions.
enum ForthCoreIndex : DWORD {
    FORTH_CORE_STORE = 0,  // !
    FORTH_CORE_SEMI = 15,  // ;
    FORTH_CORE_COLON = 16,
    FORTH_CORE_IF = 25,
    FORTH_CORE_VAR = 32,
    FORTH_CORE_CNST = 33,
    FORTH_CORE_FORGET = 34,
    FORTH_CORE_PUSH = 38,
    FORTH_CORE_QUOTE = 40,
    FORTH_CORE_NOP = 42,
    FORTH_CORE_ARGS = 43,
    FORTH_CORE_ENTRIES = 44,
};

// MEM table positions.
enum ForthMemIndex : DWORD {
    FORTH_MEM_FREE_BYTES = 0,  // mem.free
    FORTH_MEM_USED = 1,        // mem.used
    FORTH_MEM_MAX = 2,         // mem.max
    FORTH_MEM_MALLOC = 3,
    FORTH_MEM_FREE = 4,
    FORTH_MEM_ENTRIES = 5,
};

inline ForthEntry* ForthCoreEntry(ForthCoreIndex i) { return &g_ForthCoreTable[i]; }
inline DWORD ForthCoreCell(ForthCoreIndex i) { return ForthToCell(&g_ForthCoreTable[i]); }
inline DWORD& ForthVarCell(ForthRootIndex i) { return g_ForthRootTable[i].value.u; }
inline char* ForthLineBuffer() { return reinterpret_cast<char*>(static_cast<uintptr_t>(ForthVarCell(FORTH_ROOT_LINE_STK))); }
inline char* ForthLinePtr() { return reinterpret_cast<char*>(static_cast<uintptr_t>(ForthVarCell(FORTH_ROOT_LINE_PTR))); }
inline void ForthSetLinePtr(const char* p) { ForthVarCell(FORTH_ROOT_LINE_PTR) = ForthToCell(p); }
inline DWORD ForthRunning() { return ForthVarCell(FORTH_ROOT_RUNNING); }
inline bool ForthInputEnded() {
    DWORD r = ForthRunning();
    return r == FORTH_STOPPED || r == FORTH_LEAVING;
}
inline DWORD* ForthAsmPtr() { return reinterpret_cast<DWORD*>(static_cast<uintptr_t>(ForthVarCell(FORTH_ROOT_ASM_PTR))); }
inline void ForthSetAsmPtr(const DWORD* p) { ForthVarCell(FORTH_ROOT_ASM_PTR) = ForthToCell(p); }

template <class T>
inline T* ForthPtr(DWORD cell) { return reinterpret_cast<T*>(static_cast<uintptr_t>(cell)); }

// The entry that leaves a full code block for the next one: the cell after it holds the
// next block's address minus 4. It always runs, also inside a false IF branch.
extern ForthEntry g_ForthLeaveEntry;

// Set when ForthCompile could not get a block; the colon compiler then drops the
// definition instead of making an entry for a body with holes.
extern bool g_ForthCompileFailed;

// Control-flow depths a colon body restores when it ends (by `;` or by EXIT).
struct ForthControlMark {
    DWORD ifDepth;
    DWORD ifelse;
    DWORD loopTop;
    DWORD loopFloor;
};
ForthControlMark ForthControlEnter();
void ForthControlLeave(const ForthControlMark& m);

// Why the interpreter abandons the line it is running: the data stack reached its ceiling,
// or colon bodies nested deeper than the engine allows (a body calling itself). A running
// body stops at once, and the interpreter drops the rest of the line and what the line
// pushed, then reports it.
enum ForthAbandon : DWORD {
    FORTH_ABANDON_NONE = 0,
    FORTH_ABANDON_STACK = 1,
    FORTH_ABANDON_NESTING = 2,
};
inline constexpr DWORD FORTH_MAX_BODY_NESTING = 32;
void ForthAbandonLine(ForthAbandon why);  // the first reason is kept
ForthAbandon ForthAbandoned();
void ForthClearAbandon();

// Entries the engine itself refers to; FORGET never frees their slots.
bool ForthIsEngineEntry(const ForthEntry* e);

inline bool ForthIsHexStart(const char* p) { return p[0] == '0' && p[1] == 'x'; }
inline bool ForthIsDigit(char c) { return c >= '0' && c <= '9'; }
inline const char* ForthSkipBlanks(const char* p) {
    while (*p == ' ') ++p;
    return p;
}
inline const char* ForthSkipToken(const char* p) {
    while (*p && *p != ' ') ++p;
    return p;
}
// A word's arguments through ARGS, `defaults` given in the order of the arguments: they are
// pushed last argument first, then their count, and come back first argument on top.
template <DWORD N>
inline void ForthArgsOr(ForthContext* ctx, const DWORD (&defaults)[N]) {
    for (DWORD i = N; i != 0; --i) ForthPush(ctx, defaults[i - 1]);
    ForthPush(ctx, N);
    ForthArgs(ctx, nullptr);
}
// Writes one character through the `stdout` stream.
void ForthPutChar(ForthContext* ctx, DWORD ch);

// Signed division and remainder without the CPU's or the run-time's divide: a divisor of
// 0 and 0x80000000 / -1 give 0.
LONG ForthDivide(LONG a, LONG b);
LONG ForthRemainder(LONG a, LONG b);

// Handlers referenced by tables in other files.
void ForthExitWord(ForthContext* ctx, ForthEntry* entry);
void ForthMemFreeWord(ForthContext* ctx, ForthEntry* entry);
void ForthSemicolonWord(ForthContext* ctx, ForthEntry* entry);
void ForthColonWord(ForthContext* ctx, ForthEntry* entry);
void ForthIfWord(ForthContext* ctx, ForthEntry* entry);
void ForthElseWord(ForthContext* ctx, ForthEntry* entry);
void ForthEndWord(ForthContext* ctx, ForthEntry* entry);
void ForthDoWord(ForthContext* ctx, ForthEntry* entry);
void ForthLoopWord(ForthContext* ctx, ForthEntry* entry);
void ForthUntilWord(ForthContext* ctx, ForthEntry* entry);
void ForthWhileWord(ForthContext* ctx, ForthEntry* entry);

// Test and diagnostic view of the control state.
DWORD ForthIfDepth();
DWORD ForthLoopDepth();
