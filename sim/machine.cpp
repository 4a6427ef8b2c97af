#include "sim/machine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "sim/image_segment.h"

#include "sim/models/population.h"

namespace sim {

namespace {
std::unique_ptr<Machine> g_machine;
}

namespace {
// Memory files of machines that went, for the next ones (never destroyed: they may outlive
// every static of the process).
struct Spare {
    std::string name;
    int pid;  // the process that kept it (a forked child shares the file with its parent)
    int fd;
    uint8_t* host;
    uint32_t bytes;
};
std::vector<Spare>& spares() {
    static auto* s = new std::vector<Spare>;
    return *s;
}
constexpr size_t kSparesMost = 4;
// Above this many bytes written, the file gives its pages back instead of zeroing them.
constexpr off_t kZeroMostBytes = 16 * 1024 * 1024;
}  // namespace

Memory::Memory(const char* name, uint32_t bytes) : name_(name), pid_(getpid()), bytes_(bytes) {
    if (reuse(name, bytes)) return;
    fd_ = memfd_create(name, 0);
    if (fd_ < 0 || ftruncate(fd_, bytes) != 0) throw std::runtime_error("memory file for simulated memory");
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mapping simulated memory");
    host_ = static_cast<uint8_t*>(p);
}

bool Memory::reuse(const char* name, uint32_t bytes) {
    std::vector<Spare>& s = spares();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i].pid != pid_ || s[i].name != name || s[i].bytes != bytes || s[i].fd == imageMemoryFile()) continue;
        fd_ = s[i].fd;
        host_ = s[i].host;
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
        zero();
        return true;
    }
    return false;
}

// Every page of the file written so far reads zero again: few pages are zeroed in place
// (they stay the file's), many are given back.
void Memory::zero() {
    std::vector<std::pair<off_t, off_t>> data;
    off_t total = 0;
    for (off_t at = 0; at < static_cast<off_t>(bytes_);) {
        const off_t d = lseek(fd_, at, SEEK_DATA);
        if (d < 0) break;
        off_t h = lseek(fd_, d, SEEK_HOLE);
        if (h < 0 || h > static_cast<off_t>(bytes_)) h = static_cast<off_t>(bytes_);
        data.emplace_back(d, h);
        total += h - d;
        at = h;
    }
    if (total > kZeroMostBytes) return lose();
    for (auto [d, h] : data) std::memset(host_ + d, 0, static_cast<size_t>(h - d));
}

Memory::~Memory() {
    if (fd_ < 0) return;
    if (pid_ == getpid() && spares().size() < kSparesMost) {
        spares().push_back({name_, pid_, fd_, host_, bytes_});
        return;
    }
    if (host_) munmap(host_, bytes_);
    close(fd_);
}

void Memory::lose() {
    if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, bytes_) != 0)
        throw std::runtime_error("clearing simulated memory");
}

Machine::Machine(const BoardConfig& cfg)
    : dram("dram", cfg.dramMb << 20), sram("sram", SRAM_BYTES), cfg_(cfg) {
    if (cfg_.dramMb != 128 && cfg_.dramMb != 256) throw std::invalid_argument("DRAM must be 128 or 256 MB");
    clock.setBudget(cfg_.budgetNs);
}

Machine::~Machine() { dropBoard(); }

void Machine::dropBoard() {
    if (detail::g_board == board_.get()) detail::g_board = nullptr;
    board_.reset();
}

Board& Machine::board() const {
    if (!board_) throw std::logic_error("the machine has no board: boot it first");
    return *board_;
}

Board& Machine::coldBoot() {
    dropBoard();
    board_ = std::make_unique<Board>(*this);
    if (g_machine.get() == this) detail::g_board = board_.get();
    populateBoard(*board_);
    ++coldBoots;
    return *board_;
}

void Machine::powerOff() {
    if (board_) board_->resetSoc();
    ++powerOffs;
}

void Machine::powerLoss() {
    if (board_) board_->resetSoc();
    dram.lose();
    sram.lose();
    for (auto& p : parts_) p->powerLost(clock.now());
    ++powerLosses;
}

void Machine::stayOff(uint64_t ns) {
    clock.extendBudget(ns);  // nothing runs while the board is off
    clock.advance(ns);
}

void Machine::reset(const std::string& why) {
    ++resets;
    throw Stop(Stop::Kind::Reset, why);
}

Machine& machine() {
    if (!g_machine) throw std::logic_error("no simulated machine");
    return *g_machine;
}
bool haveMachine() { return g_machine != nullptr; }
Machine& createMachine(const BoardConfig& cfg) {
    g_machine.reset();
    g_machine = std::make_unique<Machine>(cfg);
    return *g_machine;
}
void destroyMachine() { g_machine.reset(); }

}  // namespace sim
