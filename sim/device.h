// Device-model base: a window of physical addresses with 8/16/32-bit reads and writes.
//
// The default behaviour is plain storage (a register the image only writes and reads back),
// little-endian, with sub-word accesses merged into the 32-bit cell. A model that needs
// hardware rules either overrides read()/write() or describes its registers in a table
// (RegSpec): reset value and read-only, write-one-to-clear and clear-on-read masks. With a
// table, an access to an offset the table does not name is a guest error.
// Every model counts its reads and writes, in total and per offset.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace sim {

class Board;

struct RegSpec {
    uint32_t off;
    const char* name;
    uint32_t reset = 0;
    uint32_t readOnly = 0;    // bits a write leaves alone
    uint32_t w1c = 0;         // bits cleared by writing one
    uint32_t clearOnRead = 0; // bits cleared by a read
};

class Device {
public:
    Device(std::string name, uint32_t base, uint32_t size);
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    bool contains(uint32_t pa) const { return pa >= base_ && pa - base_ < size_; }

    // Bus side: `off` is relative to base(), size is 1, 2 or 4.
    uint32_t busRead(uint32_t off, unsigned size);
    void busWrite(uint32_t off, uint32_t value, unsigned size);

    // Power-on / power-cycle values. Separate from construction so a power cycle can call it.
    virtual void reset();

    // Counters for tests and benchmarks.
    uint64_t reads = 0;
    uint64_t writes = 0;
    std::map<uint32_t, uint64_t> readsAt;
    std::map<uint32_t, uint64_t> writesAt;
    void clearCounters();

    // Raw register access for tests and for the model's own code (no side effects).
    uint32_t peek(uint32_t off) const;
    void poke(uint32_t off, uint32_t value);

    void attach(Board* b) { board_ = b; }

protected:
    // Override for side effects; the defaults apply the register table or plain storage.
    virtual uint32_t read(uint32_t off, unsigned size);
    virtual void write(uint32_t off, uint32_t value, unsigned size);
    // Hooks of the table path: after a write changed a register / before a read returns.
    virtual void onWrite(uint32_t /*off*/, uint32_t /*old*/, uint32_t /*value*/) {}
    virtual uint32_t onRead(uint32_t /*off*/, uint32_t value) { return value; }

    void setRegisterTable(std::span<const RegSpec> table);
    const RegSpec* findReg(uint32_t off) const;
    void guestError(const std::string& what) const;
    Board* board() const { return board_; }

    std::vector<uint32_t> regs_;

private:
    std::string name_;
    uint32_t base_, size_;
    std::span<const RegSpec> table_;
    Board* board_ = nullptr;
};

}  // namespace sim
