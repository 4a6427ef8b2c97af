// The monitor engine under test: started as OEMInit starts it (the image's static heap
// and data-stack areas), with `stdout` captured, and text interpreted through the string
// stream as the settings replay does.
#pragma once
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "monitor/forth.h"
#include "monitor/forth_internal.h"

namespace mtest {

inline std::string& captured() {
    static std::string s;
    return s;
}

// A stream that keeps what is written to it.
inline void captureStream(ForthContext* c, ForthEntry*) {
    const DWORD op = ForthPop(c);
    if (op == FORTH_OP_OUT) {
        captured() += static_cast<char>(ForthPop(c) & 0xFF);
    } else if (op == FORTH_OP_OUTS) {
        captured() += ForthPtr<const char>(ForthPop(c));
    } else if (op == FORTH_OP_IN) {
        ForthPush(c, 0xFFFFFFFE);
    } else if (op == FORTH_OP_PEEK) {
        ForthPush(c, 0);
    }
}

// The slot that ends a table: its terminator, or the link it became.
inline ForthEntry* tableEnd(ForthEntry* table) {
    ForthEntry* e = table;
    while (e->tag != FORTH_END_TAG && e->tag != FORTH_LINK_TAG) ++e;
    return e;
}
inline bool inTable(const ForthEntry* e, ForthEntry* table) { return e >= table && e < tableEnd(table); }
// The first dictionary block (linked behind DISP), or null.
inline ForthEntry* firstBlock() {
    ForthEntry* end = tableEnd(g_ForthDispTable);
    return end->tag == FORTH_LINK_TAG ? end->value.entry : nullptr;
}

inline ForthEntry* find(const char* name) {
    DWORD cells[8];
    const DWORD n = ForthPackName(name, cells);
    return ForthFindWord(g_ForthRootTable, cells, n);
}

// Runs text through the string stream with the given context, as the settings replay does.
inline void interpret(ForthContext* ctx, const char* text) {
    ForthPush(ctx, ForthToCell(text));
    ForthPush(ctx, FORTH_OP_INIT);
    ForthStringStream(ctx, nullptr);
    const DWORD saved = *ForthStdinCell();
    *ForthStdinCell() = ForthToCell(&ForthStringStream);
    ForthInterpret(ctx);
    *ForthStdinCell() = saved;
}

inline void captureStdout() {
    ForthRootCell(FORTH_ROOT_STDOUT) = ForthToCell(&captureStream);
    captured().clear();
}

class Engine : public ::testing::Test {
protected:
    ForthContext ctx{};

    virtual DWORD heapBytes() const { return FORTH_HEAP_BYTES; }

    void SetUp() override {
        ctx.sp = ForthToCell(g_ForthAreas.stack);
        InitKernelForth(&ctx, g_ForthAreas.heap, heapBytes());
        captureStdout();
    }

    void run(const std::string& text) {
        texts_.push_back(text);
        interpret(&ctx, texts_.back().c_str());
    }
    // The data stack from the bottom up.
    std::vector<DWORD> stack() const {
        std::vector<DWORD> v;
        for (DWORD a = ForthToCell(g_ForthAreas.stack) + 4; a <= ctx.sp; a += 4) v.push_back(*ForthPtr<DWORD>(a));
        return v;
    }
    // Runs text and returns what it left on the stack, emptying it.
    std::vector<DWORD> results(const std::string& text) {
        run(text);
        auto v = stack();
        ctx.sp = ForthToCell(g_ForthAreas.stack);
        return v;
    }
    DWORD value(const char* name) {
        ForthEntry* e = find(name);
        EXPECT_NE(e, nullptr) << name;
        return e ? e->value.u : 0;
    }
    std::string out() const { return captured(); }

private:
    std::list<std::string> texts_;  // the string stream keeps pointers into them
};

}  // namespace mtest
