// The outer interpreter, the compiler, the control words, the line editor and the core
// words the settings replay and the monitor commands rely on.
#include <algorithm>
#include <cstring>

#include "monitor_fixture.h"

using mtest::Engine;
using mtest::find;
using V = std::vector<DWORD>;

// A token is a number if it starts with a digit, and parsing stops at the first character that
// does not fit: 12ab is 12, and 0X1F is 0 because only a small x makes the hex prefix. Values are
// kept modulo 2^32, so 4294967296 gives 0. There is no sign, which is why -5 ends in ERROR4.
TEST_F(Engine, NumbersParseAsOneTable) {
    const struct {
        const char* token;
        V pushed;
    } cases[] = {
        {"0x1F", {31}},          {"0xff", {255}},     {"0xFFFFFFFFF", {0xFFFFFFFF}},
        {"4294967296", {0}},     {"0x", {0}},         {"0X1F", {0}},
        {"12ab", {12}},          {"007", {7}},        {"4294967295", {0xFFFFFFFF}},
        {"-5", {}},              {"x12", {}},
    };
    for (auto& c : cases) {
        mtest::captured().clear();
        EXPECT_EQ(results(std::string(c.token) + "\n"), c.pushed) << c.token;
        EXPECT_EQ(out().find("ERROR4") != std::string::npos, c.pushed.empty()) << c.token;
    }
    // The dictionary is searched first.
    EXPECT_EQ(results("77 CNST 12\n12\n"), V{77});
}

// A skipped branch still has to count the IFs inside it. In the second case the inner END closes
// only the inner IF, so the ELSE belongs to the outer one and 9 is pushed. Skipped text is not
// looked up either: zork raises no error there.
TEST_F(Engine, IfElseEndNestAtThePromptAndInBodies) {
    const struct {
        const char* line;
        V pushed;
    } cases[] = {
        {"1 IF 0 IF 7 END 8 END", {8}},
        {"0 IF 1 IF END ELSE 9 END", {9}},
        {"1 IF 2 ELSE 3 END", {2}},
        {"0 IF 2 ELSE 3 END", {3}},
        {"ELSE END 4", {4}},
        {"0 IF 1 IF 5 ELSE 6 END ELSE 7 END", {7}},
        {"0 IF \" no\" zork 0x10 END 1", {1}},
        {": pick IF 2 ELSE 3 END ; 0 pick 1 pick", {3, 2}},
    };
    for (auto& c : cases) {
        mtest::captured().clear();
        EXPECT_EQ(results(std::string(c.line) + "\n"), c.pushed) << c.line;
        EXPECT_EQ(ForthIfDepth(), 0u) << c.line;
        EXPECT_EQ(out().find("ERROR"), std::string::npos) << c.line << ": " << out();
    }
}

TEST_F(Engine, ABodyEndsAtItsSemicolonInsideAnUnclosedFalseBranch) {
    // What follows the body in the code block must not run: here another body whose END
    // would close the open level and push 9.
    EXPECT_TRUE(results(": t 0 IF 5 ;\n: u END 9 ;\nt\n").empty());
    EXPECT_EQ(results("7\n"), V{7}) << "words run again after the body";
    // The level that the body left open goes away with the body; otherwise the prompt would keep
    // skipping words.
    EXPECT_EQ(ForthIfDepth(), 0u);
}

TEST_F(Engine, LoopsNestAndExitRestoresTheDepths) {
    run("0 VAR n 0 VAR m 0 VAR k\n");
    // UNTIL goes back while the cell is 0 and leaves that cell on the stack, hence the DROP at the
    // head of the inner loop, the 0 pushed before its DO to feed the first DROP, and the DROP
    // behind it. The inner loop makes 3 passes and the outer 2, so k ends at 6. EXIT leaves from
    // within an IF and the outer DO.
    run(": t DO 0 m !\n"
        "  0 DO DROP m @ ++ DUP m ! k @ ++ k ! 3 == UNTIL DROP\n"
        "  n @ ++ DUP n ! 2 == IF EXIT END\n"
        "LOOP ;\n");
    EXPECT_TRUE(results("t\n").empty());
    EXPECT_EQ(value("n"), 2u);
    EXPECT_EQ(value("m"), 3u);
    EXPECT_EQ(value("k"), 6u) << "the outer LOOP went back to the outer DO after the inner loop";
    EXPECT_EQ(ForthLoopDepth(), 0u);
    EXPECT_EQ(ForthIfDepth(), 0u);
    // The IF that EXIT left open is gone: ELSE has nothing to turn.
    EXPECT_EQ(results("ELSE 7\n"), V{7});
    // A LOOP whose body opened no DO does nothing, also with the loop stack in use before.
    EXPECT_EQ(results(": w LOOP UNTIL WHILE 5 ; w\n"), V{5});
    run("0 VAR c\n: z DO c @ ++ DUP c ! 4 < WHILE ;\n");
    // c runs from 1 to 4 and 4 < 4 ends the loop. WHILE does not take the flag away, so the four
    // flags remain as the result.
    EXPECT_EQ(results("z\n"), (V{1, 1, 1, 0})) << "WHILE jumps back while the cell is not 0";
}

// Unlike in the test above, no DO comes before this LOOP.
TEST_F(Engine, LoopWithoutAnyDoDoesNothing) {
    EXPECT_EQ(results(": w LOOP 5 ; w\n"), V{5});
}

TEST_F(Engine, DotSFormatsAsOneTable) {
    const struct {
        const char* format;
        std::vector<DWORD> args;  // in conversion order
        const char* printed;
        DWORD left;               // cells the print leaves on the stack
    } cases[] = {
        {"%08x", {0x1A}, "0000001a", 0},
        {"%4d", {7}, "   7", 0},
        {"%04d", {7}, "0007", 0},
        {"%2d", {12345}, "12345", 0},
        {"%d", {0xFFFFFFFF}, "4294967295", 0},
        {"%4x", {0x12345}, "1234", 0},
        {"%X|%x", {0xAB, 0xAB}, "AB|ab", 0},
        {"%c%c", {'h', 'i'}, "hi", 0},
        {"a\nb", {}, "a\r\nb", 0},
        {"100%%", {}, "100%", 0},
        {"%q%d", {5}, "5", 0},
        {"x%", {}, "x", 0},
        {"%0", {}, "", 0},
    };
    for (auto& c : cases) {
        mtest::captured().clear();
        ctx.sp = ForthToCell(g_ForthAreas.stack);
        // The marker at the bottom shows a conversion that takes a cell too many or too few. The
        // arguments go on in reverse, so that the first conversion finds its own on top, right
        // below the format.
        ForthPush(&ctx, 0xCAFE);
        for (size_t i = c.args.size(); i > 0; --i) ForthPush(&ctx, c.args[i - 1]);
        ForthPush(&ctx, ForthToCell(c.format));
        ForthDotS(&ctx, nullptr);
        EXPECT_EQ(out(), c.printed) << c.format;
        EXPECT_EQ(stack(), V{0xCAFE}) << c.format;
    }
    const char* text = "abcdef";
    const char* shorter = "ab";
    mtest::captured().clear();
    // For %s the width is exact: longer text is cut and shorter text is padded on the right.
    ForthPrint(&ctx, "[%3s][%5s][%s]", text, shorter, shorter);
    EXPECT_EQ(out(), "[abc][ab   ][ab]");
    mtest::captured().clear();
    run("0 1 - .\n");
    EXPECT_NE(out().find("4294967295"), std::string::npos);
}

TEST_F(Engine, AColonDefinitionMaySpanLines) {
    EXPECT_EQ(results(": sq\nDUP\n*\n;\n3 sq 4 sq\n"), (V{9, 16}));
    EXPECT_EQ(out().find("ERROR"), std::string::npos);
    // A redefinition keeps the slot; FORGET brings the old body back.
    ForthEntry* sq = find("sq");
    // The new body gives 2 * 2 * 2 = 8; after FORGET the old one gives 2 * 2 = 4 again.
    EXPECT_EQ(results(": sq DUP DUP * * ; 2 sq\n"), V{8});
    EXPECT_EQ(find("sq"), sq);
    EXPECT_EQ(results("FORGET sq 2 sq\n"), V{4});
}

TEST_F(Engine, ColonErrorsLeaveTheDictionaryAlone) {
    EXPECT_EQ(results(": bad 1 zork ; 3\n"), V{3}) << "the rest of the line runs at the prompt";
    EXPECT_NE(out().find("ERROR1\r\n"), std::string::npos);
    EXPECT_EQ(find("bad"), nullptr);
    mtest::captured().clear();
    // Bpp is already a variable, and a colon definition may not take over the name of an entry of
    // another kind.
    run(": Bpp 1 ;\n");
    EXPECT_NE(out().find("ERROR2\r\n"), std::string::npos);
    EXPECT_EQ(value("Bpp"), 16u);
    EXPECT_EQ(ForthKind(find("Bpp")), FORTH_VAR);
}

TEST_F(Engine, DefiningWordsStopAtTheEndOfTheInput) {
    EXPECT_EQ(results(": x 1 2\n"), V{}) << "a definition cut off by the end of the text";
    EXPECT_EQ(find("x"), nullptr);
    EXPECT_EQ(ForthRootCell(FORTH_ROOT_RUNNING), FORTH_STOPPED);
    run(": again 1 ;\n");
    // A cut-off redefinition must not replace the finished one: again still pushes 1 afterwards.
    EXPECT_EQ(results(": again 1 2\n"), V{}) << "the line read last is not read again";
    EXPECT_EQ(results("again\n"), V{1});
    EXPECT_EQ(results(":\n"), V{});
    EXPECT_EQ(results("5 VAR\n"), V{});
    EXPECT_EQ(find("5"), nullptr) << "no name taken from the line already read";
    EXPECT_EQ(results("FORGET\n"), V{});
    EXPECT_NE(find("FORGET"), nullptr);
    EXPECT_EQ(results("6 CNST"), V{}) << "a last line without line feed is not run";
    EXPECT_EQ(results("8 VAR\nnext\n"), V{}) << "the name may stand on the next line";
    EXPECT_EQ(value("next"), 8u);
}

TEST_F(Engine, VarInsideABodyKeepsItsNameCellsOutOfTheBody) {
    // Both entries are made while mk is compiled, and the names are stored at that moment too. If
    // they landed in the block being filled, running mk would execute name cells as code.
    run(": mk 0x55 VAR longvariablename 0x66 CNST longconstname ;\n");
    ForthEntry* v = find("longvariablename");
    ForthEntry* c = find("longconstname");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(v->value.u, 0u) << "made at compile time";
    EXPECT_TRUE(results("mk\n").empty()) << "the body only sets the values";
    EXPECT_EQ(v->value.u, 0x55u);
    EXPECT_EQ(c->value.u, 0x66u);
    // The names live outside the code block the body sits in.
    const DWORD* body = find("mk")->value.body;
    // The body is a row of cells ending with the cell of the semicolon word, so its extent is
    // found by walking to that cell.
    const DWORD* bodyEnd = body;
    while (*bodyEnd != ForthCoreCell(FORTH_CORE_SEMI)) ++bodyEnd;
    for (ForthEntry* e : {v, c})
        EXPECT_TRUE(e->name.cells < body || e->name.cells > bodyEnd) << "name cells inside the body";
    EXPECT_EQ(results("longvariablename @ longconstname\n"), (V{0x55, 0x66}));
}

TEST_F(Engine, ForgetInsideABodyRunsWhenTheBodyRuns) {
    // FORGET takes its name when the body is compiled but acts when undo runs, so the first check
    // still sees the newer value 2.
    run("1 VAR a\n2 VAR a\n: undo FORGET a ;\n");
    EXPECT_EQ(value("a"), 2u);
    run("undo\n");
    EXPECT_EQ(value("a"), 1u);
}

TEST_F(Engine, QuoteReadsEscapesAndNeverPassesTheEndOfTheLine) {
    // The escapes in the last rows are followed by the direct neighbours of the digit ranges in
    // ASCII: / and : around 0-9, @ and G around A-F, ` and g around a-f. \x4/ is thus the
    // character 4 and then a slash. A backslash that ends the line stands for itself.
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"\" \\x41\\x42\"", "AB"},  {"\" \\q\"", "q"},         {"\" a\\\"b\"", "a\"b"},
        {"\" back\\\\slash\"", "back\\slash"}, {"\" tab\\tx\"", "tab\tx"}, {"\" open", "open"},
        {"\" ends\\", "ends\\"},  {"\"", ""},                  {"\" \\x7e\\xC3", "~\xC3"},
        // \x takes digits up to the first character outside 0-9, a-f and A-F.
        {"\" \\x30\\x39\\x4a\\x4f\\x4A\\x4F\"", "09JOJO"}, {"\" \\x4/\"", "\x04/"}, {"\" \\x4:\"", "\x04:"},
        {"\" \\x4@\"", "\x04@"}, {"\" \\x4G\"", "\x04G"}, {"\" \\x4`\"", "\x04`"}, {"\" \\x4g\"", "\x04g"},
    };
    for (auto& c : cases) {
        // A longer line first, so that stale characters follow the NUL in the line buffer.
        run("1 DROP 1 DROP 1 DROP 1 DROP 1 DROP 1 DROP 1 DROP 1 DROP 1 DROP 1 DROP\n");
        auto v = results(std::string(c.line) + "\n");
        ASSERT_EQ(v.size(), 1u) << c.line;
        EXPECT_STREQ(ForthPtr<const char>(v[0]), c.text) << c.line;
    }
    // Two addresses and the number make three cells.
    EXPECT_EQ(results("\" one\" \" two\" 3\n").size(), 3u) << "the line goes on after the literal";
}

// Operands are signed and the quotient is cut toward zero: -7 / 2 is -3 with remainder -1. The two
// cases a processor may trap on, a zero divisor and 0x80000000 / -1, give 0 for both words.
// Negative operands are computed because a literal cannot have a sign.
TEST_F(Engine, DivisionIsDefinedForEveryOperand) {
    const struct {
        const char* line;
        DWORD result;
    } cases[] = {
        {"7 2 /", 3},           {"0 7 - 2 /", DWORD(-3)}, {"7 0 2 - /", DWORD(-3)}, {"7 2 %", 1},
        {"0 7 - 2 %", DWORD(-1)}, {"7 0 /", 0},           {"7 0 %", 0},             {"0x80000000 0 1 - /", 0},
        {"0x80000000 0 1 - %", 0}, {"0x80000000 2 /", 0xC0000000}, {"0 5 /", 0},
    };
    for (auto& c : cases) EXPECT_EQ(results(std::string(c.line) + "\n"), V{c.result}) << c.line;
}

TEST_F(Engine, StackUnderflowNeverReachesTheHeap) {
    // The heap ends where the stack begins, so the last free node lies right below the stack's
    // first cell. If DROP moved sp below the floor, the next pushes would overwrite the node's
    // link and size.
    const DWORD* node = reinterpret_cast<const DWORD*>(g_ForthAreas.heap + FORTH_HEAP_BYTES - 8);
    const DWORD next = node[0], size = node[1];
    const DWORD floor = ctx.sp;
    run("DROP DROP + . DUP DROP DROP DROP\n");
    EXPECT_EQ(ctx.sp, floor);
    run("DROP 1 2 3 4\n");
    EXPECT_EQ(stack(), (V{1, 2, 3, 4}));
    EXPECT_EQ(node[0], next);
    EXPECT_EQ(node[1], size) << "the heap's free node below the stack is intact";
    ctx.sp = floor;
    // ARGS is told of 5 defaults while the stack is empty, so it must not reach below the floor
    // for them.
    EXPECT_EQ(results("5 ARGS 9\n"), V{9}) << "ARGS takes no defaults it does not have";
    EXPECT_EQ(node[1], size);
}

TEST_F(Engine, ArgsAtThePromptAndInABody) {
    // Defaults are pushed last argument first; the first argument ends up on top.
    EXPECT_EQ(results("22 11 2 ARGS 5\n"), (V{22, 5})) << "one token keeps the second default";
    EXPECT_EQ(results("22 11 2 ARGS 5 0x10 99\n"), (V{0x10, 5, 99}));
    auto v = results("0 0 0 3 ARGS Bpp com1 text\n");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2], 16u) << "an entry that is not code gives its value";
    EXPECT_EQ(v[1], ForthToCell(find("com1"))) << "a code word gives its entry";
    // The cell points at the token's characters, so only the four of the word itself are compared.
    EXPECT_EQ(std::strncmp(ForthPtr<const char>(v[0]), "text", 4), 0) << "anything else: the token itself";
    EXPECT_EQ(results(": t 0 0 2 ARGS 0x100 16 ; t\n"), (V{16, 0x100}));
    EXPECT_EQ(results(": u 22 11 2 ARGS 9 ; u\n"), (V{22, 9})) << "ARGS stops at the body's end";
    // In a body an entry's name gives the entry even for a variable, unlike at the prompt, where
    // Bpp gave its value 16.
    EXPECT_EQ(results(": w 22 11 2 ARGS Bpp ; w\n"), (V{22, ForthToCell(find("Bpp"))}));
}

// A loop that leaves a cell every pass fills the 16 KB stack; the pushes stop at its
// ceiling, the line is abandoned with a message and the stack is back where the line began.
TEST_F(Engine, DataStackStopsAtItsCeilingAndTheLineIsAbandoned) {
    // Each pass leaves the 7 and the flag that UNTIL does not take, 8 bytes in all. The 16 KB are
    // therefore full after at most 2048 passes, well before n reaches 5000.
    run("0 VAR n\n: f DO 7 n @ ++ DUP n ! 5000 == UNTIL ;\n");  // two cells a pass
    mtest::captured().clear();
    // Abandoning the line also takes back the 3 pushed before f, and 99 does not run.
    EXPECT_EQ(results("3 f 99\n"), V{});
    EXPECT_NE(out().find("ERROR5"), std::string::npos) << out();
    EXPECT_GT(value("n"), 1000u);
    EXPECT_LT(value("n"), FORTH_STACK_BYTES / 8) << "the loop ended at the ceiling";
    EXPECT_EQ(ForthLoopDepth(), 0u);
    EXPECT_EQ(ForthRootCell(FORTH_ROOT_RUNNING), FORTH_STOPPED) << "the text ended normally";
    EXPECT_EQ(results("1 2\n"), (V{1, 2})) << "the next line runs";
    // A runaway loop that prints every pass: the prints at the ceiling still work, and the
    // loop stops after the word that reached it.
    mtest::captured().clear();
    // The 0 that UNTIL leaves adds one cell a pass, so several thousand passes fit, and each
    // prints its 0.
    EXPECT_EQ(results(": h DO 0 DUP . UNTIL ; h\n"), V{});
    const std::string printed = out();
    EXPECT_NE(printed.find("ERROR5"), std::string::npos);
    EXPECT_GT(std::count(printed.begin(), printed.end(), '0'), 2000);
    EXPECT_EQ(results("4\n"), V{4});
}

// Colon bodies nest a few dozen levels deep; a body that calls itself, directly or through
// a slot that FORGET freed and a later definition took, is stopped and its line abandoned.
TEST_F(Engine, NestingOfBodiesIsBoundedAndTheLineAbandoned) {
    std::string chain = ": a0 1 ;\n";
    // Each body calls the one before it, so a23 reaches a0 through 24 nested bodies.
    for (int i = 1; i < 24; ++i) chain += ": a" + std::to_string(i) + " a" + std::to_string(i - 1) + " ;\n";
    run(chain);
    EXPECT_EQ(results("a23\n"), V{1}) << "24 levels are fine";
    const struct {
        const char* what;
        const char* line;
    } cases[] = {
        {"itself", ": f ;\n: f f ;\n7 f 8\n"},
        {"a reused slot", ": x DUP ; FORGET DUP : y x ; 5 y 6\n"},
    };
    for (auto& c : cases) {
        mtest::captured().clear();
        EXPECT_EQ(results(c.line), V{}) << c.what;
        EXPECT_NE(out().find("ERROR6"), std::string::npos) << c.what << ": " << out();
        EXPECT_EQ(ForthIfDepth(), 0u) << c.what;
        EXPECT_EQ(ForthLoopDepth(), 0u) << c.what;
        EXPECT_EQ(ForthRootCell(FORTH_ROOT_ASM_PTR), 0u) << c.what;
        EXPECT_EQ(results("3\n"), V{3}) << c.what << ": the next line runs";
    }
}

// PUSH takes its literal from the body's next cell: the compiler does not take it from the
// text, where whatever follows (a number, `;`) would become a cell PUSH jumps over.
TEST_F(Engine, PushInTheSourceIsRefusedByTheCompiler) {
    // As for any token that cannot be compiled, the rest of the line runs at the prompt.
    const struct {
        const char* line;
        V pushed;
    } cases[] = {{": p PUSH 5 ; 3\n", {5, 3}}, {": q 1 PUSH ; 3\n", {3}}};
    for (auto& c : cases) {
        mtest::captured().clear();
        EXPECT_EQ(results(c.line), c.pushed) << c.line;
        EXPECT_NE(out().find("ERROR1"), std::string::npos) << c.line;
    }
    EXPECT_EQ(find("p"), nullptr);
    EXPECT_EQ(find("q"), nullptr);
    EXPECT_EQ(results(": r 0x10 ; r\n"), V{0x10}) << "literals still compile as PUSH and the value";
}

TEST_F(Engine, PushAtThePromptHasNoCellToTake) {
    // PUSH does nothing here, and the 5 is pushed as an ordinary number.
    EXPECT_EQ(results("PUSH 5\n"), V{5});
}

TEST_F(Engine, HelpListsEveryKindWithValues) {
    run("?\n");
    const std::string o = out();
    const size_t constants = o.find("\r\n--- Constants:\r\n"), variables = o.find("\r\n--- Variables:\r\n");
    const size_t code = o.find("\r\n--- Code:\r\n"), assembly = o.find("\r\n--- Assembly:\r\n");
    ASSERT_NE(constants, std::string::npos);
    EXPECT_LT(constants, variables);
    EXPECT_LT(variables, code);
    EXPECT_LT(code, assembly);
    EXPECT_NE(o.find("--- Constants:\r\nINIT    0x494e4954 (1229867348)\r\nOUT     0x4f555420 (1330992160)\r\n"),
              std::string::npos);
    EXPECT_NE(o.find("EPSM    0x00000000 (0)\r\n"), std::string::npos);
    // Code words are listed by name alone, in columns eight characters wide.
    EXPECT_NE(o.find("--- Code:\r\nEXIT    !       !16     "), std::string::npos);
}

TEST_F(Engine, ExitAtThePromptEndsTheRun) {
    EXPECT_EQ(results("1 EXIT 2\n3\n"), V{1});
    // The rest of the line and the following line are dropped. The cell shows which way the run
    // ended: EXIT leaves it interpreting, while running out of text sets it to stopped.
    EXPECT_EQ(ForthRootCell(FORTH_ROOT_RUNNING), FORTH_INTERPRETING);
}

// The line editor, fed key codes by a stream of its own.
namespace {
std::vector<LONG> g_keys;
size_t g_keyAt = 0;
std::string g_inputEcho;

// The stream finds the operation on top of the stack and, for output, the character below it. It
// is a plain function that gets only the context and an entry, so the keys and the echo live in
// globals.
void keyStream(ForthContext* c, ForthEntry*) {
    const DWORD op = ForthPop(c);
    if (op == FORTH_OP_IN) {
        if (g_keyAt < g_keys.size()) {
            ForthPush(c, DWORD(g_keys[g_keyAt++]));
        } else {
            ForthPush(c, 0);
            // With the keys used up the stream ends the run, so that a key list without CR, such
            // as the one ending in ESC, still comes to an end.
            ForthRootCell(FORTH_ROOT_RUNNING) = FORTH_STOPPED;
        }
    } else if (op == FORTH_OP_OUT) {
        g_inputEcho += char(ForthPop(c));
    }
}
}  // namespace

class LineEditor : public Engine {
protected:
    std::string readLine(std::vector<LONG> keys) {
        g_keys = std::move(keys);
        g_keyAt = 0;
        g_inputEcho.clear();
        mtest::captured().clear();
        // An earlier call may have run out of keys and left the cell stopped. The remembered lines
        // are not reset here, so calls within a test build on each other.
        ForthRootCell(FORTH_ROOT_RUNNING) = FORTH_INTERPRETING;
        ForthPush(&ctx, ForthToCell(&keyStream));
        ForthReadLine(&ctx);
        return ForthLineBuffer();
    }
    static std::vector<LONG> text(const std::string& s, std::vector<LONG> tail = {13}) {
        std::vector<LONG> k(s.begin(), s.end());
        k.insert(k.end(), tail.begin(), tail.end());
        return k;
    }
};

TEST_F(LineEditor, HoldsAtMost62Characters) {
    EXPECT_EQ(readLine(text(std::string(63, 'a'))), std::string(62, 'a'));
    // 17 moves the cursor left, so c would be an insertion into a full line.
    auto keys = text(std::string(62, 'b'), {17, 'c', 13});
    EXPECT_EQ(readLine(keys), std::string(62, 'b')) << "no insertion after moving left either";
    EXPECT_EQ(out().substr(out().size() - 2), "\r\n") << "CR echoes CR LF";
}

TEST_F(LineEditor, EditsAtTheCursor) {
    // 17 and 18 move left and right, 8 removes the character before the cursor and 127 the one
    // under it: in abc with the cursor on b they leave bc and ac. Surplus backspaces, control
    // characters and negative codes change nothing. The order of the last two cases matters: a
    // must be the last line remembered when ESC empties abc.
    const struct {
        std::vector<LONG> keys;
        const char* line;
    } cases[] = {
        {text("abc", {17, 17, 8, 13}), "bc"},  {text("abc", {17, 17, 127, 13}), "ac"},
        {text("ab", {17, 17, 127, 13}), "ab"}, {text("ac", {17, 'b', 13}), "abc"},
        {text("ab", {17, 17, 18, 'x', 13}), "axb"}, {text("ab", {8, 8, 8, 'z', 10}), "z"},
        {text("a\x01\x7f", {-2, 200 - 256, 13}), "a"}, {text("abc", {27}), ""},
    };
    for (auto& c : cases) EXPECT_EQ(readLine(c.keys), c.line);
    EXPECT_EQ(readLine({20, 13}), "a") << "the line ESC emptied was not remembered";
}

// The slots fill in order: one, two, l3 to l6. l7 then overwrites one in slot 1, so going up from
// it finds nothing older, and going down leads to two in slot 2. Entering a recalled line makes
// its slot the current one, from where the next recall starts.
TEST_F(LineEditor, RemembersSixLinesAndRecallsThem) {
    readLine(text("one"));
    readLine(text("two"));
    EXPECT_EQ(readLine({20, 13}), "two");
    EXPECT_NE(g_inputEcho.find("two"), std::string::npos) << "the recalled line is echoed by the input stream";
    EXPECT_EQ(readLine({20, 20, 13}), "one") << "the equal stored line became current, not stored again";
    EXPECT_EQ(readLine({16, 14, 14, 13}), "two") << "14 and 16 are down and up";
    for (const char* l : {"l3", "l4", "l5", "l6"}) readLine(text(l));
    readLine(text("l7"));  // all six used: wraps into slot 1
    EXPECT_EQ(readLine({20, 13}), "l7");
    EXPECT_EQ(readLine({20, 20, 13}), "l7") << "slot 1 is the first";
    EXPECT_EQ(readLine({20, 19, 19, 13}), "two");
}
