// The RTC chip of one image's board; compiled once per chip of the list, which names it.
#include <stdexcept>

#include "sim/chips/rtc_chips.h"

namespace sim {

const RtcChipType& boardRtcChip() {
    static const RtcChipType* const chip = findRtcChip(QRB_BOARD_RTC_CHIP);
    if (!chip) throw std::logic_error("no RTC chip model " QRB_BOARD_RTC_CHIP);
    return *chip;
}

}  // namespace sim
