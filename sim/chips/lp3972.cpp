/*
 * A register file behind an 8-bit pointer that moves on by itself, where the GO bit in kVcc1 turns
 * the programmed code into a supply step. write() records the old level, the new level and the
 * settling time, and appliedMv() weighs them against the clock.
 */
#include "sim/chips/lp3972.h"

namespace sim {

namespace {
uint32_t millivolts(uint8_t code) { return code > 43 ? 1800u : 725u + 25u * code; }
}  // namespace

Lp3972::Lp3972() : I2cTarget(kAddress) { powerOnReset(); }

void Lp3972::powerOnReset() {
    for (uint8_t& r : regs_) r = 0;
    regs_[kAdtv1] = kPowerOnCode;
    fromMv_ = toMv_ = millivolts(kPowerOnCode);
    settledNs_ = 0;
    ptr_ = 0;
    first_ = false;
    log_.clear();
}

uint32_t Lp3972::appliedMv() const {
    if (!clock_ || clock_->now() >= settledNs_) return toMv_;
    return fromMv_ < toMv_ ? fromMv_ : toMv_;
}

bool Lp3972::start(bool read) {
    first_ = !read;
    return true;
}

bool Lp3972::write(uint8_t byte) {
    if (first_) {
        ptr_ = byte;
        first_ = false;
        return true;
    }
    ++writesSeen;
    const uint8_t r = ptr_++;
    if (r == kAdtv1) byte &= 0x3F;
    if (r == kVcc1 && (byte & 1)) {
        const uint64_t now = clock_ ? clock_->now() : 0;
        // Must come before toMv_ changes: a second GO during an unfinished rise starts from the
        // lower level still in force.
        fromMv_ = appliedMv();
        toMv_ = millivolts(regs_[kAdtv1]);
        settledNs_ = now + settleNs(fromMv_, toMv_);
        ++applies;
        if (log_.size() >= kLogCap) log_.pop_front();
        log_.push_back({now, toMv_});
        byte &= ~1u;  // GO reads back 0
        regs_[r] = byte;
        if (onApplied) onApplied(toMv_);
        return true;
    }
    regs_[r] = byte;
    return true;
}

uint8_t Lp3972::read(bool) { return regs_[ptr_++]; }

void Lp3972::stop() { first_ = false; }

}  // namespace sim
