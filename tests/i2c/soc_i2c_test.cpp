// The SoC I2C library against the I2C unit model and the bus: register protocol, the bus
// events of each transfer, and the status of every failure.
#include <functional>

#include "i2c_fixture.h"

namespace {

using i2ctest::Booted;

// Stops before the line number, which changes whenever the library's source is edited;
// errorLogged() checks the text on either side of it.
const std::string kErrorPrefix = "ERROR: " + kern::utf8(PXA_I2C_SRC) + " line ";

// The error line ending with `message`, with the library's prefix in front.
::testing::AssertionResult errorLogged(const std::string& message) {
    // Looks for the first line that is longer than the message and ends with it. That line alone
    // decides: if it lacks the prefix, the result is a failure even when a later line would fit.
    for (auto& l : kern::logLines())
        if (l.size() > message.size() && l.compare(l.size() - message.size(), message.size(), message) == 0) {
            // rfind from position 0 can match only at the start of the line.
            if (l.rfind(kErrorPrefix, 0) == 0) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "no error prefix: " << l;
        }
    return ::testing::AssertionFailure() << "not logged: " << message;
}

// The general unit started by the library with own address 0. A fatal failure in SetUp keeps the
// test body from running, so the tests may rely on a started unit.
class PxaI2c : public Booted {
protected:
    void SetUp() override {
        Booted::SetUp();
        ASSERT_EQ(PXA_I2CInit(regs(), 0), PXA_STATUS_SUCCESS);
        // The trace and the log begin empty after the init, which lets tests compare the whole
        // trace and check that nothing was printed.
        bus().clearTrace();
        kern::clearLog();
    }
};

TEST_F(PxaI2c, InitLeavesTheUnitEnabledAtStandardSpeed) {
    EXPECT_EQ(icr(), PXA_I2C_ICR_SCLE | PXA_I2C_ICR_IUE);
    EXPECT_EQ(hal::read32(regs() + PXA_I2C_ISAR), 0u);
    // A NAK'd transfer leaves status and a held bus; a new start clears both.
    const BYTE b = 0;
    // The refused address ends the write before the data byte that would have carried the STOP, so
    // the unit still owns the bus and gives the second init something to clean up.
    EXPECT_EQ(PXA_I2CWrite(regs(), kAbsent, &b, 1, TRUE), PXA_STATUS_I2C_BUS_ERROR);
    EXPECT_TRUE(unit().ownsBus());
    EXPECT_EQ(PXA_I2CInit(regs(), 0x2A), PXA_STATUS_SUCCESS);
    EXPECT_EQ(unit().isr(), 0u);
    EXPECT_FALSE(unit().ownsBus());
    EXPECT_EQ(hal::read32(regs() + PXA_I2C_ISAR), 0x2Au);
    EXPECT_EQ(icr(), PXA_I2C_ICR_SCLE | PXA_I2C_ICR_IUE);
    EXPECT_EQ(bus().traceText(), "S 20- X");  // the reset let go of the held bus
}

TEST_F(PxaI2c, WriteTwoBytesWithStop) {
    const BYTE msg[2] = {0x07, 0x5A};
    EXPECT_EQ(PXA_I2CWrite(regs(), kChip, msg, 2, TRUE), PXA_STATUS_SUCCESS);
    EXPECT_EQ(bus().traceText(), "S A0+ W 07+ W 5A+ P");
    // The first byte only set the chip's pointer; the second was stored there.
    EXPECT_EQ(chip.regs[7], 0x5A);
    EXPECT_EQ(icr() & (PXA_I2C_ICR_STOP | PXA_I2C_ICR_TB), 0u);
    // The log shows the 7-bit address, not the byte A0 seen on the bus, and `s` is the stop
    // argument.
    EXPECT_TRUE(kern::logHas("PXA_I2CWrite() addr: 0x50, send[2] 07 5a, s:1"));
}

TEST_F(PxaI2c, WriteWithoutStopKeepsTheBusForARepeatedStart) {
    const BYTE ptr = 0x10;
    BYTE got[3] = {};
    // No STOP here, so the read opens with Sr. The 50 in the trace is register 0x10 (0x40 + 0x10),
    // not the chip's address, which happens to be the same number.
    EXPECT_EQ(PXA_I2CWrite(regs(), kChip, &ptr, 1, FALSE), PXA_STATUS_SUCCESS);
    EXPECT_EQ(PXA_I2CRead(regs(), kChip, got, 3, TRUE), PXA_STATUS_SUCCESS);
    EXPECT_EQ(bus().traceText(), "S A0+ W 10+ Sr A1+ R 50+ R 51+ R 52- P");
    EXPECT_EQ(got[0], 0x50);
    EXPECT_EQ(got[2], 0x52);
    EXPECT_EQ(icr() & (PXA_I2C_ICR_STOP | PXA_I2C_ICR_NAK), 0u);
}

// The STOP goes out with the last data byte. With a length of 0 there is none to carry it, so the
// call succeeds after the address and no P follows, even though stop is TRUE. The log prints
// zeros, not the 0xEE of the buffer.
TEST_F(PxaI2c, WriteOfNoBytesSendsOnlyTheAddress) {
    const BYTE none = 0xEE;
    EXPECT_EQ(PXA_I2CWrite(regs(), kChip, &none, 0, TRUE), PXA_STATUS_SUCCESS);
    EXPECT_EQ(bus().traceText(), "S A0+");
    EXPECT_TRUE(kern::logHas("PXA_I2CWrite() addr: 0x50, send[0] 00 00, s:1"));
}

TEST_F(PxaI2c, ReadOneByteWithoutStopEndsWithNak) {
    chip.ptr = 3;
    BYTE got = 0;
    EXPECT_EQ(PXA_I2CRead(regs(), kChip, &got, 1, FALSE), PXA_STATUS_SUCCESS);
    EXPECT_EQ(got, 0x43);
    // The last byte is refused whether or not a STOP is asked for; in I2C that NAK tells the
    // device to stop sending. The master still holds the bus afterwards.
    EXPECT_EQ(bus().traceText(), "S A1+ R 43-");
    EXPECT_TRUE(bus().inTransaction());
    // A successful read logs nothing, whereas a write logs its bytes.
    EXPECT_TRUE(kern::logLines().empty());
}

TEST_F(PxaI2c, PowerUnitCarriesItsOwnBus) {
    // The fixture started only the general unit, so the power unit needs its own init, and its
    // trace is cleared for the same reason as in SetUp.
    ASSERT_EQ(PXA_I2CInit(powerRegs(), 0), PXA_STATUS_SUCCESS);
    powerBus().clearTrace();
    const BYTE msg[2] = {0x23, 0x0B};
    BYTE back = 0;
    EXPECT_EQ(PXA_I2CWrite(powerRegs(), 0x34, msg, 2, TRUE), PXA_STATUS_SUCCESS);
    // The first write left the pointer at 0x24, one past the register it stored. Sending 0x23
    // alone moves it back, so the read returns the 0x0B just written.
    EXPECT_EQ(PXA_I2CWrite(powerRegs(), 0x34, msg, 1, TRUE), PXA_STATUS_SUCCESS);
    EXPECT_EQ(PXA_I2CRead(powerRegs(), 0x34, &back, 1, TRUE), PXA_STATUS_SUCCESS);
    EXPECT_EQ(back, 0x0B);
    EXPECT_EQ(powerBus().traceText(), "S 68+ W 23+ W 0B+ P S 68+ W 23+ P S 69+ R 0B- P");
    EXPECT_EQ(bus().traceText(), "");
}

// A failing transfer: what goes wrong, the status, and the error line (if any).
struct Failure {
    // One failing two-byte transfer to the chip. `arrange` runs on a started unit just before the
    // transfer, and `trace` shows how far it got.
    const char* what;
    bool read;
    std::function<void(Booted&)> arrange;
    PXA_STATUS status;
    const char* message;  // "" when nothing is printed
    const char* trace;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.what; }

// Derives from PxaI2c, so the faults are set only after a clean init and with an empty log and
// trace.
class PxaI2cFailure : public PxaI2c, public ::testing::WithParamInterface<Failure> {};

TEST_P(PxaI2cFailure, ReturnsTheFirstFailingStatus) {
    const Failure& f = GetParam();
    f.arrange(*this);
    // These values are the W 01 and W 02 of the write traces; a read uses the same buffer as its
    // destination.
    BYTE buf[2] = {1, 2};
    const PXA_STATUS s = f.read ? PXA_I2CRead(regs(), kChip, buf, 2, TRUE) : PXA_I2CWrite(regs(), kChip, buf, 2, TRUE);
    EXPECT_EQ(s, f.status);
    // GoogleTest's assertion macros are built to be used without braces, so the else belongs to
    // this if. Without a message only the word ERROR is ruled out, and other log lines may appear.
    if (*f.message) EXPECT_TRUE(errorLogged(f.message));
    else EXPECT_EQ(kern::logText().find("ERROR"), std::string::npos) << kern::logText();
    EXPECT_EQ(bus().traceText(), f.trace);
}

// The two faults count differently: loseArbitration takes the address as byte 0, so {true, 2} hits
// the second data byte, while nakWrite starts after the address. An empty trace means that no byte
// reached the wires: a held line is noticed before the START, and a disabled unit ignores the
// transfer, so its status never changes and the wait runs out.
const Failure kFailures[] = {
    {"AddressNakIsABusError", false, [](Booted& t) { t.chip.faults.absent = true; }, PXA_STATUS_I2C_BUS_ERROR,
     "[I2C]: PXA_I2CWrite Failed (PXAI2CTxEmpty Time Out)", "S A0-"},
    {"DataNakIsABusError", false,
     [](Booted& t) {
         // Index 1 is the second and last data byte, which carries the STOP; that is why P follows
         // the refusal.
         auto& k = t.bus().faults.nakWrite;
         k = {true, 0x50, 1};
     },
     PXA_STATUS_I2C_BUS_ERROR, "[I2C]: PXA_I2CWrite Failed (PXAI2CTxEmpty Write Time Out)", "S A0+ W 01+ W 02- P"},
    // Arbitration lost with the transmit-empty bit set is no success.
    {"ArbitrationLostOnTheAddress", false, [](Booted& t) { t.bus().faults.loseArbitration = {true, 0}; },
     PXA_STATUS_I2C_ARBITRATION_LOST, "[I2C]: PXA_I2CWrite Failed (PXAI2CTxEmpty Time Out)", "AL"},
    {"ArbitrationLostOnTheSecondByte", false, [](Booted& t) { t.bus().faults.loseArbitration = {true, 2}; },
     PXA_STATUS_I2C_ARBITRATION_LOST, "[I2C]: PXA_I2CWrite Failed (PXAI2CTxEmpty Write Time Out)", "S A0+ W 01+ AL"},
    {"HeldDataLineIsABusyBus", false, [](Booted& t) { t.bus().faults.sdaHeldLow = true; }, PXA_STATUS_I2C_BUS_BUSY,
     "[I2C]: PXA_I2CWrite PXA_STATUS_I2C_BUS_BUSY", ""},
    {"ReadAddressNakPrintsTheAddressFailure", true, [](Booted& t) { t.chip.faults.absent = true; },
     PXA_STATUS_I2C_BUS_ERROR, "[I2C]: PXA_I2CRead Failed (PXAI2CTxEmpty Time Out)", "S A1-"},
    {"ReadOnAHeldLineIsSilentlyBusy", true, [](Booted& t) { t.bus().faults.sdaHeldLow = true; },
     PXA_STATUS_I2C_BUS_BUSY, "", ""},
    {"DisabledUnitTimesOut", false, [](Booted&) { PXA_I2CDisable(Booted::regs()); }, PXA_STATUS_TIMEOUT,
     "[I2C]: PXAI2CTxEmpty (Time out, ulTempISR =0x0, i2c_isr = 0x0)", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, PxaI2cFailure, ::testing::ValuesIn(kFailures), qtest::CaseName{});

// The library's first wait (150 us standard, 40 us fast) is longer than a byte (100 or
// 90 us, 25 or 22.5 us): its first status poll finds each byte done.
TEST_F(PxaI2c, TheFirstWaitCoversAByteAtEitherSpeed) {
    for (PXA_I2C_SPEED speed : {PXA_I2C_SPEED_STANDARD, PXA_I2C_SPEED_FAST}) {
        ASSERT_EQ(PXA_I2CSetSpeed(regs(), speed), PXA_STATUS_SUCCESS);
        const BYTE msg[2] = {0x01, 0x02};
        BYTE got[2] = {};
        // Taken after the speed change, so that only the polls of the two transfers are counted.
        const uint64_t polls = unit().statusPolls;
        // Three bytes here (address and two data) and three in the read make the six. A wait
        // shorter than a byte would need a further poll and raise the count.
        EXPECT_EQ(PXA_I2CWrite(regs(), kChip, msg, 2, FALSE), PXA_STATUS_SUCCESS);
        EXPECT_EQ(PXA_I2CRead(regs(), kChip, got, 2, TRUE), PXA_STATUS_SUCCESS);
        // One bus-busy check per transfer and one poll for each of the six bytes.
        EXPECT_EQ(unit().statusPolls - polls, 2u + 6u) << "speed " << speed;
    }
}

TEST_F(PxaI2c, TransmitEmptyWithBusErrorReportsTheBusError) {
    // The address NAK sets BED and ITE together.
    chip.faults.absent = true;
    // The address byte is sent by hand so that PXAI2CTxEmpty can be called alone and its own
    // result seen. IDBR is loaded first, because setting TB in ICR is what sends it.
    hal::write32(regs() + PXA_I2C_IDBR, 0xA0);
    hal::write32(regs() + PXA_I2C_ICR, icr() | PXA_I2C_ICR_START | PXA_I2C_ICR_TB);
    // ITE says only that the byte is over. A check of ITE alone would take this refused address
    // for a success.
    EXPECT_EQ(PXAI2CTxEmpty(regs(), 500000), PXA_STATUS_I2C_BUS_ERROR);
    // The mask is needed: the live NAK and unit-busy bits are not sticky and stay set after the
    // flags are written back.
    EXPECT_EQ(unit().isr() & PXA_I2C_ISR_STICKY, 0u);  // both flags written back and cleared
}

TEST_F(PxaI2c, SpeedChangesOnlyWhenAsked) {
    const uint64_t writes = unit().writesAt[PXA_I2C_ICR];
    EXPECT_EQ(PXA_I2CSetSpeed(regs(), PXA_I2C_SPEED_STANDARD), PXA_STATUS_SUCCESS);
    EXPECT_EQ(unit().writesAt[PXA_I2C_ICR], writes);  // already standard: nothing written
    // 3 is none of the speeds. The value is rejected before the control register changes, as the
    // check of ICR two lines on shows.
    EXPECT_EQ(PXA_I2CSetSpeed(regs(), static_cast<PXA_I2C_SPEED>(3)), PXA_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(errorLogged("[I2C]: PXA_I2CSetSpeed Failed (enI2CSpeed is invalid value)"));
    EXPECT_EQ(icr(), PXA_I2C_ICR_SCLE | PXA_I2C_ICR_IUE);
    EXPECT_EQ(PXA_I2CSetSpeed(regs(), PXA_I2C_SPEED_FAST), PXA_STATUS_SUCCESS);
    // Starts at the other speed, so a GetSpeed that stored nothing would fail the next check.
    PXA_I2C_SPEED s = PXA_I2C_SPEED_STANDARD;
    EXPECT_EQ(PXA_I2CGetSpeed(regs(), &s), PXA_STATUS_SUCCESS);
    EXPECT_EQ(s, PXA_I2C_SPEED_FAST);
    EXPECT_EQ(icr() & PXA_I2C_ICR_FM, PXA_I2C_ICR_FM);
    // Fast mode still moves bytes.
    const BYTE msg[2] = {0x01, 0x02};
    EXPECT_EQ(PXA_I2CWrite(regs(), kChip, msg, 2, TRUE), PXA_STATUS_SUCCESS);
    EXPECT_EQ(PXA_I2CSetSpeed(regs(), PXA_I2C_SPEED_STANDARD), PXA_STATUS_SUCCESS);
    EXPECT_EQ(icr() & PXA_I2C_ICR_FM, 0u);
}

// One call with a null argument; its message is empty where the library refuses without printing.
struct NullCase {
    const char* what;
    std::function<PXA_STATUS()> call;
    const char* message;
};

void PrintTo(const NullCase& c, std::ostream* os) { *os << c.what; }

class PxaI2cNull : public PxaI2c, public ::testing::WithParamInterface<NullCase> {};

TEST_P(PxaI2cNull, RefusesWithInvalidParameter) {
    // Counts reads as well as writes: the arguments must be checked before the first access to the
    // unit, not merely before the first change.
    const uint64_t accesses = unit().reads + unit().writes;
    EXPECT_EQ(GetParam().call(), PXA_STATUS_INVALID_PARAMETER);
    if (*GetParam().message) EXPECT_TRUE(errorLogged(GetParam().message));
    else EXPECT_TRUE(kern::logLines().empty());
    EXPECT_EQ(unit().reads + unit().writes, accesses);
}

// Valid targets for the arguments that are not under test, so that each refusal has a single
// cause.
BYTE gByte = 0;
PXA_I2C_SPEED gSpeed;
const NullCase kNulls[] = {
    {"InitWithoutRegisters", [] { return PXA_I2CInit(0, 0); }, "[I2C]: PXA_I2CInit Failed (pI2CRegs is NULL Pointer)."},
    {"WriteWithoutRegisters", [] { return PXA_I2CWrite(0, 0x50, &gByte, 1, TRUE); },
     "[I2C]: PXA_I2CWrite Failed (Input pointer is NULL Pointer)"},
    {"WriteWithoutBuffer", [] { return PXA_I2CWrite(Booted::regs(), 0x50, nullptr, 1, TRUE); },
     "[I2C]: PXA_I2CWrite Failed (Input pointer is NULL Pointer)"},
    {"ReadWithoutBuffer", [] { return PXA_I2CRead(Booted::regs(), 0x50, nullptr, 1, TRUE); }, ""},
    {"GetSpeedWithoutResult", [] { return PXA_I2CGetSpeed(Booted::regs(), nullptr); },
     "[I2C]: PXA_I2CGetSpeed Failed (pI2CRegs or pRetI2CSpeedLevel is NULL Pointer)"},
    {"GetSpeedWithoutRegisters", [] { return PXA_I2CGetSpeed(0, &gSpeed); },
     "[I2C]: PXA_I2CGetSpeed Failed (pI2CRegs or pRetI2CSpeedLevel is NULL Pointer)"},
    {"SetSpeedWithoutRegisters", [] { return PXA_I2CSetSpeed(0, PXA_I2C_SPEED_FAST); },
     "[I2C]: PXA_I2CSetSpeed Failed (pI2CRegs is NULL Pointer)"},
};
INSTANTIATE_TEST_SUITE_P(Table, PxaI2cNull, ::testing::ValuesIn(kNulls), qtest::CaseName{});

TEST_F(PxaI2c, BusResetReleasesWhatAFailedTransferLeft) {
    const BYTE b = 0;
    // The chip stops answering its address, so the write fails there and no STOP is sent.
    chip.faults.absent = true;
    EXPECT_EQ(PXA_I2CWrite(regs(), kChip, &b, 1, TRUE), PXA_STATUS_I2C_BUS_ERROR);
    EXPECT_EQ(icr() & PXA_I2C_ICR_START, PXA_I2C_ICR_START);  // left set by the failure
    EXPECT_EQ(PXA_I2CBusReset(regs()), 0u);
    // The reset also enables the unit again, so no new PXA_I2CInit is needed before the next
    // transfer.
    EXPECT_EQ(icr(), PXA_I2C_ICR_SCLE | PXA_I2C_ICR_IUE);
    EXPECT_EQ(unit().isr(), 0u);
    EXPECT_EQ(bus().traceText(), "S A0- X");
    chip.faults.absent = false;
    // The same write now works on the unit the failure had left with START set, which shows that
    // nothing of the old transfer remains.
    EXPECT_EQ(PXA_I2CWrite(regs(), kChip, &b, 1, TRUE), PXA_STATUS_SUCCESS);
}

TEST_F(PxaI2c, DisableTurnsTheUnitOff) {
    EXPECT_EQ(PXA_I2CDisable(regs()), 0u);
    // With these bits clear a transfer moves nothing and ends in a time-out, as the
    // DisabledUnitTimesOut row shows.
    EXPECT_EQ(icr() & (PXA_I2C_ICR_SCLE | PXA_I2C_ICR_IUE), 0u);
}

TEST_F(PxaI2c, DumpPrintsTheRegisters) {
    // Gives LCR a value of its own; apart from ICR the other registers are zero after the init and
    // could not be told apart in the line.
    hal::write32(regs() + PXA_I2C_LCR, 0x1234);
    PXA_I2CDumpRegs(regs());
    // The expected text ends with a space, which is part of what the library prints.
    EXPECT_TRUE(kern::logHas(
        "[I2C]: ICR: 0x00000060, ISR:0x00000000, ISAR: 0x00000000, IDBR: 0x00000000, LCR: 0x00001234 "));
}

}  // namespace
