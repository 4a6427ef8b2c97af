// The machine: the board as a whole, with the parts that outlive one boot of the SoC.
//
// A machine owns the virtual clock (it runs on across boots), DRAM and on-chip SRAM, the
// power-cut countdown and the board's lasting parts: the external chips that keep their
// state while the SoC is reset or off (the NAND array, the RTC chips, SD cards, the PMIC's
// registers, the board logic's wake registers). The SoC itself (CPU, device models, the
// kernel's mapping of the address table) is a Board, made anew at every cold boot.
//
// Three power operations:
//   coldBoot()   a new Board with fresh models; DRAM and SRAM keep what they hold (the loader
//                then reloads the image); the previous board and its pending events go.
//   powerOff()   for suspend: every SoC model returns to its reset values and the CPU to its
//                reset state; DRAM, SRAM and the lasting parts keep theirs. The loader stand-in
//                then resumes or boots cold.
//   powerLoss()  the supply is gone: DRAM and SRAM lose their contents too, and each lasting
//                part is told (a battery-backed chip keeps going, the PMIC's registers reset).
// stayOff(ns) lets time pass while the board is off, so chips that keep time move on (that
// time is not taken from the run's virtual-time budget).
// reset(why) is the board's reset line: the run ends, and the harness may boot cold again.
//
// The power-cut countdown: after powerCut.arm(n), the models tick it on every flash program
// and erase (but those of the loader provisioning a new board); the n-th operation is the one
// the power goes in (the model leaves it half done and ends the run with Stop::Kind::PowerCut). The harness then calls powerLoss() and boots
// again: a power-cut sweep is a loop in one process.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "sim/board.h"
#include "sim/clock.h"

namespace sim {

// Simulated memory: one memory file, so several host mappings (the board's cached and
// uncached views, aliases) show the same bytes.
// A memory file whose machine went is kept for the next machine of this process (the host
// kernel's pages then need not be made and freed again for every machine, a large part of
// what a new machine costs): it is given out again only zeroed (every page written since
// holds zeros again), and never while it is mapped over the image's megabytes (the image's
// code may still run from there until the next boot maps its own DRAM). A forked child
// neither takes nor keeps one: the files are shared with its parent.
class Memory {
public:
    Memory(const char* name, uint32_t bytes);
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    int fd() const { return fd_; }
    uint8_t* host() const { return host_; }
    uint32_t bytes() const { return bytes_; }
    void lose();  // every byte reads 0 again

private:
    bool reuse(const char* name, uint32_t bytes);
    void zero();
    std::string name_;
    int pid_ = 0;
    int fd_ = -1;
    uint8_t* host_ = nullptr;
    uint32_t bytes_ = 0;
};

// A part of the board that outlives the SoC's boots (external chips).
class LastingPart {
public:
    virtual ~LastingPart() = default;
    virtual const char* partName() const = 0;
    // The board's supply went away (not a suspend): what the part loses, at this time.
    virtual void powerLost(uint64_t /*nowNs*/) {}
    // Keeping the part between runs of the runner (the --board folder).
    virtual void save(const std::string& /*dir*/) const {}
    virtual void load(const std::string& /*dir*/) {}
};

class PowerCut {
public:
    // The n-th program or erase from now (n >= 1) is the one the power goes in.
    void arm(uint64_t n) { remaining_ = n; }
    void disarm() { remaining_ = 0; }
    bool armed() const { return remaining_ != 0; }
    // While held (the boot loader provisioning a new board: work of the factory, not of the
    // run), programs and erases are counted but the countdown stands.
    void hold(bool on) { held_ = on; }
    bool held() const { return held_; }
    // Counts one flash program or erase; true when the power goes during this one.
    bool tick() {
        ++operations;
        return !held_ && remaining_ != 0 && --remaining_ == 0;
    }
    uint64_t operations = 0;  // programs and erases counted since the machine was made

private:
    uint64_t remaining_ = 0;
    bool held_ = false;
};

class Machine {
public:
    explicit Machine(const BoardConfig& cfg = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const BoardConfig& config() const { return cfg_; }
    uint32_t dramBytes() const { return cfg_.dramMb << 20; }

    Clock clock;
    Memory dram;
    Memory sram;
    PowerCut powerCut;

    // Lasting parts, one of each type.
    template <class T, class... A>
    T& addPart(A&&... args) {
        auto p = std::make_unique<T>(std::forward<A>(args)...);
        T& ref = *p;
        parts_.push_back(std::move(p));
        return ref;
    }
    template <class T>
    T* part() const {
        for (auto& p : parts_)
            if (auto* t = dynamic_cast<T*>(p.get())) return t;
        return nullptr;
    }
    const std::vector<std::unique_ptr<LastingPart>>& parts() const { return parts_; }

    bool hasBoard() const { return board_ != nullptr; }
    Board& board() const;

    Board& coldBoot();
    void powerOff();
    void powerLoss();
    void stayOff(uint64_t ns);
    // The board's reset line (the watchdog drives it): the SoC stops where it is and the run
    // ends with Stop::Kind::Reset and `why`; DRAM and the lasting parts keep what they hold,
    // and the next coldBoot() starts the SoC and the image anew, as the loader does after a reset.
    [[noreturn]] void reset(const std::string& why);

    uint64_t coldBoots = 0, powerOffs = 0, powerLosses = 0, resets = 0;

private:
    void dropBoard();

    BoardConfig cfg_;
    std::vector<std::unique_ptr<LastingPart>> parts_;
    std::unique_ptr<Board> board_;
};

// The one machine of this process (the image's statics are the process's).
Machine& machine();
bool haveMachine();
Machine& createMachine(const BoardConfig& cfg = {});  // replaces any previous machine
void destroyMachine();

}  // namespace sim
