/*
 * Models the USB controller's interrupt registers. The register table handles guest accesses,
 * while test-side calls set status bits directly; both paths end in updateIrq(), which recomputes
 * the line level from the registers.
 */
#include "sim/models/usb.h"

#include "sim/board.h"

namespace sim {

namespace {
constexpr RegSpec kRegs[] = {
    {Usb::USBCMD, "usbcmd"},
    {Usb::USBSTS, "usbsts", 0, 0, 0xFFFFFFFF},
    {Usb::USBINTR, "usbintr"},
    {Usb::OTGSC, "otgsc", 0, Usb::kOtgState, Usb::kOtgStatus},
    {Usb::USBMODE, "usbmode"},
};
}  // namespace

Usb::Usb() : Device("usb", kBase, 0x200) { setRegisterTable(kRegs); }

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

// Needs no updateIrq(), as line() does not look at these bits.
void Usb::setOtgState(uint32_t bits) {
    regs_[OTGSC / 4] = (regs_[OTGSC / 4] & ~kOtgState) | (bits & kOtgState);
}

bool Usb::line() const {
    const uint32_t otgsc = regs_[OTGSC / 4];
    // Shifting the enables right by 8 lines them up with their status bits: enable 0x01000000
    // becomes 0x00010000.
    return (regs_[USBSTS / 4] & regs_[USBINTR / 4]) != 0 || (otgsc & kOtgStatus & ((otgsc & kOtgEnables) >> 8)) != 0;
}

void Usb::updateIrq() {
    if (board()) board()->setIrqLine(kIrqSource, line());
}

}  // namespace sim
