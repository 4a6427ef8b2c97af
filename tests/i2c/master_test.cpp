// The board I2C master on the general unit: the bus events of its transfers, what a device
// that does not answer, refuses a byte, loses the bus or holds it does to them, and the
// master's NAK flag, last-ACK and error word.
#include "i2c_fixture.h"

namespace {

using i2ctest::Booted;

constexpr BYTE kAddr = 0xA0;   // the register chip
constexpr BYTE kNobody = 0x20; // no device

class Master : public Booted {
protected:
    void SetUp() override {
        Booted::SetUp();
        i2c_Init();
        bus().clearTrace();
        kern::clearLog();
    }
};

TEST_F(Master, InitStartsTheUnitAndLogs) {
    i2c_Init();
    EXPECT_EQ(kern::logLines(), (std::vector<std::string>{"+i2c_Init", "-i2c_Init"}));
    EXPECT_EQ(i2c_GetBase(), regs());
    EXPECT_EQ(icr(), PXA_I2C_ICR_SCLE | PXA_I2C_ICR_IUE);
    EXPECT_EQ(g_i2cNakFlag, 0u);
}

TEST_F(Master, BurstReadFillsOnlyTheRequestedRegisters) {
    BYTE buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(i2c_BurstRead(kAddr, buf, 2, 7), 0);
    for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(buf[r], r >= 2 && r <= 8 ? 0x40 + r : 0xEE) << "register " << r;
    EXPECT_EQ(bus().traceText(), "S A0+ W 02+ Sr A1+ R 42+ R 43+ R 44+ R 45+ R 46+ R 47+ R 48- P");
}

TEST_F(Master, BurstReadOfNoRegistersStillReadsOne) {
    BYTE buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    i2c_BurstRead(kAddr, buf, 5, 0);
    EXPECT_EQ(buf[5], 0x45);
    EXPECT_EQ(buf[4], 0xEE);
    EXPECT_EQ(buf[6], 0xEE);
    EXPECT_EQ(bus().traceText(), "S A0+ W 05+ Sr A1+ R 45- P");
}

TEST_F(Master, RegisterWriteAndRead) {
    i2c_WriteReg(kAddr, 0x30, 0x99);
    EXPECT_EQ(i2c_ReadReg(kAddr, 0x30), 0x99);
    EXPECT_EQ(bus().traceText(), "S A0+ W 30+ W 99+ P S A0+ W 30+ Sr A1+ R 99- P");
    EXPECT_EQ(g_i2cLastAck, 1u);
}

TEST_F(Master, RefusedAddressSkipsTheBytesAndTheNextStartStopsFirst) {
    EXPECT_EQ(i2c_Start(kNobody, 0), 0);
    EXPECT_EQ(g_i2cNakFlag, 1u);
    const uint64_t accesses = unit().reads + unit().writes;
    EXPECT_EQ(i2c_WriteByte(0x12), -1);
    EXPECT_EQ(i2c_ReadByte(1), 0xFF);
    EXPECT_EQ(unit().reads + unit().writes, accesses);  // the bus was not touched
    EXPECT_EQ(i2c_Start(kAddr, 0), 1);
    EXPECT_EQ(g_i2cNakFlag, 0u);
    i2c_Stop();
    EXPECT_EQ(bus().traceText(), "S 20- P S A0+ P");
}

TEST_F(Master, AbsentDeviceReadsAsAllOnes) {
    BYTE buf[16] = {};
    i2c_BurstRead(kNobody, buf, 0, 16);
    for (BYTE b : buf) EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(i2c_ReadReg(kNobody, 3), 0xFF);
    EXPECT_EQ(g_i2cErrors & 2u, 0u);  // a refusal is no time-out
}

TEST_F(Master, DataNakInBurstWriteIsReportedAndTheRestStillSent) {
    bus().faults.nakWrite = {true, 0x50, 4};  // the register byte is byte 0: data[3]
    const BYTE data[6] = {1, 2, 3, 4, 5, 6};
    i2c_BurstWrite(kAddr, data, 0x20, 6);
    EXPECT_EQ(bus().traceText(), "S A0+ W 20+ W 01+ W 02+ W 03+ W 04- W 05+ W 06+ P");
    EXPECT_TRUE(logHasText("\n\rTarget Aborted write @ byte 3"));
    EXPECT_EQ(qtest::logCount("\rTarget Aborted write @ byte 3"), 1);
    EXPECT_FALSE(logHasText("byte 4"));
    EXPECT_EQ(chip.regs[0x22], 3);
    EXPECT_EQ(chip.regs[0x23], 5);  // the refused byte never reached the chip
    EXPECT_EQ(chip.regs[0x24], 6);
    EXPECT_EQ(g_i2cNakFlag, 0u);  // a data NAK does not end the transfer
}

TEST_F(Master, RefusedAddressMakesEveryBurstByteAnAbortedWrite) {
    i2c_WriteReg(kAddr, 0, 0);  // last-ACK 1 from a good transfer
    ASSERT_EQ(g_i2cLastAck, 1u);
    const BYTE data[3] = {7, 8, 9};
    i2c_BurstWrite(kNobody, data, 0, 3);
    EXPECT_EQ(g_i2cLastAck, 0u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(logHasText("\n\rTarget Aborted write @ byte " + std::to_string(i))) << i;
}

TEST_F(Master, HeldBusTimesOutAndIsCountedInTheErrorWord) {
    bus().faults.sdaHeldLow = true;
    EXPECT_EQ(i2c_Start(kAddr, 0), -1);
    EXPECT_EQ(g_i2cNakFlag, 1u);
    EXPECT_EQ(g_i2cLastAck, 0u);
    EXPECT_EQ(i2c_GetErrors(), 3u);  // bit 0 from the start, bit 1 the time-out
    EXPECT_EQ(i2c_GetErrors(), 0u);
    EXPECT_EQ(bus().traceText(), "busy");
    // The line released, the next transfer's START first aborts the byte left in flight.
    bus().faults.sdaHeldLow = false;
    i2c_WriteReg(kAddr, 0x31, 0x5A);
    EXPECT_EQ(chip.regs[0x31], 0x5A);
}

TEST_F(Master, LostArbitrationOnTheAddressIsARefusal) {
    bus().faults.loseArbitration = {true, 0};
    EXPECT_EQ(i2c_Start(kAddr, 0), 0);
    EXPECT_EQ(g_i2cNakFlag, 1u);
    EXPECT_EQ(i2c_WriteByte(0x10), -1);
    EXPECT_EQ(bus().traceText(), "AL");
    i2c_WriteReg(kAddr, 0x32, 0x77);  // the next START takes the bus again
    EXPECT_EQ(chip.regs[0x32], 0x77);
}

TEST_F(Master, LostArbitrationOnADataByteEndsTheTransfer) {
    bus().faults.loseArbitration = {true, 2};
    const BYTE data[3] = {1, 2, 3};
    i2c_BurstWrite(kAddr, data, 0x40, 3);
    EXPECT_EQ(bus().traceText(), "S A0+ W 40+ AL");
    EXPECT_EQ(g_i2cLastAck, 0u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(logHasText("\n\rTarget Aborted write @ byte " + std::to_string(i))) << i;
}

TEST_F(Master, ReadSingleStopsOnlyWhenAcknowledged) {
    chip.ptr = 9;
    BYTE out = 0;
    EXPECT_EQ(i2c_ReadSingle(kAddr, &out), 1);
    EXPECT_EQ(out, 0x49);
    out = 0x11;
    EXPECT_EQ(i2c_ReadSingle(kNobody, &out), -1);
    EXPECT_EQ(out, 0x11);
    EXPECT_EQ(bus().traceText(), "S A1+ R 49- P S 21-");
}

TEST_F(Master, PlainReadTakesLenBytes) {
    chip.ptr = 0x10;
    BYTE buf[4] = {0, 0, 0, 0xEE};
    i2c_Read(kAddr, buf, 3);
    EXPECT_EQ(buf[0], 0x50);
    EXPECT_EQ(buf[2], 0x52);
    EXPECT_EQ(buf[3], 0xEE);
    // No length, no byte read into a buffer that has none.
    i2c_Read(kAddr, buf + 3, 0);
    EXPECT_EQ(buf[3], 0xEE);
    EXPECT_EQ(bus().traceText(), "S A1+ R 50+ R 51+ R 52- P S A1+ P");
}

TEST_F(Master, BurstWriteAllPrintsEachByte) {
    const BYTE data[2] = {0x0A, 0xB0};
    BurstWriteAll(kAddr, data, 2);
    EXPECT_TRUE(logHasText("\n\rBurstWriteAll: Slave a0 [0A B0 ]\n\r"));
    EXPECT_EQ(bus().traceText(), "S A0+ W 0A+ W B0+ P");
    EXPECT_EQ(chip.regs[0x0A], 0xB0);
}

TEST_F(Master, ResetReleasesTheFlagAndLogs) {
    i2c_Start(kNobody, 0);
    i2c_Reset();
    EXPECT_EQ(g_i2cNakFlag, 0u);
    EXPECT_TRUE(kern::logHas("I2c-Reset complete!!"));
    EXPECT_EQ(bus().traceText(), "S 20- X");
}

TEST_F(Master, PlaceholdersAnswerAsTheyShould) {
    EXPECT_EQ(i2c_Lock(), 1);
    EXPECT_EQ(i2c_Unlock(), 1);
    EXPECT_EQ(i2c_Nop(0x1234), 0x1234u);
}

// Before i2c_Init the unit's registers are not mapped for the master: nothing is touched.
TEST_F(Booted, MasterBeforeInitTouchesNoRegister) {
    ASSERT_EQ(g_i2cBase, 0u);
    const uint64_t halWrites = board().busWrites, halReads = board().busReads;
    const BYTE data[2] = {1, 2};
    i2c_WriteReg(kAddr, 1, 2);
    EXPECT_EQ(i2c_ReadReg(kAddr, 1), 0xFF);
    i2c_BurstWrite(kAddr, data, 0, 2);
    i2c_Stop();
    i2c_Reset();
    EXPECT_EQ(board().busWrites, halWrites);
    EXPECT_GE(board().busReads, halReads);  // only the delay's timer reads
    EXPECT_EQ(unit().reads + unit().writes, 0u);
    EXPECT_EQ(bus().traceText(), "");
    EXPECT_EQ(g_i2cLastAck, 0u);
}

}  // namespace
