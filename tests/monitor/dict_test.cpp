// Dictionary: name cells, lookup along the chain, redefinition with backups and FORGET,
// code blocks for compiled bodies.
#include <pthread.h>

#include "monitor_fixture.h"

using mtest::Engine;
using mtest::find;

namespace {

std::vector<DWORD> packed(const char* token) {
    DWORD cells[8];
    DWORD n = ForthPackName(token, cells);
    return std::vector<DWORD>(cells, cells + n);
}

// Pads the current code block with NOP cells until `bytes` are left in it.
void padCodeBlock(ForthContext* ctx, DWORD bytes) {
    const DWORD nop = ForthCoreCell(FORTH_CORE_NOP);
    if (ForthRootCell(FORTH_ROOT_WORD_STK) == 0) ForthCompile(ctx, &nop, 1);  // the first block
    while (ForthRootCell(FORTH_ROOT_WORD_FRE) > bytes) ForthCompile(ctx, &nop, 1);
    ASSERT_EQ(ForthRootCell(FORTH_ROOT_WORD_FRE), bytes);
}

}  // namespace

TEST(ForthName, PacksFourCharactersPerCellWithBlankPadding) {
    EXPECT_EQ(packed("IN"), std::vector<DWORD>{0x494E2020});
    EXPECT_EQ(packed("EPSM"), std::vector<DWORD>{0x4550534D});
    EXPECT_EQ(packed("EPSMX"), (std::vector<DWORD>{0x4550534D, 0x58202020}));
    EXPECT_EQ(packed("line.stk rest"), (std::vector<DWORD>{ForthCell("line"), ForthCell(".stk")}));
    EXPECT_TRUE(packed("").empty());
    EXPECT_EQ(packed("abcdefghijklmnopqrstuvwxyz012345").size(), 8u);
    EXPECT_TRUE(packed("abcdefghijklmnopqrstuvwxyz0123456").empty()) << "33 characters are no name";
}

TEST(ForthName, WidensWithBlanksAsZero) {
    DWORD cells[8];
    ASSERT_EQ(ForthPackName("nanddisk.offset", cells), 4u);
    WCHAR wide[17];
    for (auto& w : wide) w = 0x7777;
    ForthNameToWide(cells, 4, wide);
    EXPECT_EQ(std::u16string(wide), u"nanddisk.offset");
    EXPECT_EQ(wide[15], 0);
    EXPECT_EQ(wide[16], 0);
}

TEST_F(Engine, LookupWalksTheChainAndTheFirstMatchWins) {
    const DWORD epsm = ForthCell("EPSM");
    ForthEntry* qrbEpsm = ForthFindWord(g_ForthRootTable, &epsm, 1);
    EXPECT_TRUE(mtest::inTable(qrbEpsm, g_ForthQrbTable));
    EXPECT_TRUE(mtest::inTable(find("nanddisk.offset"), g_ForthNandTable));
    EXPECT_TRUE(mtest::inTable(find("BufferStrength"), g_ForthDispTable));
    EXPECT_EQ(find("nosuchword"), nullptr);

    // A second entry of the same name lands after DISP; the QRB one is still found first.
    ForthEntry* twin = ForthCreate(&ctx, g_ForthRootTable, ForthTag(1, FORTH_VAR), epsm, 9);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(mtest::tableEnd(g_ForthDispTable)->tag, FORTH_LINK_TAG) << "DISP's terminator became the link";
    EXPECT_EQ(mtest::firstBlock(), twin);
    EXPECT_EQ(ForthFindWord(g_ForthRootTable, &epsm, 1), qrbEpsm);
}

TEST_F(Engine, TablesAreChainedInOrderWithTheirNames) {
    const struct {
        ForthEntry* table;
        ForthEntry* next;
        const char* nextName;
    } chain[] = {
        {g_ForthRootTable, g_ForthCoreTable, "CORE"}, {g_ForthCoreTable, g_ForthMemTable, "MEM "},
        {g_ForthMemTable, g_ForthQrbTable, "QRB "},   {g_ForthQrbTable, g_ForthFileTable, "FILE"},
        {g_ForthFileTable, g_ForthUartTable, "UART"}, {g_ForthUartTable, g_ForthSdhcTable, "SDHC"},
        {g_ForthSdhcTable, g_ForthNandTable, "NAND"}, {g_ForthNandTable, g_ForthDispTable, "DISP"},
    };
    for (auto& c : chain) {
        const ForthEntry* link = mtest::tableEnd(c.table);
        EXPECT_EQ(link->tag, FORTH_LINK_TAG) << c.nextName;
        EXPECT_EQ(link->name.u, ForthCell(c.nextName));
        EXPECT_EQ(link->value.entry, c.next) << c.nextName;
    }
    EXPECT_EQ(mtest::tableEnd(g_ForthRootTable), &g_ForthRootTable[25]);
    EXPECT_EQ(mtest::tableEnd(g_ForthCoreTable), &g_ForthCoreTable[44]);
    EXPECT_EQ(mtest::tableEnd(g_ForthMemTable), &g_ForthMemTable[5]);
    EXPECT_EQ(mtest::tableEnd(g_ForthDispTable)->tag, FORTH_END_TAG) << "nothing after DISP until a block is needed";
    // Type tags as others read them.
    EXPECT_EQ(find("EPSM")->tag, 0x00000201u);
    EXPECT_EQ(g_ForthRootTable[0].tag, 0x00000202u);                 // stdout
    EXPECT_EQ(g_ForthCoreTable[FORTH_CORE_IF].tag, 0x00010101u);     // IF
    EXPECT_EQ(g_ForthCoreTable[FORTH_CORE_QUOTE].tag, 0x00020101u);  // "
    EXPECT_EQ(g_ForthCoreTable[39].tag, 0x00030101u);                // //
}

TEST_F(Engine, RedefinitionKeepsTheSlotAndForgetStepsBack) {
    run("5 VAR x\n");
    ForthEntry* x = find("x");
    ASSERT_NE(x, nullptr);
    run("6 VAR x\n7 VAR x\n");
    EXPECT_EQ(find("x"), x) << "same slot";
    EXPECT_EQ(x->value.u, 7u);
    run("FORGET x\n");
    EXPECT_EQ(x->value.u, 6u);
    run("FORGET x\n");
    EXPECT_EQ(x->value.u, 5u);
    run("FORGET x\n");
    EXPECT_EQ(find("x"), nullptr);
    EXPECT_EQ(x->tag, FORTH_FREE_TAG);
    EXPECT_EQ(x->name.u, FORTH_FREED_NAME);
    // Every backup slot was given back: the next definition takes the first free slot.
    run("1 VAR y\n");
    EXPECT_EQ(find("y"), x);
    int backups = 0;
    for (ForthEntry* e = mtest::firstBlock(); e->tag != FORTH_END_TAG; ++e)
        backups += e->tag == FORTH_BACKUP_TAG;
    EXPECT_EQ(backups, 0);
}

// FORGET steps an entry back by one value however long its list of backups is, on a
// small stack: the restore walks the list instead of recursing once per backup.
TEST(ForthRestore, StepsBackThroughAThousandsLongListOnASmallStack) {
    static BYTE heap[256 * 1024];
    ForthContext ctx{ForthToCell(g_ForthAreas.stack)};
    InitKernelForth(&ctx, heap, sizeof heap);
    ForthEntry* e = ForthCreate(&ctx, g_ForthRootTable, ForthTag(1, FORTH_VAR), ForthCell("deep"), 0);
    ASSERT_NE(e, nullptr);
    constexpr DWORD kBackups = 6000;
    for (DWORD i = 1; i <= kBackups; ++i) {
        ASSERT_NE(ForthBackup(&ctx, e), nullptr) << i;
        e->value.u = i;
    }
    struct Call {
        ForthEntry* entry;
        DWORD result;
    } call{e, 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* c = static_cast<Call*>(p);
                      c->result = ForthRestore(c->entry);
                      return nullptr;
                  },
                  &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(call.result, 1u);
    EXPECT_EQ(e->value.u, kBackups - 1);
    // The list is one shorter and still in order: the oldest backup went, the others moved up.
    DWORD backups = 0;
    for (ForthEntry* s = g_ForthRootTable; s->tag != FORTH_END_TAG;) {
        if (s->tag == FORTH_LINK_TAG) {
            s = s->value.entry;
            continue;
        }
        backups += s->tag == FORTH_BACKUP_TAG;
        ++s;
    }
    EXPECT_EQ(backups, kBackups - 1);
    EXPECT_EQ(ForthRestore(e), 1u);
    EXPECT_EQ(e->value.u, kBackups - 2);
}

TEST_F(Engine, ForgetOfABuiltInFreesItsSlotForTheNextDefinition) {
    ForthEntry* bpp = find("Bpp");
    ASSERT_TRUE(mtest::inTable(bpp, g_ForthDispTable));
    run("FORGET Bpp\n");
    EXPECT_EQ(find("Bpp"), nullptr);
    run("3 VAR fresh\n");
    EXPECT_EQ(find("fresh"), bpp) << "a freed slot of a built-in table is reused before any block";
    EXPECT_EQ(mtest::firstBlock(), nullptr);
}

TEST_F(Engine, ForgetRefusesToFreeTheEnginesOwnEntries) {
    for (const char* name : {"stdout", "running", "ifelse", "asm.ptr", "INIT", "DIR", "mem.used", "mem.max", "PUSH",
                             "NOP", ";", "!"}) {
        ForthEntry* e = find(name);
        ASSERT_NE(e, nullptr) << name;
        const DWORD tag = e->tag;
        run(std::string("FORGET ") + name + "\n");
        EXPECT_EQ(find(name), e) << name;
        EXPECT_EQ(e->tag, tag) << name;
    }
    // The engine still compiles and runs bodies, stores and counts its heap.
    const DWORD used = value("mem.used");
    EXPECT_EQ(results(": two 1 1 + ; two 0 VAR z 9 z !\n"), std::vector<DWORD>{2});
    EXPECT_EQ(value("z"), 9u);
    EXPECT_GT(value("mem.used"), used);
    // A redefinition of an engine entry can still be undone.
    run("7 CNST INIT\nFORGET INIT\n");
    EXPECT_EQ(value("INIT"), FORTH_OP_INIT);
}

TEST_F(Engine, ABodyCrossingCodeBlocksRunsWithoutABreak) {
    std::string def = ": sum 0";
    for (int i = 0; i < 150; ++i) def += (i % 10 == 0 ? "\n" : "") + std::string(" 1 +");
    run(def + " ;\n");
    const DWORD firstBlockEnd = ForthRootCell(FORTH_ROOT_WORD_STK);
    EXPECT_NE(firstBlockEnd, 0u);
    EXPECT_EQ(results("sum\n"), std::vector<DWORD>{150});
}

TEST_F(Engine, LeavingACodeBlockWorksInsideAFalseIfBranch) {
    // The block boundary falls inside the skipped branch.
    std::string def = ": t 0 IF";
    for (int i = 0; i < 150; ++i) def += (i % 10 == 0 ? "\n" : "") + std::string(" 1 +");
    run(def + " END 5 ;\n");
    EXPECT_EQ(results("t\n"), std::vector<DWORD>{5});
    EXPECT_EQ(results("1 2\n"), (std::vector<DWORD>{1, 2})) << "ifelse is back to 1";
}

TEST_F(Engine, ArgsInABodyStepsOverABlockBoundary) {
    // NOP + three literals + ARGS take 32 bytes; with 52 left the next literal no longer
    // fits and the block is left right after the ARGS cell.
    padCodeBlock(&ctx, 52);
    const DWORD block = ForthRootCell(FORTH_ROOT_WORD_STK);
    run(": t 0 0 2 ARGS 5 6 ;\n");
    ASSERT_NE(ForthRootCell(FORTH_ROOT_WORD_STK), block) << "the body crossed into a new block";
    EXPECT_EQ(results("t\n"), (std::vector<DWORD>{6, 5})) << "first argument on top";
}

TEST_F(Engine, HeapExhaustedMakesNothingHalfWay) {
    // Use up the heap but for less than a dictionary block.
    while (ForthMalloc(512)) {
    }
    while (ForthMalloc(8)) {
    }
    // Fill the remaining free slots of the tables (none) and the current code block.
    EXPECT_EQ(ForthCreate(&ctx, g_ForthRootTable, ForthTag(1, FORTH_VAR), ForthCell("zz  "), 1), nullptr);
    EXPECT_EQ(mtest::firstBlock(), nullptr) << "nothing linked";
    EXPECT_TRUE(results(": never 1 2 + ;\n").empty()) << "the rest of the definition is not run either";
    EXPECT_EQ(find("never"), nullptr);
    // A literal whose text the heap cannot hold is an empty text, not address 0.
    auto v = results("\" lost\"\n");
    ASSERT_EQ(v.size(), 1u);
    ASSERT_NE(v[0], 0u);
    EXPECT_STREQ(ForthPtr<const char>(v[0]), "");
}
