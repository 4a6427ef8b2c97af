// The boot monitor's Forth engine: the interpreter context and data stack, the dictionary
// (12-byte entries in static vocabulary tables chained into one list, plus 512-byte
// dictionary blocks from the monitor heap), the executor, the outer interpreter, the
// streams and the settings script.
//
// The dictionary is read in place by kernel code outside the monitor (the format-partition
// flag after the settings replay, the hive-clean query, the registry export), so the entry
// layout below is an interface: keep it as it is.
//
// Readers outside the monitor:
//   - look a name up with ForthFindWord(g_ForthRootTable, &cell, 1), e.g. 'EPSM' 0x4550534D;
//   - walk a table from its first slot: skip slots whose kind is neither FORTH_VAR nor
//     FORTH_CNST, stop at a first word of 0 (FORTH_END_TAG); FORTH_LINK_TAG marks the link
//     to the next table (its value word is the table's address). The QRB table alone ends
//     at its link; DISP and the dictionary blocks after it are followed through the links.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "oal_types.h"

struct ForthContext;
struct ForthEntry;

// A word handler, and a stream: both are called with the context and the entry being run
// (streams called directly get a null entry and ignore it). Arguments and results pass on
// the data stack.
using ForthHandler = void (*)(ForthContext* ctx, ForthEntry* entry);
using ForthStream = ForthHandler;

// The one-word context: the data-stack pointer of a full ascending stack of 32-bit cells.
// A push advances it by 4 and then stores; an empty stack's pointer addresses the word
// just below the first cell.
struct ForthContext {
    DWORD sp;
};
static_assert(sizeof(ForthContext) == 4);

// One 32-bit word of an entry, seen as whichever of its meanings applies.
union ForthWord {
    DWORD u;
    const DWORD* cells;    // name of two or more cells
    ForthHandler code;     // FORTH_CODE value
    const char* text;      // value of a '_' constant
    DWORD* body;           // FORTH_ASM value
    ForthEntry* entry;     // FORTH_BACKUP name, FORTH_LINK value
};
static_assert(sizeof(ForthWord) == 4, "the engine's cells are 32 bits: build 32-bit (host -m32)");

// Dictionary slot (12 bytes, little-endian). The first word is the type tag:
// bits 7-0 name cells (1-8; 0 for backup, link, free and terminator slots), bits 15-8 the
// kind, bits 23-16 the flags, bits 31-24 reserved (0).
struct ForthEntry {
    DWORD tag;
    ForthWord name;   // 1 cell: the cell itself; more: address of the cells
    ForthWord value;
};
static_assert(sizeof(ForthEntry) == 12);
static_assert(offsetof(ForthEntry, name) == 4);
static_assert(offsetof(ForthEntry, value) == 8);

// Kinds.
inline constexpr DWORD FORTH_CODE = 1;
inline constexpr DWORD FORTH_VAR = 2;
inline constexpr DWORD FORTH_CNST = 3;
inline constexpr DWORD FORTH_ASM = 4;
inline constexpr DWORD FORTH_BACKUP = 5;
// Flags.
inline constexpr DWORD FORTH_ALWAYS = 1;     // runs even while `ifelse` is 0
inline constexpr DWORD FORTH_IMMEDIATE = 2;  // runs at compile time inside a colon definition
// Special first words.
inline constexpr DWORD FORTH_END_TAG = 0;            // terminator: ends a table and the chain
inline constexpr DWORD FORTH_LINK_TAG = 0x01010100;  // link to the next table
inline constexpr DWORD FORTH_FREE_TAG = 0xFFFFFF00;  // free slot
inline constexpr DWORD FORTH_FREED_NAME = 0xFFFFFFFF;  // name word of a slot freed by FORGET
inline constexpr DWORD FORTH_BACKUP_TAG = 0x00000500;

constexpr DWORD ForthTag(DWORD cells, DWORD kind, DWORD flags = 0) { return cells | kind << 8 | flags << 16; }
inline DWORD ForthCells(const ForthEntry* e) { return e->tag & 0xFF; }
inline DWORD ForthKind(const ForthEntry* e) { return (e->tag >> 8) & 0xFF; }
inline DWORD ForthFlags(const ForthEntry* e) { return (e->tag >> 16) & 0xFF; }
// The first name cell (bits 31-24 hold the first character), 0 for an unnamed slot.
inline DWORD ForthFirstCell(const ForthEntry* e) {
    DWORD n = ForthCells(e);
    return n == 0 ? 0 : n == 1 ? e->name.u : e->name.cells[0];
}

// Four characters as one name cell, first character in bits 31-24.
constexpr DWORD ForthCell(const char* s) {
    return DWORD(BYTE(s[0])) << 24 | DWORD(BYTE(s[1])) << 16 | DWORD(BYTE(s[2])) << 8 | DWORD(BYTE(s[3]));
}

// Stream op codes: four characters, first in bits 31-24.
inline constexpr DWORD FORTH_OP_INIT = 0x494E4954;  // 'INIT'
inline constexpr DWORD FORTH_OP_IN = 0x494E2020;    // 'IN  '
inline constexpr DWORD FORTH_OP_OUT = 0x4F555420;   // 'OUT '
inline constexpr DWORD FORTH_OP_OUTS = 0x4F555453;  // 'OUTS'
inline constexpr DWORD FORTH_OP_PEEK = 0x5045454B;  // 'PEEK'
inline constexpr DWORD FORTH_OP_FREE = 0x46524545;  // 'FREE'
inline constexpr DWORD FORTH_OP_INB = 0x494E4220;   // 'INB '
inline constexpr DWORD FORTH_OP_OUTB = 0x4F555442;  // 'OUTB'
inline constexpr DWORD FORTH_OP_BAUD = 0x42415544;  // 'BAUD'
inline constexpr DWORD FORTH_OP_SEEK = 0x5345454B;  // 'SEEK'

// Positions of the root variables in g_ForthRootTable (their value words are the cells).
enum ForthRootIndex : DWORD {
    FORTH_ROOT_STDOUT = 0,
    FORTH_ROOT_STDIN = 1,
    FORTH_ROOT_STDERR = 2,
    FORTH_ROOT_ASM_PTR = 3,
    FORTH_ROOT_LINE_STK = 4,
    FORTH_ROOT_LINE_PTR = 5,
    FORTH_ROOT_WORD_STK = 6,
    FORTH_ROOT_WORD_PTR = 7,
    FORTH_ROOT_WORD_FRE = 8,
    FORTH_ROOT_RUNNING = 9,
    FORTH_ROOT_IFELSE = 10,
    FORTH_ROOT_EXIT = 24,
    FORTH_ROOT_ENTRIES = 25,
};

// `running` values.
inline constexpr DWORD FORTH_STOPPED = 0;
inline constexpr DWORD FORTH_INTERPRETING = 1;
inline constexpr DWORD FORTH_EXECUTING = 2;
inline constexpr DWORD FORTH_COMPILING = 3;
inline constexpr DWORD FORTH_LEAVING = 4;

// The two static 16 KB areas OEMInit hands the engine: the heap and, directly above it,
// the data stack (the stack pointer itself lives at BSP_ARGS +0x300).
inline constexpr DWORD FORTH_HEAP_BYTES = 0x4000;
inline constexpr DWORD FORTH_STACK_BYTES = 0x4000;
struct alignas(8) ForthAreas {
    BYTE heap[FORTH_HEAP_BYTES];
    BYTE stack[FORTH_STACK_BYTES];
};
static_assert(offsetof(ForthAreas, stack) == FORTH_HEAP_BYTES);

extern "C" {
// Vocabulary tables, in chain order (each ends with a terminator slot that InitKernelForth
// turns into the link to the next one).
extern ForthEntry g_ForthRootTable[];
extern ForthEntry g_ForthCoreTable[];
extern ForthEntry g_ForthMemTable[];
extern ForthEntry g_ForthQrbTable[];
extern ForthEntry g_ForthFileTable[];
extern ForthEntry g_ForthUartTable[];
extern ForthEntry g_ForthSdhcTable[];
extern ForthEntry g_ForthNandTable[];
extern ForthEntry g_ForthDispTable[];
// Linked only by the stand-alone monitor (between NAND and DISP), not by InitKernelForth.
extern ForthEntry g_ForthMiscTable[];

extern ForthAreas g_ForthAreas;

// Text buffers of the QRB constants (NUL-terminated).
extern char g_MacText[20];
extern char g_ProductText[33];
extern char g_SerialNoText[33];
extern char g_CpldVersionText[33];
extern char g_ManufactureText[33];

// Dictionary.
DWORD ForthPackName(const char* token, DWORD cells[8]);
void ForthNameToWide(const DWORD* cells, DWORD count, WCHAR* out);
ForthEntry* ForthFindWord(ForthEntry* start, const DWORD* cells, DWORD count);
void ForthLinkTable(ForthEntry* start, ForthEntry* table, DWORD vocabularyName);
ForthEntry* ForthCreate(ForthContext* ctx, ForthEntry* start, DWORD firstWord, DWORD nameWord, DWORD value);
DWORD* ForthCompile(ForthContext* ctx, const DWORD* cells, DWORD count);
ForthEntry* ForthBackup(ForthContext* ctx, ForthEntry* entry);
DWORD ForthRestore(ForthEntry* entry);
void ForthExecute(ForthContext* ctx, ForthEntry* entry);
void InitKernelForth(ForthContext* ctx, void* heap, DWORD heapSize);

// Interpreter.
void ForthInterpret(ForthContext* ctx);
DWORD ForthEvalWord(ForthContext* ctx, const char* token);
DWORD ForthParseHex(const char** p);
DWORD ForthParseDec(const char** p);
ForthEntry* ForthNextName(ForthContext* ctx, DWORD* nameWord, DWORD* count, DWORD compile);
void ForthReadLine(ForthContext* ctx);
int ForthStrCmp(const char* a, const char* b);
void ForthBanner(ForthContext* ctx);

// Streams.
void ForthStringStream(ForthContext* ctx, ForthEntry* entry);
// Bounds the text the string stream opened last: after `bytes` characters it reports the
// end of the input as at a NUL (the settings script area is 2048 bytes).
void ForthStringStreamLimit(DWORD bytes);
void ForthConsoleStream(ForthContext* ctx, ForthEntry* entry);
void ForthDropStreamArgs(ForthContext* ctx, DWORD op);
// Every byte the console stream writes is also handed to `tap` when one is set (tests and
// tools watching the monitor; on the board it stays unset and the console is silent).
void ForthSetConsoleTap(void (*tap)(BYTE ch));

// Heap and dump.
void* ForthMalloc(DWORD size);
void ForthFree(void* block, DWORD size);
void HexDump(ForthContext* ctx);
char HexDigitUpper(DWORD value);
char HexDigitLower(DWORD value);

// Settings script.
int ForthExportSettings(ForthContext* ctx, char* buffer, int room);
int ForthExportTable(ForthContext* ctx, ForthEntry* table, char* buffer, int room);

// Word handlers others call directly.
void ForthDotS(ForthContext* ctx, ForthEntry* entry);  // `.s`: formatted print
void ForthArgs(ForthContext* ctx, ForthEntry* entry);  // `ARGS`: command arguments
void ramsize(ForthContext* ctx, ForthEntry* entry);    // pushes the RAM size in bytes
}

// Data stack. Pops saturate at the stack's floor (the pointer InitKernelForth found), so a
// word popping an empty stack gets 0 and never moves the pointer into the heap below. The
// stack is the 16 KB area above the floor: a push that reaches the last 64 cells of it
// (kept for the engine's own calls and messages) has the interpreter abandon the current
// line once the running word returns, and no push ever writes past the area.
void ForthPush(ForthContext* ctx, DWORD v);
DWORD ForthPop(ForthContext* ctx);
DWORD ForthTop(ForthContext* ctx);
DWORD ForthDepth(ForthContext* ctx);  // cells above the floor

// Root variables.
inline DWORD& ForthRootCell(ForthRootIndex i) { return g_ForthRootTable[i].value.u; }
inline DWORD* ForthStdinCell() { return &g_ForthRootTable[FORTH_ROOT_STDIN].value.u; }

template <class T>
inline DWORD ForthToCell(T v) {
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<DWORD>(reinterpret_cast<uintptr_t>(v));
    } else {
        return static_cast<DWORD>(v);
    }
}

// Prints through `.s` on `stdout`: the arguments are pushed last conversion first, then
// the format.
template <class... A>
inline void ForthPrint(ForthContext* ctx, const char* fmt, A... args) {
    const DWORD cells[sizeof...(A) + 1] = {ForthToCell(args)..., 0};
    for (size_t i = sizeof...(A); i > 0; --i) ForthPush(ctx, cells[i - 1]);
    ForthPush(ctx, ForthToCell(fmt));
    ForthDotS(ctx, nullptr);
}

// Calls a stream held in a cell (stdin/stdout/stderr); a cell of 0 does nothing.
inline void ForthCallStream(ForthContext* ctx, DWORD stream) {
    if (stream) reinterpret_cast<ForthStream>(static_cast<uintptr_t>(stream))(ctx, nullptr);
}
