// The board's RTC chip: each image's board carries the chip its driver is written for, at
// the chip's address on the general I2C bus. The choice is bound at link time, as the
// image's chip driver is: every host program of an image links sim_rtc_<chip>, whose
// boardRtcChip() names the chip (sim/CMakeLists.txt makes one per chip of the list).
// The table gives what the board, the runner and the tests need of a chip without knowing
// its model's type: adding it to a machine, its I2C address, the times it takes, setting and
// reading its calendar.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "sim/i2c.h"
#include "sim/machine.h"

namespace sim {

struct RtcTime {
    unsigned year, month, day, hour, minute, second;
};

struct RtcChipType {
    const char* name;       // as in the image's name: kimage-<name>
    const char* file;       // the chip's file in the board folder
    uint8_t address7;       // on the general I2C bus
    unsigned firstYear, lastYear;
    // Adds the chip to the machine as a lasting part, counting from its clock, on the bus.
    I2cTarget& (*add)(Machine& m, I2cBus& bus);
    bool (*holds)(const RtcTime& t);           // a real date within the years above
    void (*setTime)(Machine& m, const RtcTime& t);
    RtcTime (*time)(Machine& m);               // the chip's calendar now
};

std::span<const RtcChipType> rtcChipTypes();
const RtcChipType* findRtcChip(const std::string& name);
// The chip this program's board carries (bound at link time).
const RtcChipType& boardRtcChip();
// The board's chip as the general bus sees it (fault knobs), or nullptr.
I2cTarget* boardRtcTarget(Machine& m);

}  // namespace sim
