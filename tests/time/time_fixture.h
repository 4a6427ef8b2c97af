// A booted board for the time-keeping tests: the SoC RTC model, the PCF8563 on the general
// I2C bus, records written and compared readably, guest errors failing a test.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/image_test.h"
#include "hal/hal.h"
#include "oal/globals.h"
#include "sim/chips/pcf8563.h"
#include "sim/models/rtc.h"
#include "sim/models/population.h"
#include "time/rtc.h"
#include "time/rtc_chip.h"

namespace ttest {

// Helpers for tests that compare calendar times and drive a simulated board. Expected times are
// built with record(), and text() turns both kernel records and chip calendars into strings, so a
// failed comparison shows readable dates. The fixture builds on the common booted one and reaches
// the board's parts through static accessors.
inline SYSTEMTIME record(unsigned y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                         unsigned dow = 0, unsigned ms = 0) {
    SYSTEMTIME t;
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(mo);
    t.wDayOfWeek = static_cast<WORD>(dow);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    t.wMilliseconds = static_cast<WORD>(ms);
    return t;
}

// Fields are zero-padded and the weekday comes last: record(2026, 12, 26, 10) gives "2026-12-26
// 10:00:00.000 w0", as record() does not work out the weekday.
inline std::string text(const SYSTEMTIME& t) {
    char b[64];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u.%03u w%u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return b;
}

// Has no milliseconds, so its strings never equal those of the SYSTEMTIME overload.
inline std::string text(const sim::Pcf8563::Calendar& c) {
    char b[64];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u w%u", c.year, c.month, c.day, c.hour, c.minute, c.second,
                  c.weekday);
    return b;
}

class Booted : public qtest::Booted {
public:
    void SetUp() override {
        qtest::Booted::SetUp();
        // Must follow the base set-up, so that bus traffic recorded during it is not mistaken for
        // the test's own.
        bus().clearTrace();
    }

    static sim::Board& board() { return sim::board(); }
    static sim::Pcf8563& chip() { return *sim::machine().part<sim::Pcf8563>(); }
    static sim::I2cBus& bus() { return sim::machine().part<sim::I2cBuses>()->general; }
    static sim::Rtc& rtc() { return *board().find<sim::Rtc>(); }
    // Scales milliseconds by 1000000 for the board clock, so 5 becomes 5000000.
    static void passMs(uint64_t ms) { board().clock.advance(ms * 1000000); }
    static bool logHasText(const std::string& t) { return kern::logText().find(t) != std::string::npos; }
};

}  // namespace ttest
