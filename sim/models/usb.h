// USB OTG controller (physical 0xD4208000, 512-byte window): the interrupt registers the
// interrupt demultiplexer reads; the controller itself (endpoints, ports, the PHY) is not
// modelled.
//
// Registers and the rules this model follows (32-bit accesses only):
//   0x140 USBCMD (read/write).
//   0x144 USBSTS interrupt status: set by the controller's events (raise() on the test
//         side), write one to clear.
//   0x148 USBINTR interrupt enables (read/write).
//   0x1A4 OTGSC: bits 28..24 interrupt enables (read/write) for the status bits 20..16
//         (set by OTG events, raiseOtg(); write one to clear); bits 15..8 the OTG line
//         states (read-only, setOtgState()); bits 7..0 controls (read/write).
//   0x1A8 USBMODE: bits 1..0 the controller mode (2 device, 3 host), read/write.
// Other offsets are guest errors.
// Interrupt line: source 44 (USB), high while (USBSTS & USBINTR) or (OTGSC status & its
// enables) is not 0.
// Reset: every register 0 (mode idle, nothing enabled).
#pragma once
#include <cstdint>

#include "sim/device.h"

namespace sim {

class Usb : public Device {
public:
    static constexpr uint32_t kBase = 0xD4208000;
    static constexpr unsigned kIrqSource = 44;
    enum : uint32_t { USBCMD = 0x140, USBSTS = 0x144, USBINTR = 0x148, OTGSC = 0x1A4, USBMODE = 0x1A8 };
    static constexpr uint32_t kOtgEnables = 0x1F000000, kOtgStatus = 0x001F0000, kOtgState = 0x0000FF00;

    Usb();
    void reset() override;

    // Test side.
    void raise(uint32_t statusBits);        // USBSTS events
    void raiseOtg(uint32_t otgStatusBits);  // OTGSC status bits 20..16
    void setOtgState(uint32_t bits);        // OTGSC bits 15..8
    bool line() const;

protected:
    void onWrite(const Access&) override { updateIrq(); }

private:
    void updateIrq();
};

}  // namespace sim
