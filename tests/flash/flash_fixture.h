// Helpers of the flash tests: a board carrying one NAND chip model behind the controller model,
// booted through the loader stand-in (which provisions a blank chip), the driver's own views,
// and log lookups.
#pragma once
#include "flash/regpersist.h"
#include <functional>
#include <string>
#include <vector>

#include "common/image_test.h"
#include "flash/fmdnand.h"
#include "sim/chips/nand_chip.h"
#include "harness/loader_nand.h"
#include "sim/models/dfc.h"

namespace flashtest {

inline const sim::NandType& type(const char* name) {
    const sim::NandType* t = sim::findNandType(name);
    if (!t) throw std::logic_error(std::string("no chip type ") + name);
    return *t;
}

// "ERROR: <source> line <n>: <message>" as one log line.
inline std::string errorLine(const char16_t* source, int line, const std::string& message) {
    return "ERROR: " + kern::utf8(source) + " line " + std::to_string(line) + ": " + message;
}

inline int linesStartingWith(const std::string& head) {
    int n = 0;
    for (auto& l : kern::logLines()) n += l.rfind(head, 0) == 0;
    return n;
}

class Flash : public ::testing::Test {
protected:
    sim::NandChip* chip = nullptr;  // the machine's

    // Boots a new machine carrying a fresh chip of `name`; `prepare` runs on the chip before
    // the loader sees it (faults, fixtures); the log is cleared afterwards.
    void boot(const char* name, const std::function<void(sim::NandChip&)>& prepare = {},
              sim::LoaderNandSettings settings = {}) {
        sim::BoardConfig cfg;
        cfg.nandChip = "";
        sim::Machine& m = sim::createMachine(cfg);
        chip = &m.addPart<sim::NandChip>(type(name));
        if (prepare) prepare(*chip);
        sim::LoaderOptions o;
        o.nand = settings;
        // The driver on its own: no boot volume from the loader, and the kernel's start-up
        // does not read the stored registry (which would run FMD_Init before the test does).
        o.bootVolume = false;
        kern::config().afterInitGlobals = [] { RegFlushEnable &= ~REGFLUSH_READ_ON; };
        const sim::BootResult r = sim::coldBoot(o);
        ASSERT_TRUE(r.completed) << r.reason;
        kern::clearLog();
    }
    // Boots and runs FMD_Init, which must return the context.
    void bootAndInit(const char* name, const std::function<void(sim::NandChip&)>& prepare = {}) {
        boot(name, prepare);
        ASSERT_EQ(FMD_Init(u"test", nullptr, nullptr), &g_FmdContext) << kern::logText();
        kern::clearLog();
    }
    sim::Dfc& dfc() { return *sim::board().find<sim::Dfc>(); }
    FmdContext* ctx() { return &g_FmdContext; }
    const FlashSpec& descriptor() { return *g_FmdContext.pSpec; }
    uint32_t ppb() { return descriptor().pagesPerBlock; }
    uint32_t pageSize() { return descriptor().pageSize; }

    // The page's data / spare bytes as the chip stores them.
    std::vector<uint8_t> data(uint32_t row) {
        auto p = chip->page(row);
        p.resize(chip->type().pageSize);
        return p;
    }
    std::vector<uint8_t> spare(uint32_t row) {
        auto p = chip->page(row);
        return std::vector<uint8_t>(p.begin() + chip->type().pageSize, p.end());
    }

    static std::vector<uint8_t> pattern(uint32_t n, uint32_t seed) {
        std::vector<uint8_t> v(n);
        uint32_t x = seed * 2654435761u + 1;
        for (auto& b : v) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        return v;
    }
};

}  // namespace flashtest
