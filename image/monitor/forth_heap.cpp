// The monitor heap (the only dynamic memory of the image) and the byte dump.
//
// A free block keeps its node {next, size} in its last 8 bytes; the block starts at
// node + 8 - size. Allocated blocks carry no header: the owner hands the same size back.
// Sizes are multiples of 8. Allocation is best fit (an exact fit ends the walk) and
// carves from the low end of the chosen block, so the node stays where it is.
#include "monitor/forth_internal.h"
#include "monitor/forth_table.h"

namespace {

struct FreeNode {
    FreeNode* next;
    DWORD size;
};
static_assert(sizeof(FreeNode) == 8);

constinit FreeNode g_head = {nullptr, 0};

constexpr DWORD kLargest = 0xFFFFFFF8u;  // larger sizes would wrap when rounded up

BYTE* blockStart(FreeNode* n) { return reinterpret_cast<BYTE*>(n) + 8 - n->size; }

DWORD& counter(ForthMemIndex i) { return g_ForthMemTable[i].value.u; }

void mallocWord(ForthContext* ctx, ForthEntry*) { ForthPush(ctx, ForthToCell(ForthMalloc(ForthPop(ctx)))); }

constexpr ForthName kMemFree{"mem.free"};
constexpr ForthName kMemUsed{"mem.used"};
constexpr ForthName kMemMax{"mem.max"};
constexpr ForthName kMalloc{"malloc"};
constexpr ForthName kFree{"free"};

}  // namespace

void ForthMemFreeWord(ForthContext* ctx, ForthEntry*) {
    void* block = ForthPtr<void>(ForthPop(ctx));
    const DWORD size = ForthPop(ctx);
    ForthFree(block, size);
}

extern "C" {

constinit ForthEntry g_ForthMemTable[] = {
    ForthConst(kMemFree, 0),
    ForthConst(kMemUsed, 0),
    ForthConst(kMemMax, 0),
    ForthCode(kMalloc, mallocWord),
    ForthCode(kFree, ForthMemFreeWord),
    ForthEnd(),
};
static_assert(sizeof(g_ForthMemTable) / sizeof(ForthEntry) == FORTH_MEM_ENTRIES + 1);

void* ForthMalloc(DWORD size) {
    if (size == 0 || size > kLargest) return nullptr;
    size = (size + 7) & ~7u;
    FreeNode* best = nullptr;
    for (FreeNode *prev = &g_head, *n = g_head.next; n; prev = n, n = n->next) {
        if (n->size == size) {
            prev->next = n->next;
            best = n;
            break;
        }
        if (n->size > size && (!best || n->size < best->size)) best = n;
    }
    if (!best) return nullptr;
    BYTE* block = blockStart(best);
    if (best->size != size) best->size -= size;
    counter(FORTH_MEM_FREE_BYTES) -= size;
    counter(FORTH_MEM_USED) += size;
    if (counter(FORTH_MEM_USED) > counter(FORTH_MEM_MAX)) counter(FORTH_MEM_MAX) = counter(FORTH_MEM_USED);
    return block;
}

void ForthFree(void* block, DWORD size) {
    if (!block || size == 0 || size > kLargest) return;
    size = (size + 7) & ~7u;
    counter(FORTH_MEM_FREE_BYTES) += size;
    counter(FORTH_MEM_USED) -= size;
    BYTE* const end = static_cast<BYTE*>(block) + size;
    FreeNode* node = nullptr;
    FreeNode* last = &g_head;
    for (FreeNode* n = g_head.next; n; last = n, n = n->next)
        if (blockStart(n) == end) {  // a free block right above: it grows downward
            n->size += size;
            node = n;
            break;
        }
    if (!node) {
        node = reinterpret_cast<FreeNode*>(end - 8);
        node->next = nullptr;
        node->size = size;
        last->next = node;
    }
    // A free block right below joins it.
    BYTE* const start = blockStart(node);
    for (FreeNode *prev = &g_head, *n = g_head.next; n; prev = n, n = n->next)
        if (reinterpret_cast<BYTE*>(n) + 8 == start) {
            node->size += n->size;
            prev->next = n->next;
            break;
        }
}

char HexDigitUpper(DWORD value) { return "0123456789ABCDEF"[value & 15]; }
char HexDigitLower(DWORD value) { return "0123456789abcdef"[value & 15]; }

void HexDump(ForthContext* ctx) {
    DWORD address = ForthPop(ctx);
    LONG count = static_cast<LONG>(ForthPop(ctx));
    do {
        ForthPrint(ctx, "\n[%08x] ", address);
        BYTE shown[8];
        for (DWORD i = 0; i < 8; ++i, ++address) {
            if (count > 0) {
                shown[i] = *ForthPtr<volatile BYTE>(address);
                ForthPrint(ctx, "%02x ", shown[i]);
                --count;
            } else {
                ForthPrint(ctx, "   ");
                shown[i] = ' ';
            }
        }
        for (BYTE b : shown) {
            if (b >= 32 && b <= 126) {
                ForthPrint(ctx, "%c", b);
            } else {
                ForthPrint(ctx, ".");
            }
        }
    } while (count > 0);
}

}  // extern "C"
