#include "sim/models/usb.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

void Usb::reset() {
    Device::reset();
    updateIrq();
}

void Usb::raise(uint32_t bits) {
    regs_[USBSTS / 4] |= bits;
    updateIrq();
}

void Usb::raiseOtg(uint32_t bits) {
    regs_[OTGSC / 4] |= bits & kOtgStatus;
    updateIrq();
}

void Usb::setOtgState(uint32_t bits) {
    regs_[OTGSC / 4] = (regs_[OTGSC / 4] & ~kOtgState) | (bits & kOtgState);
}

bool Usb::line() const {
    const uint32_t otgsc = regs_[OTGSC / 4];
    return (regs_[USBSTS / 4] & regs_[USBINTR / 4]) != 0 || (otgsc & kOtgStatus & ((otgsc & kOtgEnables) >> 8)) != 0;
}

void Usb::updateIrq() {
    if (board()) board()->setIrqLine(kIrqSource, line());
}

void Usb::write(uint32_t off, uint32_t value, unsigned size) {
    const uint32_t cell = off & ~3u;
    if ((cell == USBSTS || cell == OTGSC) && (size != 4 || (off & 3))) {
        char b[64];
        std::snprintf(b, sizeof b, "write%u at 0x%x (32-bit register)", size * 8, off);
        guestError(b);
        return;
    }
    uint32_t& r = regs_[cell / 4];
    if (cell == USBSTS) {
        r &= ~value;
    } else if (cell == OTGSC) {
        const uint32_t status = (r & kOtgStatus) & ~(value & kOtgStatus);
        r = (value & ~(kOtgStatus | kOtgState)) | (r & kOtgState) | status;
    } else {
        Device::write(off, value, size);
    }
    updateIrq();
}

}  // namespace sim
