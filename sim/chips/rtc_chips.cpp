/*
 * Lets callers that know no chip type work with RTC models: each table entry holds function
 * pointers made by instantiating the same templates for one chip class. A caller finds an entry by
 * name or in the span, adds the chip to a machine first, and then sets and reads its time, with
 * RtcTime converted to and from the chip's own calendar type.
 */
#include "sim/chips/rtc_chips.h"

#include "sim/chips/ds1340.h"
#include "sim/chips/ds1629.h"
#include "sim/chips/m41t81.h"
#include "sim/chips/pcf8563.h"
#include "sim/chips/pcf8593.h"
#include "sim/models/population.h"

namespace sim {

namespace {

template <class Chip>
I2cTarget& addChip(Machine& m, I2cBus& bus) {
    Chip& c = m.addPart<Chip>();
    // The chip has its clock before the bus can reach it.
    c.attachClock(&m.clock);
    bus.attach(c);
    return c;
}

template <class Chip>
typename Chip::Calendar calendar(const RtcTime& t) {
    typename Chip::Calendar c{};
    c.year = t.year;
    c.month = t.month;
    c.day = t.day;
    c.hour = t.hour;
    c.minute = t.minute;
    c.second = t.second;
    return c;
}

template <class Chip>
bool holds(const RtcTime& t) {
    return Chip::holds(calendar<Chip>(t));
}

template <class Chip>
void setTime(Machine& m, const RtcTime& t) {
    m.part<Chip>()->setTime(calendar<Chip>(t));
}

template <class Chip>
RtcTime timeOf(Machine& m) {
    const auto c = m.part<Chip>()->time();
    return RtcTime{c.year, c.month, c.day, c.hour, c.minute, c.second};
}

template <class Chip>
constexpr RtcChipType entry(const char* name, const char* file, unsigned first, unsigned last) {
    // The years are carried as data only; holds asks the chip's model, so the two must agree.
    return RtcChipType{name, file, Chip::kAddress, first, last, addChip<Chip>, holds<Chip>, setTime<Chip>, timeOf<Chip>};
}

const RtcChipType kTypes[] = {
    entry<Pcf8563>("pcf8563", "pcf8563.txt", 1900, 2099),
    entry<M41t81>("m41t81", "m41t81.txt", 2000, 2099),
    entry<Ds1629>("ds1629", "ds1629.txt", 2000, 2099),
    entry<Pcf8593>("pcf8593", "pcf8593.txt", 2000, 2099),
    entry<Ds1340>("ds1340", "ds1340.txt", 2000, 2099),
};

}  // namespace

std::span<const RtcChipType> rtcChipTypes() { return kTypes; }

const RtcChipType* findRtcChip(const std::string& name) {
    for (const RtcChipType& t : kTypes)
        if (name == t.name) return &t;
    return nullptr;
}

// Null when the machine has no I2C buses.
I2cTarget* boardRtcTarget(Machine& m) {
    I2cBuses* buses = m.part<I2cBuses>();
    return buses ? buses->general.target(boardRtcChip().address7) : nullptr;
}

}  // namespace sim
