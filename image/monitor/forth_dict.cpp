// The dictionary: name cells, lookup along the chain of tables, creation of entries (in a
// free slot, or in a new 512-byte dictionary block), code blocks for compiled bodies,
// backups that let FORGET undo a redefinition, the data stack and the engine's start.
#include "monitor/forth_internal.h"
#include "monitor/forth_table.h"

namespace {

constexpr DWORD kBlockBytes = 512;
constexpr DWORD kBlockSlots = 41;      // then one terminator; the last 8 bytes stay free
constexpr DWORD kLeaveReserve = 16;    // bytes a code block keeps for its leaving cells

// The floor of the data stack: the pointer InitKernelForth found (the empty stack); the
// stack is the 16 KB above it. The last cells of the area are kept for the engine's own
// calls (stream op codes, the format of a message) made while a line is being abandoned.
constexpr DWORD kStackReserveCells = 64;
DWORD g_stackFloor = 0;
DWORD g_stackEnd = 0;      // the pointer at the area's last cell
DWORD g_stackCeiling = 0;  // a push from here on has the line abandoned

constexpr ForthName kStdout{"stdout"};
constexpr ForthName kStdin{"stdin"};
constexpr ForthName kStderr{"stderr"};
constexpr ForthName kAsmPtr{"asm.ptr"};
constexpr ForthName kLineStk{"line.stk"};
constexpr ForthName kLinePtr{"line.ptr"};
constexpr ForthName kWordStk{"word.stk"};
constexpr ForthName kWordPtr{"word.ptr"};
constexpr ForthName kWordFre{"word.fre"};
constexpr ForthName kRunning{"running"};
constexpr ForthName kIfelse{"ifelse"};
constexpr ForthName kInit{"INIT"};
constexpr ForthName kOut{"OUT"};
constexpr ForthName kOuts{"OUTS"};
constexpr ForthName kOutb{"OUTB"};
constexpr ForthName kIn{"IN"};
constexpr ForthName kInb{"INB"};
constexpr ForthName kSeek{"SEEK"};
constexpr ForthName kPeek{"PEEK"};
constexpr ForthName kTell{"TELL"};
constexpr ForthName kOpen{"OPEN"};
constexpr ForthName kDone{"DONE"};
constexpr ForthName kCd{"CD"};
constexpr ForthName kDir{"DIR"};
constexpr ForthName kExit{"EXIT"};

// Each op-code constant's value is its own name cell.
template <size_t L>
constexpr ForthEntry opConst(const ForthName<L>& n) {
    return ForthConst(n, n.c[0]);
}

void leaveBlock(ForthContext*, ForthEntry*) {
    // asm.ptr addresses this entry's cell; the next cell holds the new block - 4, and the
    // executor's step of 4 continues at the new block's first cell.
    DWORD* p = ForthAsmPtr();
    ForthVarCell(FORTH_ROOT_ASM_PTR) = p[1];
}

// The backup whose name word is `target` (the newest backup of an entry, or the next older
// one of a backup), or null.
ForthEntry* findBackupOf(const ForthEntry* target) {
    for (ForthEntry* e = g_ForthRootTable; e->tag != FORTH_END_TAG;) {
        if (e->tag == FORTH_LINK_TAG) {
            e = e->value.entry;
            continue;
        }
        if (e->tag == FORTH_BACKUP_TAG && e->name.entry == target) return e;
        ++e;
    }
    return nullptr;
}

bool inTable(const ForthEntry* e, const ForthEntry* table, DWORD count) {
    return e >= table && e < table + count;
}


}  // namespace

extern "C" {

constinit ForthEntry g_ForthRootTable[] = {
    ForthVar(kStdout, 0),
    ForthVar(kStdin, 0),
    ForthVar(kStderr, 0),
    ForthVar(kAsmPtr, 0),
    ForthVar(kLineStk, 0),
    ForthVar(kLinePtr, 0),
    ForthVar(kWordStk, 0),
    ForthVar(kWordPtr, 0),
    ForthVar(kWordFre, 0),
    ForthVar(kRunning, FORTH_INTERPRETING),
    ForthVar(kIfelse, 1),
    opConst(kInit),
    opConst(kOut),
    opConst(kOuts),
    opConst(kOutb),
    opConst(kIn),
    opConst(kInb),
    opConst(kSeek),
    opConst(kPeek),
    opConst(kTell),
    opConst(kOpen),
    opConst(kDone),
    opConst(kCd),
    opConst(kDir),
    ForthCode(kExit, ForthExitWord),
    ForthEnd(),
};
static_assert(sizeof(g_ForthRootTable) / sizeof(ForthEntry) == FORTH_ROOT_ENTRIES + 1);

constinit ForthAreas g_ForthAreas = {};

}  // extern "C"

constinit ForthEntry g_ForthLeaveEntry = {ForthTag(0, FORTH_CODE, FORTH_ALWAYS), ForthWord{.u = 0},
                                          ForthWord{.code = leaveBlock}};
bool g_ForthCompileFailed = false;

void ForthPush(ForthContext* ctx, DWORD v) {
    if (g_stackFloor != 0 && ctx->sp >= g_stackCeiling) {
        ForthAbandonLine(FORTH_ABANDON_STACK);
        if (ctx->sp >= g_stackEnd) return;  // never past the area: the cell is dropped
    }
    ctx->sp += 4;
    *reinterpret_cast<DWORD*>(ctx->sp) = v;
}

DWORD ForthPop(ForthContext* ctx) {
    if (g_stackFloor != 0 && ctx->sp <= g_stackFloor) return 0;
    DWORD v = *reinterpret_cast<DWORD*>(ctx->sp);
    ctx->sp -= 4;
    return v;
}

DWORD ForthTop(ForthContext* ctx) {
    if (g_stackFloor != 0 && ctx->sp <= g_stackFloor) return 0;
    return *reinterpret_cast<DWORD*>(ctx->sp);
}

DWORD ForthDepth(ForthContext* ctx) {
    if (g_stackFloor == 0) return 0xFFFFFFFF;
    return ctx->sp <= g_stackFloor ? 0 : (ctx->sp - g_stackFloor) / 4;
}

bool ForthIsEngineEntry(const ForthEntry* e) {
    return inTable(e, g_ForthRootTable, FORTH_ROOT_ENTRIES) ||
           inTable(e, g_ForthMemTable, FORTH_MEM_MALLOC) ||
           e == ForthCoreEntry(FORTH_CORE_PUSH) || e == ForthCoreEntry(FORTH_CORE_NOP) ||
           e == ForthCoreEntry(FORTH_CORE_SEMI) || e == ForthCoreEntry(FORTH_CORE_STORE);
}

extern "C" {

DWORD ForthPackName(const char* token, DWORD cells[8]) {
    DWORD len = 0;
    while (token[len] && token[len] != ' ') {
        // Every name buffer holds eight cells: a longer token is no name at all.
        if (++len > 32) return 0;
    }
    DWORD count = (len + 3) / 4;
    for (DWORD i = 0; i < count; ++i) {
        DWORD v = 0;
        for (DWORD k = 0; k < 4; ++k) {
            DWORD at = 4 * i + k;
            v = v << 8 | (at < len ? DWORD(BYTE(token[at])) : 0x20u);
        }
        cells[i] = v;
    }
    return count;
}

void ForthNameToWide(const DWORD* cells, DWORD count, WCHAR* out) {
    for (DWORD i = 0; i < count; ++i)
        for (int shift = 24; shift >= 0; shift -= 8) {
            WCHAR c = static_cast<WCHAR>((cells[i] >> shift) & 0xFF);
            *out++ = c == ' ' ? 0 : c;
        }
    *out = 0;
}

ForthEntry* ForthFindWord(ForthEntry* start, const DWORD* cells, DWORD count) {
    if (count == 0) return nullptr;
    for (ForthEntry* e = start; e;) {
        DWORD tag = e->tag;
        if (tag == FORTH_END_TAG) return nullptr;
        if (tag == FORTH_LINK_TAG) {
            e = e->value.entry;
            continue;
        }
        if ((tag & 0xFF) == count) {
            if (count == 1) {
                if (e->name.u == cells[0]) return e;
            } else {
                DWORD i = count;
                while (i > 0 && e->name.cells[i - 1] == cells[i - 1]) --i;
                if (i == 0) return e;
            }
        }
        ++e;
    }
    return nullptr;
}

void ForthLinkTable(ForthEntry* start, ForthEntry* table, DWORD vocabularyName) {
    ForthEntry* e = start;
    for (;;) {
        if (e == table) return;  // already in the chain: linking again would make a loop
        if (e->tag == FORTH_LINK_TAG) {
            e = e->value.entry;
        } else if (e->tag == FORTH_END_TAG) {
            break;
        } else {
            ++e;
        }
    }
    e->name.u = vocabularyName;
    e->value.entry = table;
    e->tag = FORTH_LINK_TAG;
}

ForthEntry* ForthCreate(ForthContext*, ForthEntry* start, DWORD firstWord, DWORD nameWord, DWORD value) {
    ForthEntry* e = start;
    for (;;) {
        if (e->tag == FORTH_LINK_TAG) {
            e = e->value.entry;
        } else if (e->tag == FORTH_FREE_TAG) {
            e->name.u = nameWord;
            e->value.u = value;
            e->tag = firstWord;
            return e;
        } else if (e->tag == FORTH_END_TAG) {
            auto* block = static_cast<ForthEntry*>(ForthMalloc(kBlockBytes));
            if (!block) return nullptr;
            for (DWORD i = 0; i < kBlockSlots; ++i) block[i].tag = FORTH_FREE_TAG;
            block[kBlockSlots] = ForthEnd();
            e->name.u = 0;
            e->value.entry = block;
            e->tag = FORTH_LINK_TAG;
            e = block;
        } else {
            ++e;
        }
    }
}

DWORD* ForthCompile(ForthContext*, const DWORD* cells, DWORD count) {
    const DWORD bytes = 4 * count;
    DWORD& stk = ForthVarCell(FORTH_ROOT_WORD_STK);
    DWORD& ptr = ForthVarCell(FORTH_ROOT_WORD_PTR);
    DWORD& fre = ForthVarCell(FORTH_ROOT_WORD_FRE);
    if (bytes + kLeaveReserve > fre) {
        const DWORD size = (bytes + kLeaveReserve + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
        auto* block = static_cast<DWORD*>(ForthMalloc(size));
        if (!block) {
            g_ForthCompileFailed = true;
            return nullptr;
        }
        if (stk) {
            DWORD* leave = ForthPtr<DWORD>(ptr);
            leave[0] = ForthToCell(&g_ForthLeaveEntry);
            leave[1] = ForthToCell(block) - 4;
        }
        stk = ptr = ForthToCell(block);
        fre = size;
    }
    DWORD* first = ForthPtr<DWORD>(ptr);
    for (DWORD i = 0; i < count; ++i) first[i] = cells[i];
    ptr += bytes;
    fre -= bytes;
    return first;
}

ForthEntry* ForthBackup(ForthContext* ctx, ForthEntry* entry) {
    ForthEntry* backup = ForthCreate(ctx, g_ForthRootTable, FORTH_BACKUP_TAG, ForthToCell(entry), entry->value.u);
    if (!backup) return nullptr;
    // The previous newest backup of this entry now names the new one.
    for (ForthEntry* e = g_ForthRootTable; e->tag != FORTH_END_TAG;) {
        if (e->tag == FORTH_LINK_TAG) {
            e = e->value.entry;
            continue;
        }
        if (e->tag == FORTH_BACKUP_TAG && e != backup && e->name.entry == entry) {
            e->name.entry = backup;
            break;
        }
        ++e;
    }
    return backup;
}

DWORD ForthRestore(ForthEntry* entry) {
    // The newest backup names the entry, each older one the next newer backup. Every value
    // moves one step towards the entry and the oldest backup's slot is freed, walking the
    // list (a list of a thousand backups must not take a thousand stack frames).
    ForthEntry* backup = findBackupOf(entry);
    if (!backup) return 0;
    ForthEntry* target = entry;
    for (;;) {
        target->value.u = backup->value.u;
        ForthEntry* older = findBackupOf(backup);
        if (!older) break;
        target = backup;
        backup = older;
    }
    backup->tag = FORTH_FREE_TAG;
    backup->name.u = FORTH_FREED_NAME;
    return 1;
}

void InitKernelForth(ForthContext* ctx, void* heap, DWORD heapSize) {
    g_stackFloor = ctx->sp;
    g_stackEnd = g_stackFloor + FORTH_STACK_BYTES - 4;
    g_stackCeiling = g_stackEnd - 4 * kStackReserveCells;
    const DWORD console = ForthToCell(&ForthConsoleStream);
    ForthVarCell(FORTH_ROOT_STDOUT) = console;
    ForthVarCell(FORTH_ROOT_STDIN) = console;
    ForthVarCell(FORTH_ROOT_STDERR) = console;

    ForthPush(ctx, heapSize);
    ForthPush(ctx, ForthToCell(heap));
    ForthExecute(ctx, &g_ForthMemTable[FORTH_MEM_FREE]);
    g_ForthMemTable[FORTH_MEM_USED].value.u = 0;

    ForthLinkTable(g_ForthRootTable, g_ForthCoreTable, ForthCell("CORE"));
    ForthLinkTable(g_ForthRootTable, g_ForthMemTable, ForthCell("MEM "));
    ForthLinkTable(g_ForthRootTable, g_ForthQrbTable, ForthCell("QRB "));
    ForthLinkTable(g_ForthRootTable, g_ForthFileTable, ForthCell("FILE"));
    ForthLinkTable(g_ForthRootTable, g_ForthUartTable, ForthCell("UART"));
    ForthLinkTable(g_ForthRootTable, g_ForthSdhcTable, ForthCell("SDHC"));
    ForthLinkTable(g_ForthRootTable, g_ForthNandTable, ForthCell("NAND"));
    ForthLinkTable(g_ForthRootTable, g_ForthDispTable, ForthCell("DISP"));

    ForthVarCell(FORTH_ROOT_LINE_STK) = ForthToCell(ForthMalloc(512));
}

}  // extern "C"
