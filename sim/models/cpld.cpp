#include "sim/models/cpld.h"

#include <algorithm>

#include "sim/stop.h"

namespace sim {

namespace {
constexpr uint32_t kCellsFirst = 0xF0000, kCellsEnd = 0xF0018;
}

const char* BoardLogic::inputName(Input in) {
    switch (in) {
        case Input::Gpio116: return "gpio116";
        case Input::Gpio50: return "gpio50";
        case Input::Line3: return "line3";
    }
    return "?";
}

void BoardLogic::powerLost(uint64_t) {
    wake_ = 0;
    for (auto& c : cells_) c = 0;
    edges_.clear();
    off_ = false;
}

uint16_t BoardLogic::read(uint32_t off, bool& known) const {
    known = true;
    if (off == kWakeSet || off == kWakeClear) return wake_;
    if (off == kPowerOff) return 0;
    if (off >= kCellsFirst && off < kCellsEnd) return cells_[(off - kCellsFirst) / 2];
    known = false;
    return 0;
}

uint16_t BoardLogic::latch(uint32_t off) const {
    bool known;
    return read(off, known);
}

std::vector<uint16_t> BoardLogic::writesTo(uint32_t off) const {
    std::vector<uint16_t> v;
    for (const Write& w : log_)
        if (w.off == off) v.push_back(w.value);
    return v;
}

bool BoardLogic::write(uint32_t off, uint16_t value) {
    const bool known = off == kWakeSet || off == kWakeClear || off == kPowerOff || (off >= kCellsFirst && off < kCellsEnd);
    if (!known) return false;
    if (log_.size() >= kLogCap) log_.erase(log_.begin(), log_.begin() + kLogCap / 2);
    log_.push_back({off, value, machine_.clock.now()});
    if (off == kWakeSet) wake_ = static_cast<uint16_t>(wake_ | value);
    else if (off == kWakeClear) wake_ = static_cast<uint16_t>(wake_ & ~value);
    else if (off == kPowerOff) {
        if (value == 1) powerOff();
    } else cells_[(off - kCellsFirst) / 2] = value;
    return true;
}

void BoardLogic::scheduleEdge(Input in, uint64_t atNs) {
    edges_.push_back({in, atNs});
    std::stable_sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.ns < b.ns; });
}

void BoardLogic::waitForWake() {
    const uint64_t from = machine_.clock.now();
    for (;;) {
        const uint64_t now = machine_.clock.now();
        // Edges that came while the SoC ran went by unwatched.
        while (!edges_.empty() && edges_.front().ns < from) edges_.erase(edges_.begin());
        if (edges_.empty() || (offLimitNs && edges_.front().ns > offLimitNs)) {
            if (offLimitNs > now) machine_.stayOff(offLimitNs - now);
            offNs += machine_.clock.now() - from;
            throw Stop(Stop::Kind::PowerOff, offLimitNs ? "the board stayed off to the end of the run: no enabled wake input came"
                                                        : "the board is off and no wake input is due");
        }
        const Edge e = edges_.front();
        edges_.erase(edges_.begin());
        if (e.ns > now) machine_.stayOff(e.ns - now);
        if (wake_ & (1u << static_cast<unsigned>(e.in))) {
            lastWake = e.in;
            ++wakes;
            offNs += machine_.clock.now() - from;
            return;
        }
        ++maskedEdges;
    }
}

void BoardLogic::powerOff() {
    ++powerOffs;
    // Only DRAM in self-refresh keeps its content while the rest of the board is off.
    if (machine_.hasBoard() && !machine_.board().dramSelfRefresh()) {
        ++offWithoutSelfRefresh;
        machine_.board().guestError("board logic: power off with DRAM not in self-refresh");
    }
    off_ = true;
    machine_.powerOff();
    waitForWake();
    off_ = false;
    // The SoC has its supply again: the boot loader runs. It resumes the image (which does
    // not come back here) or starts it cold.
    if (onPowerOn) onPowerOn();
    throw Stop(Stop::Kind::Fault, "the boot loader came back from the power-up after a suspend");
}

uint32_t CpldWindow::read(uint32_t off, unsigned size) {
    if (size != 2 || (off & 1)) {
        guestError("read%u at 0x%x (16-bit registers)", size * 8, off);
        return 0;
    }
    bool known;
    const uint16_t v = logic_.read(off, known);
    if (!known) guestError("read16 of unimplemented offset 0x%x", off);
    return v;
}

void CpldWindow::write(uint32_t off, uint32_t value, unsigned size) {
    if (size != 2 || (off & 1)) {
        guestError("write%u at 0x%x value 0x%x (16-bit registers)", size * 8, off, value);
        return;
    }
    if (!logic_.write(off, static_cast<uint16_t>(value))) guestError("write16 of unimplemented offset 0x%x value 0x%x", off, value);
}

}  // namespace sim
