// Ordered record of the register writes a model received: the offset, the register's
// value after the write and the virtual time. Tests read it to check the order of writes
// within one block and, through the times, across blocks.
#pragma once
#include <cstdint>
#include <vector>

namespace sim {

struct RegWrite {
    uint32_t off;
    uint32_t value;  // the whole register after the write
    uint64_t ns;     // virtual time of the write
    bool operator==(const RegWrite& o) const { return off == o.off && value == o.value; }
};

class WriteLog {
public:
    void record(uint32_t off, uint32_t value, uint64_t ns) { log_.push_back({off, value, ns}); }
    const std::vector<RegWrite>& writeLog() const { return log_; }
    // The writes to one register, in order.
    std::vector<uint32_t> writesTo(uint32_t off) const {
        std::vector<uint32_t> v;
        for (auto& w : log_)
            if (w.off == off) v.push_back(w.value);
        return v;
    }
    void clearWriteLog() { log_.clear(); }

private:
    std::vector<RegWrite> log_;
};

}  // namespace sim
