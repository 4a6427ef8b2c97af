// kimage-<chip>: boots the image on the simulated board and prints the debug log.
// Exit status: 0 when the boot completed, 2 when the image halted or hung, 1 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "harness/boot.h"

namespace {

void usage(const char* prog) {
    std::fprintf(stderr,
                 "usage: %s [options]\n"
                 "  --args FILE       start from this 4096-byte BSP_ARGS page (default: factory)\n"
                 "  --cmdline TEXT    boot command line left by the loader\n"
                 "  --script FILE     settings script at BSP_ARGS +0x800 (default: the built-in settings)\n"
                 "  --load-pa ADDR    physical load address of the image (default 0x00001000)\n"
                 "  --dram-mb N       128 or 256 (default 128)\n"
                 "  --run-ms N        after the boot, run N ms of virtual time with an idle kernel\n"
                 "  --wake-every-ms M during the run, a kernel thread wakes every M ms\n",
                 prog);
}

bool parseNumber(const char* s, uint32_t& out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 0);
    if (!end || *end || v > 0xFFFFFFFFul) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    sim::BootOptions o;
    bool run = false;
    uint32_t runMs = 0, wakeEveryMs = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                usage(argv[0]);
                std::exit(1);
            }
            return argv[++i];
        };
        if (a == "--args") {
            std::ifstream f(value(), std::ios::binary);
            std::vector<uint8_t> page((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (!f.good() && !f.eof()) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 1;
            }
            if (page.size() != 4096) {
                std::fprintf(stderr, "%s: a BSP_ARGS page is 4096 bytes, this file has %zu\n", argv[i], page.size());
                return 1;
            }
            o.loader.bspArgs = page;
        } else if (a == "--script") {
            std::ifstream f(value(), std::ios::binary);
            if (!f) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 1;
            }
            o.loader.script = std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        } else if (a == "--cmdline") {
            o.loader.cmdline = value();
        } else if (a == "--load-pa") {
            if (!parseNumber(value(), o.loader.loadPa)) return usage(argv[0]), 1;
        } else if (a == "--dram-mb") {
            uint32_t mb;
            if (!parseNumber(value(), mb) || (mb != 128 && mb != 256)) return usage(argv[0]), 1;
            o.board.dramMb = mb;
        } else if (a == "--run-ms") {
            if (!parseNumber(value(), runMs)) return usage(argv[0]), 1;
            run = true;
        } else if (a == "--wake-every-ms") {
            if (!parseNumber(value(), wakeEveryMs)) return usage(argv[0]), 1;
        } else if (a == "--help" || a == "-h") {
            usage(argv[0]);
            return 0;
        } else {
            usage(argv[0]);
            return 1;
        }
    }
    kern::config().echoLog = true;
    kern::RunSummary summary;
    if (run) kern::config().run = [&] { summary = kern::runIdle(runMs, wakeEveryMs); };
    sim::BootResult r = sim::boot(o);
    auto& errors = sim::board().guestErrors;
    for (auto& e : errors) std::printf("guest error: %s\n", e.c_str());
    if (r.completed) {
        std::printf("boot complete\n");
        if (run)
            std::printf("summary: virtual_ms=%llu ticks=%llu irqs=%llu idle_ms=%llu\n",
                        static_cast<unsigned long long>(summary.virtualMs), static_cast<unsigned long long>(summary.ticks),
                        static_cast<unsigned long long>(summary.irqs), static_cast<unsigned long long>(summary.idleMs));
        return 0;
    }
    std::printf("halted: %s\n", r.reason.c_str());
    return 2;
}
