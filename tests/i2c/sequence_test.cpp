// The register writes of the SoC I2C library and the board master, in order, beside the bus
// events they make: one table, from the unit's write log (each entry is the register as it
// stands after the write) and the bus trace.
#include <functional>

#include "i2c_fixture.h"

namespace {

using i2ctest::Booted;

// "IDBR=A0 ICR=0069 ISR=000 ..." from the unit's write log.
std::string writes(const sim::Device& unit) {
    std::string s;
    // Entries are joined by single spaces with none at the end, so a whole string can be compared
    // with a row of the table.
    for (const sim::RegWrite& w : unit.writeLog()) {
        // The longest named entry, "ISAR=" with eight hex digits and the terminator, takes 14 of
        // the 16 bytes; snprintf would cut anything longer.
        char b[16];
        switch (w.off) {
            case PXA_I2C_IDBR: std::snprintf(b, sizeof b, "IDBR=%02X", w.value); break;
            case PXA_I2C_ICR: std::snprintf(b, sizeof b, "ICR=%04X", w.value); break;
            case PXA_I2C_ISR: std::snprintf(b, sizeof b, "ISR=%03X", w.value); break;
            case PXA_I2C_ISAR: std::snprintf(b, sizeof b, "ISAR=%02X", w.value); break;
            // A register without a name here shows as its offset, so an unexpected write breaks
            // the comparison instead of going unseen.
            default: std::snprintf(b, sizeof b, "%02X=%X", w.off, w.value); break;
        }
        if (!s.empty()) s += ' ';
        s += b;
    }
    return s;
}

// One row: `run` gets the fixture so that it can set bus faults before it makes the calls, and
// both strings must match in full, not in part.
struct SequenceCase {
    const char* what;
    std::function<void(Booted&)> run;
    const char* writes;
    const char* trace;
};

// GoogleTest finds this by argument lookup and prints the row's name in place of the struct's raw
// bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.what; }

class I2cSequence : public Booted, public ::testing::WithParamInterface<SequenceCase> {
protected:
    void SetUp() override {
        Booted::SetUp();
        i2c_Init();  // the unit started at standard speed: ICR 0x60
        // Cleared only after i2c_Init, or every expected string would have to begin with the
        // start-up writes.
        unit().clearWriteLog();
        bus().clearTrace();
    }
};

TEST_P(I2cSequence, WritesTheRegistersInOrder) {
    const SequenceCase& c = GetParam();
    c.run(*this);
    // unit() and bus() are the general ones; traffic on the power bus would not show here.
    EXPECT_EQ(writes(unit()), c.writes);
    EXPECT_EQ(bus().traceText(), c.trace);
}

// The board master's pieces: a START with its address byte, a data byte written.
#define M_START(a) "IDBR=" a " ICR=0060 ICR=0061 ICR=0069 ISR=000 ICR=0060 ICR=0060"
// The pieces join as adjacent literals, so the argument must be a literal of two upper-case hex
// digits, as writes() prints them. A write that changes nothing is still logged, hence ICR=0060
// twice. No STOP bit goes with the byte: the master ends its transfer with a separate ICR=0070.
#define M_WRITE(b) "IDBR=" b " ICR=0060 ICR=0060 ICR=0068 ISR=000"

// Receives the bytes of the read rows; the rows check the traffic, not what lands here.
BYTE gBuf[16];
const BYTE kTwo[2] = {0x01, 0x02};

const SequenceCase kSequences[] = {
    // The SoC library.
    {"library starts the unit",
     [](Booted&) { PXA_I2CInit(Booted::regs(), 0x2A); },
     "ICR=4000 ISR=000 ICR=0000 ISAR=2A ICR=0020 ICR=0060", ""},
    {"library writes a register",
     [](Booted&) {
         // Register 0x07, then its value. The last byte goes out with ICR=106A, whose 0x2 is the
         // STOP bit, and so P follows it.
         const BYTE m[2] = {0x07, 0x5A};
         PXA_I2CWrite(Booted::regs(), Booted::kChip, m, 2, TRUE);
     },
     "IDBR=A0 ICR=0069 ISR=000 IDBR=07 ICR=1068 ISR=000 IDBR=5A ICR=106A ISR=000 ICR=1060", "S A0+ W 07+ W 5A+ P"},
    {"library reads a register",
     [](Booted&) {
         // The pointer write ends with its own STOP, yet the chip keeps the pointer, so the
         // separate read returns register 0x10, which holds 0x40 + 0x10 = 0x50.
         const BYTE r = 0x10;
         PXA_I2CWrite(Booted::regs(), Booted::kChip, &r, 1, TRUE);
         PXA_I2CRead(Booted::regs(), Booted::kChip, gBuf, 1, TRUE);
     },
     "IDBR=A0 ICR=0069 ISR=000 IDBR=10 ICR=106A ISR=000 ICR=1060 "
     "IDBR=A1 ICR=0069 ISR=000 ICR=106E ISR=000 ICR=1060",
     "S A0+ W 10+ P S A1+ R 50- P"},
    {"library burst read after a repeated start",
     [](Booted&) {
         // With FALSE the last written byte goes as 1068 instead of 106A: no P, and the next START
         // shows as Sr. Of the three bytes read only the last has 0x4 (NAK) and 0x2 (STOP) added,
         // giving 106E.
         const BYTE r = 0x10;
         PXA_I2CWrite(Booted::regs(), Booted::kChip, &r, 1, FALSE);
         PXA_I2CRead(Booted::regs(), Booted::kChip, gBuf, 3, TRUE);
     },
     "IDBR=A0 ICR=0069 ISR=000 IDBR=10 ICR=1068 ISR=000 ICR=1060 "
     "IDBR=A1 ICR=0069 ISR=000 ICR=1068 ISR=000 ICR=1068 ISR=000 ICR=106E ISR=000 ICR=1060",
     "S A0+ W 10+ Sr A1+ R 50+ R 51+ R 52- P"},
    {"library address refused",
     [](Booted&) { PXA_I2CWrite(Booted::regs(), Booted::kAbsent, kTwo, 2, TRUE); },
     "IDBR=20 ICR=0069 ISR=000", "S 20-"},
    {"library data byte refused",
     [](Booted& t) {
         // The index counts bytes after the address from 0, so 1 refuses kTwo[1]. That byte
         // already carried the STOP, hence the P, but the closing ICR=1060 of a good transfer does
         // not come.
         t.bus().faults.nakWrite = {true, Booted::kChip, 1};
         PXA_I2CWrite(Booted::regs(), Booted::kChip, kTwo, 2, TRUE);
     },
     "IDBR=A0 ICR=0069 ISR=000 IDBR=01 ICR=1068 ISR=000 IDBR=02 ICR=106A ISR=000", "S A0+ W 01+ W 02- P"},

    // The board master.
    {"master writes a register",
     [](Booted&) { i2c_WriteReg(0xA0, 0x30, 0x99); },
     M_START("A0") " " M_WRITE("30") " " M_WRITE("99") " IDBR=00 ICR=0070", "S A0+ W 30+ W 99+ P"},
    {"master reads a register",
     [](Booted&) { i2c_ReadReg(0xA0, 0x30); },
     M_START("A0") " " M_WRITE("30") " " M_START("A1") " ICR=0060 ICR=0860 ICR=0864 ICR=086C ISR=000 IDBR=00 ICR=0874",
     "S A0+ W 30+ Sr A1+ R 70- P"},
    {"master burst read",
     [](Booted&) { i2c_BurstRead(0xA0, gBuf, 2, 3); },
     M_START("A0") " " M_WRITE("02") " " M_START("A1")
     " ICR=0060 ICR=0860 ICR=0860 ICR=0868 ISR=000 ICR=0860 ICR=0860 ICR=0860 ICR=0868 ISR=000"
     " ICR=0860 ICR=0860 ICR=0864 ICR=086C ISR=000 IDBR=00 ICR=0874",
     "S A0+ W 02+ Sr A1+ R 42+ R 43+ R 44- P"},
    {"master address refused, the bytes skipped",
     [](Booted&) { i2c_WriteReg(0x20, 0x01, 0x02); },
     M_START("20") " IDBR=00 ICR=0070", "S 20- P"},
    {"master start after a refusal stops first",
     [](Booted&) {
         // The refused START leaves the bus held; the START inside i2c_WriteReg first writes
         // IDBR=00 ICR=0070, which gives the P before the second S.
         i2c_Start(0x20, 0);
         i2c_WriteReg(0xA0, 0x05, 0x06);
     },
     M_START("20") " IDBR=00 ICR=0070 " M_START("A0") " " M_WRITE("05") " " M_WRITE("06") " IDBR=00 ICR=0070",
     "S 20- P S A0+ W 05+ W 06+ P"},
    {"master data byte refused, the rest still sent",
     [](Booted& t) {
         // Index 1 is kTwo[0] here, because the register byte 0x20 is index 0. Unlike the library,
         // the master goes on and sends 02.
         t.bus().faults.nakWrite = {true, Booted::kChip, 1};
         i2c_BurstWrite(0xA0, kTwo, 0x20, 2);
     },
     M_START("A0") " " M_WRITE("20") " " M_WRITE("01") " " M_WRITE("02") " IDBR=00 ICR=0070",
     "S A0+ W 20+ W 01- W 02+ P"},
};
INSTANTIATE_TEST_SUITE_P(Table, I2cSequence, ::testing::ValuesIn(kSequences), qtest::CaseName{});

}  // namespace
