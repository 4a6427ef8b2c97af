// The monitor engine of a booted board, as OEMInit left it (its context at BSP_ARGS +0x300),
// with stdout captured and text run through the string stream; test media made by real
// producers (mkfs.fat, mcopy) and a RAM-disk block device that answers the stream protocol.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "common/image_test.h"
#include "fatfs/fat_volume.h"
#include "fatfs/stack_helpers.h"
#include "monitor/volumes.h"
#include "monitor_fixture.h"
#include "oal/bsp_args.h"

namespace mtest {

using stacktest::haveTool;  // shared with the flash stack's tests
inline int sh(const std::string& cmd) {
    const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    std::vector<uint8_t> bytes(size_t(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}
inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
using fattest::pattern;  // the FAT tests' seeded data, for files on the monitor's media

// A folder of the test's own, removed with it.
class Scratch {
public:
    Scratch() {
        char t[] = "/tmp/qrb-monitor-XXXXXX";
        if (mkdtemp(t)) path_ = t;
    }
    ~Scratch() {
        if (!path_.empty()) (void)!std::system(("rm -rf '" + path_ + "'").c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A medium of `sectors` sectors in a file: FAT volumes made by mkfs.fat at given sectors,
// filled by mcopy, and partition tables written here (16-byte entries from 446, 55 AA).
class Medium {
public:
    struct Entry {
        uint8_t type;
        uint32_t start;  // relative to the table's sector
        uint32_t count;
        uint8_t boot = 0;
    };
    Medium(const Scratch& s, const std::string& name, uint32_t sectors) : path(s.file(name)), scratch_(s) {
        writeFile(path, std::vector<uint8_t>(size_t(sectors) * 512, 0));
    }
    // A FAT volume of `kb` KB whose boot sector is sector `start`.
    bool volume(uint32_t start, uint32_t kb, const std::string& options = "") {
        return sh("mkfs.fat " + options + " --offset=" + std::to_string(start) + " " + path + " " + std::to_string(kb)) == 0;
    }
    bool copy(uint32_t start, const std::string& name, const std::vector<uint8_t>& bytes, const std::string& dir = "") {
        const std::string host = scratch_.file("copy-" + std::to_string(copies_++));
        writeFile(host, bytes);
        return sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + path + "@@" + std::to_string(uint64_t(start) * 512) + " " + host +
                  " ::" + dir + name) == 0;
    }
    bool mkdir(uint32_t start, const std::string& dir) {
        return sh("MTOOLS_SKIP_CHECK=1 mmd -i " + path + "@@" + std::to_string(uint64_t(start) * 512) + " ::" + dir) == 0;
    }
    void table(uint32_t sector, const std::vector<Entry>& entries) {
        std::vector<uint8_t> d = readFile(path);
        uint8_t* s = d.data() + size_t(sector) * 512;
        std::memset(s + 446, 0, 64);
        for (size_t i = 0; i < entries.size() && i < 4; ++i) {
            uint8_t* e = s + 446 + 16 * i;
            e[0] = entries[i].boot;
            e[4] = entries[i].type;
            for (int k = 0; k < 4; ++k) e[8 + k] = uint8_t(entries[i].start >> (8 * k));
            for (int k = 0; k < 4; ++k) e[12 + k] = uint8_t(entries[i].count >> (8 * k));
        }
        s[510] = 0x55;
        s[511] = 0xAA;
        writeFile(path, d);
    }
    std::vector<uint8_t> bytes() const { return readFile(path); }
    std::string path;

private:
    const Scratch& scratch_;
    int copies_ = 0;
};

// A RAM disk answering the stream protocol: 'INIT', 'INB ' (buffer, first sector, count).
struct RamDisk {
    std::vector<uint8_t> bytes;
    int64_t failSector = -1;  // a read touching this sector fails
    uint64_t inits = 0, reads = 0;
    std::vector<uint32_t> firstSectors;
};
inline std::map<const ForthEntry*, RamDisk>& ramDisks() {
    static std::map<const ForthEntry*, RamDisk> m;
    return m;
}
inline void ramDiskWord(ForthContext* c, ForthEntry* e) {
    RamDisk& d = ramDisks()[e];
    const DWORD op = ForthPop(c);
    if (op == FORTH_OP_INIT) {
        ++d.inits;
    } else if (op == FORTH_OP_INB) {
        BYTE* buffer = ForthPtr<BYTE>(ForthPop(c));
        const DWORD first = ForthPop(c);
        const DWORD count = ForthPop(c);
        ++d.reads;
        d.firstSectors.push_back(first);
        for (DWORD i = 0; i < count; ++i) {
            const uint64_t s = uint64_t(first) + i;
            if (int64_t(s) == d.failSector || (s + 1) * 512 > d.bytes.size()) {
                MonitorBlockReadFailed();
                return;
            }
            std::memcpy(buffer + 512 * i, d.bytes.data() + s * 512, 512);
        }
    }
}

// The engine of the booted board.
class BoardMonitor : public qtest::Booted {
protected:
    ForthContext* ctx = nullptr;

    void SetUp() override {
        ramDisks().clear();
        Booted::SetUp();
        ctx = reinterpret_cast<ForthContext*>(&g_pBSPArgs->forthContext);
        captureStdout();
    }
    // One or more lines (a line's end is added when the text has none: input that ends in
    // the middle of a line is not interpreted).
    void run(const std::string& text) {
        texts_.push_back(text.empty() || text.back() != '\n' ? text + "\n" : text);
        interpret(ctx, texts_.back().c_str());
    }
    std::string out() const { return captured(); }
    void clearOut() { captured().clear(); }
    // The stand-alone monitor's heap region (1 MB at 0x87500000) added to the kernel
    // engine's 16 KB, so that the flash words can take a 128 KB block.
    void growHeap() { run("0x100000 0x87500000 free"); }
    // A code word `name` (four characters at most) with this handler.
    ForthEntry* device(const char* name, ForthHandler h) {
        DWORD cells[8];
        const DWORD n = ForthPackName(name, cells);
        return ForthCreate(ctx, g_ForthRootTable, ForthTag(n, FORTH_CODE), cells[0], ForthToCell(h));
    }
    RamDisk& ramDisk(const char* name, std::vector<uint8_t> bytes) {
        ForthEntry* e = device(name, ramDiskWord);
        RamDisk& d = ramDisks()[e];
        d.bytes = std::move(bytes);
        return d;
    }
    // The data stack from the bottom up, emptied.
    std::vector<DWORD> takeStack() {
        std::vector<DWORD> v;
        for (DWORD a = ForthToCell(g_ForthAreas.stack) + 4; a <= ctx->sp; a += 4) v.push_back(*ForthPtr<DWORD>(a));
        ctx->sp = ForthToCell(g_ForthAreas.stack);
        return v;
    }
    // Lines of the captured output (CR LF and LF both end a line).
    std::vector<std::string> outLines() const {
        std::vector<std::string> lines;
        std::string cur;
        for (char c : out()) {
            if (c == '\r') continue;
            if (c == '\n') {
                lines.push_back(stripPrompt(cur));
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) lines.push_back(stripPrompt(cur));
        return lines;
    }
    // The interpreter's prompt ":)" starts the line a word's output begins on.
    static std::string stripPrompt(std::string l) {
        while (l.rfind(":)", 0) == 0) l.erase(0, 2);
        return l;
    }
    bool printed(const std::string& line) const {
        for (auto& l : outLines())
            if (l == line) return true;
        return false;
    }
    int printedCount(const std::string& line) const {
        int n = 0;
        for (auto& l : outLines()) n += l == line;
        return n;
    }

private:
    std::list<std::string> texts_;
};

}  // namespace mtest
