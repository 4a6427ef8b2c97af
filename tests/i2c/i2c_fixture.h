// A booted board for the I2C tests: the general and power units with their buses, a small
// register-file chip to talk to, and guest errors failing a test unless it expects them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/image_test.h"
#include "drivers/i2c_master.h"
#include "hal/hal.h"
#include "sim/chips/lp3972.h"
#include "sim/i2c.h"
#include "sim/models/i2c.h"
#include "sim/models/population.h"
#include "soc/i2c.h"
#include "soc/rtctx.h"

namespace i2ctest {

// 256 registers: the first byte written after a START sets the pointer, every further byte
// written or read uses it and moves it on (wrapping at 0xFF).
class RegChip : public sim::I2cTarget {
public:
    explicit RegChip(uint8_t address7) : I2cTarget(address7) {
        for (unsigned i = 0; i < 256; ++i) regs[i] = static_cast<uint8_t>(0x40 + i);
    }
    uint8_t regs[256];
    uint8_t ptr = 0;
    unsigned stops = 0;
    bool start(bool read) override {
        expectPointer_ = !read;
        return true;
    }
    bool write(uint8_t b) override {
        if (expectPointer_) ptr = b;
        else regs[ptr++] = b;
        expectPointer_ = false;
        return true;
    }
    uint8_t read(bool) override { return regs[ptr++]; }
    void stop() override { ++stops; }

private:
    bool expectPointer_ = false;
};

class Booted : public qtest::Booted {
public:
    static constexpr uint8_t kChip = 0x50;   // address byte 0xA0
    static constexpr uint8_t kAbsent = 0x10; // address byte 0x20: nobody there
    RegChip chip{kChip};
    RegChip pmicLike{0x34};

    void SetUp() override {
        qtest::Booted::SetUp();
        bus().attach(chip);
        // The board's PMIC steps aside for the stand-in at its address.
        if (auto* pmic = sim::machine().part<sim::Lp3972>()) powerBus().detach(*pmic);
        powerBus().attach(pmicLike);
    }
    void TearDown() override {
        bus().detach(chip);
        powerBus().detach(pmicLike);
        if (auto* pmic = sim::machine().part<sim::Lp3972>()) powerBus().attach(*pmic);
    }

    static sim::Board& board() { return sim::board(); }
    static sim::I2cBuses& buses() { return *sim::machine().part<sim::I2cBuses>(); }
    static sim::I2cBus& bus() { return buses().general; }
    static sim::I2cBus& powerBus() { return buses().power; }
    static sim::I2cUnit& unit(uint32_t base = sim::I2cUnit::kGeneralBase) {
        return *static_cast<sim::I2cUnit*>(board().deviceAt(base));
    }
    static DWORD regs() { return RTCTX_GetUserRegister(RTCTX_I2C, 0); }
    static DWORD powerRegs() { return RTCTX_GetUserRegister(RTCTX_PWR_I2C, 0); }
    static DWORD icr() { return unit().icr(); }
    static bool logHasText(const std::string& text) { return kern::logText().find(text) != std::string::npos; }
};

}  // namespace i2ctest
