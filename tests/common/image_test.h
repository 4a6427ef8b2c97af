// Helpers shared by the image's tests: boot on a fresh simulated board and look at the
// board the way a person would (log lines, memory, registers).
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "nkservices.h"
#include "platform/kernel.h"
#include "harness/boot.h"

namespace qtest {

// The test expects guest errors of the simulated board (a model's rule it checks on purpose);
// without it, any guest error fails the test.
void expectGuestErrors();

// A test that moves virtual time on itself (long waits, polls far apart) asks for that much
// more than the board's budget of seconds (BoardConfig::budgetNs).
inline void allowVirtualTime(uint64_t seconds) { sim::machine().clock.extendBudget(seconds * 1000000000ull); }

inline sim::BootResult bootWith(const sim::BootOptions& o = {}) { return sim::boot(o); }

// Boots with factory arguments and expects the start-up to complete cleanly.
inline void bootDefault(sim::BootOptions o = {}) {
    sim::BootResult r = sim::boot(o);
    ASSERT_TRUE(r.completed) << r.reason;
}

inline std::vector<uint8_t> factoryPage() {
    std::vector<uint8_t> p(4096);
    sim::writeFactoryArgs(p.data());
    return p;
}

inline uint32_t word(const std::vector<uint8_t>& p, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, p.data() + off, 4);
    return v;
}
inline void setWord(std::vector<uint8_t>& p, uint32_t off, uint32_t v) { std::memcpy(p.data() + off, &v, 4); }

// The model of type M on the present board.
template <class M>
M& model() {
    M* m = sim::board().find<M>();
    if (!m) throw std::logic_error("model missing from the board");
    return *m;
}

// The fixture family of these tests: a board booted with the factory arguments (boot() may
// be overridden), its log cleared; every test starts from a fresh image and kernel anyway
// (common/main.cpp), and a guest error fails it unless it calls expectGuestErrors().
class Booted : public ::testing::Test {
protected:
    void SetUp() override {
        boot();
        kern::clearLog();
    }
    virtual void boot() { bootDefault(); }
    static sim::Board& board() { return sim::board(); }
};
template <class P>
class BootedWithParam : public Booted, public ::testing::WithParamInterface<P> {};

// Index of the first log line equal to `line`, or -1.
inline int logIndex(const std::string& line) {
    auto lines = kern::logLines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) return static_cast<int>(i);
    return -1;
}
inline int logCount(const std::string& line) {
    int n = 0;
    for (auto& l : kern::logLines()) n += l == line;
    return n;
}

// Test-name generator for every parameter table. A row names its case with its `what`
// text, each run of characters other than letters and digits becoming one '_'
// ("post-init discard, L2 on" -> "post_init_discard_L2_on"). A table of plain values
// names its cases from the words given here: a number between `before` and `after`
// (number("Seed") -> "Seed3", number("", "Mb") -> "128Mb"), a flag (a bool, or a BOOL
// given to flag()) by its two words (flag("Running", "Stopped")). GoogleTest refuses a
// table whose names repeat.
struct CaseName {
    const char* before = "Value";
    const char* after = "";
    const char* ifTrue = "True";
    const char* ifFalse = "False";
    bool asFlag = false;

    static CaseName number(const char* before, const char* after = "") { return {before, after}; }
    static CaseName flag(const char* ifTrue, const char* ifFalse) { return {"", "", ifTrue, ifFalse, true}; }

    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& i) const {
        if constexpr (std::is_integral_v<P>) {
            if (std::is_same_v<P, bool> || asFlag) return i.param ? ifTrue : ifFalse;
            return before + std::to_string(i.param) + after;
        } else {
            std::string n;
            for (char c : std::string(i.param.what)) {
                if (isalnum(static_cast<unsigned char>(c)))
                    n += c;
                else if (!n.empty() && n.back() != '_')
                    n += '_';
            }
            if (!n.empty() && n.back() == '_') n.pop_back();
            return n;
        }
    }
};

}  // namespace qtest
