#include "sim/machine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>
#include <stdexcept>

#include "sim/models/population.h"

namespace sim {

namespace {
std::unique_ptr<Machine> g_machine;
}

Memory::Memory(const char* name, uint32_t bytes) : bytes_(bytes) {
    fd_ = memfd_create(name, 0);
    if (fd_ < 0 || ftruncate(fd_, bytes) != 0) throw std::runtime_error("memory file for simulated memory");
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mapping simulated memory");
    host_ = static_cast<uint8_t*>(p);
}

Memory::~Memory() {
    if (host_) munmap(host_, bytes_);
    if (fd_ >= 0) close(fd_);
}

void Memory::lose() {
    if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, bytes_) != 0)
        throw std::runtime_error("clearing simulated memory");
}

Machine::Machine(const BoardConfig& cfg)
    : dram("dram", cfg.dramMb << 20), sram("sram", SRAM_BYTES), cfg_(cfg) {
    if (cfg_.dramMb != 128 && cfg_.dramMb != 256) throw std::invalid_argument("DRAM must be 128 or 256 MB");
    clock.budgetNs = cfg_.budgetNs;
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
