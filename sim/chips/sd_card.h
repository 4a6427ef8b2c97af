// SD and MMC card models behind the SD host controllers, and the board's card slots.
//
// A card is driven through a transaction interface (a command with its argument -> the
// card's answer; the blocks of a read), never through registers: the SD host model
// (sim/models/sdh.h) turns its command register into these calls. Cards are lasting parts of
// the machine (SdCards): they keep their state across boots of the SoC, and a card is powered
// while its slot's bus power is on (the host's power control), so switching that off and on
// is a power cycle of the card.
//
// What a card implements: what a host needs to identify an SD or MMC card and read its
// blocks, each behaviour as the cards answer on the bus:
// - Kinds: MMC (CMD1 identification, the host assigns its address), SDSC and SDHC (CMD8,
//   CMD55/ACMD41, the card publishes its address). SDSC and MMC are addressed by byte
//   (block number x 512), SDHC by block number. Capacity: the backing image file's size in
//   whole 512-byte blocks (the file is read, never written).
// - States: off (no power), idle, ready, ident, stby, tran, data, inactive. CMD0 returns any
//   powered card but an inactive one to idle.
// - Commands: CMD0 GO_IDLE (no answer); CMD1 SEND_OP_COND (MMC; OCR, bit 31 set once ready);
//   CMD2 ALL_SEND_CID (ready -> ident; on a bus of several cards each in ready takes part and
//   the lowest CID wins, the others stay in ready); CMD3 SET_RELATIVE_ADDR (MMC: takes the
//   host's address, R1; SD: publishes its own, R6; ident -> stby); CMD4 SET_DSR (no answer);
//   CMD7 SELECT (its address: stby -> tran, R1b; any other address: a selected card goes back
//   to stby without an answer); CMD8 SEND_IF_COND (SD in idle: R7, echoes the voltage and
//   the check pattern; a version-1 card does not answer); CMD9/CMD10 SEND_CSD/SEND_CID (stby,
//   its address; R2); CMD12 STOP (data -> tran, R1b); CMD13 SEND_STATUS (R1); CMD15
//   GO_INACTIVE; CMD16 SET_BLOCKLEN (tran; an SDHC card takes 512 only); CMD17 READ_BLOCK
//   (tran; R1, then one block; the card stays in tran, as it is back there once the block is
//   sent); CMD18 READ_MULTIPLE (tran -> data, blocks until CMD12); CMD55 APP_CMD (R1 with
//   APP_CMD set; the next command is an application command); ACMD41 SD_SEND_OP_COND (OCR:
//   bit 31 ready, bit 30 the high-capacity flag once ready; an SDHC card gets ready only
//   after CMD8 and with the host's HCS bit 30 set); ACMD6 SET_BUS_WIDTH (tran; 0 one data
//   line, 2 four). A command the card does not take in its state gets no answer and sets
//   ILLEGAL_COMMAND in the next status.
// - R1 status: bit 31 OUT_OF_RANGE (a read past the capacity: answered, no data follows),
//   30 ADDRESS_ERROR (a byte address not on a block), 29 BLOCK_LEN_ERROR, 22 ILLEGAL_COMMAND,
//   12-9 the state the command found, 8 READY_FOR_DATA, 5 APP_CMD.
// - Registers: a CID (maker 0x51, product "QRBSD"/"QRBMMC", the card's serial) and a CSD
//   that describes the capacity (version 1 for SDSC and MMC, version 2 for SDHC). CRC fields
//   are 0: the host model does not check response CRCs.
// - Knobs (test side, plain members): busyAnswers (operating-condition answers with the
//   busy flag before the card is ready; kForever: never ready), busyOcr (what a busy card
//   reports), answersIfCond and ifCondReply (a version-1 card, a wrong check pattern),
//   publishedRca, dataCrcErrors (the next n block reads end in a bad data CRC), flippedReads
//   with flippedWord (the next n block reads deliver that 32-bit word inverted; with
//   flipAlternate only every other one of them, the first included), ignoredCommands (a
//   mask of command indices the card does not answer, its state unchanged), accessNs (the
//   read access time before a block's data).
// - Counters: commands received, blocks read, the addresses read.
// Left out: writes, erase, locking, switch functions and speed modes, SDIO, MMC sector
//   addressing, the CRC7/CRC16 codes themselves (a bad CRC is a knob).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

enum class SdKind { Mmc, Sdsc, Sdhc };
const char* sdKindName(SdKind k);

// What the bus carries back for a command.
struct SdAnswer {
    bool answered = false;
    bool longResponse = false;  // R2: the 128-bit register in r, r[3] its most significant word
    uint32_t r[4] = {};         // a 48-bit response: r[0] is its 32-bit payload
    bool startsRead = false;    // blocks follow (CMD17, CMD18)
};

class SdCard {
public:
    static constexpr uint32_t kForever = UINT32_MAX;
    static constexpr uint32_t kBlock = 512;
    enum class State { Off, Idle, Ready, Ident, Stby, Tran, Data, Inactive };

    // Throws std::runtime_error when the image file cannot be opened.
    SdCard(SdKind kind, const std::string& imagePath, uint32_t serial);
    ~SdCard();
    SdCard(const SdCard&) = delete;
    SdCard& operator=(const SdCard&) = delete;

    SdKind kind() const { return kind_; }
    uint64_t capacity() const { return capacity_; }
    const std::string& imagePath() const { return path_; }
    State state() const { return state_; }
    uint16_t rca() const { return rca_; }
    bool fourBit() const { return fourBit_; }
    bool blockAddressed() const { return kind_ == SdKind::Sdhc; }

    // ---- Knobs ----
    uint32_t busyAnswers = 3;
    uint32_t busyOcr;  // default: the voltage window (0x00FF8000 SD, 0x00FF8080 MMC)
    bool answersIfCond = true;
    std::optional<uint32_t> ifCondReply;
    uint16_t publishedRca = 0x4D2A;
    uint32_t dataCrcErrors = 0;
    uint32_t flippedReads = 0;
    uint32_t flippedWord = 0;
    bool flipAlternate = false;
    uint64_t ignoredCommands = 0;  // bit n: CMDn gets no answer
    uint64_t accessNs = 50000;

    // ---- Bus side ----
    void powerUp();
    void powerDown() { state_ = State::Off; }
    // One command as this card sees it on the bus. ALL_SEND_CID leaves the card in ready;
    // the bus moves the winner of its arbitration on with wonIdentification().
    SdAnswer command(uint8_t index, uint32_t arg);
    void wonIdentification() { state_ = State::Ident; }
    // The next block of the read in progress, and whether its CRC arrives bad.
    void readBlock(uint8_t* out, bool* crcError);
    std::vector<uint32_t> cid() const;  // 4 words, most significant last

    // ---- Counters ----
    uint64_t commands = 0;
    uint64_t blocksRead = 0;
    std::vector<uint64_t> readAddresses;  // byte address of each block read (bounded)

private:
    uint32_t status(State at) const;
    std::vector<uint32_t> csd() const;
    SdAnswer r1(State at, uint32_t extra = 0);

    SdKind kind_;
    std::string path_;
    int fd_ = -1;
    uint64_t capacity_ = 0;
    uint32_t serial_;
    State state_ = State::Off;
    uint16_t rca_ = 0;
    bool appCmd_ = false;
    bool illegal_ = false;  // reported in the next status
    bool ifCond_ = false;   // CMD8 accepted since power-up or CMD0
    bool fourBit_ = false;
    uint32_t opConds_ = 0;
    uint32_t blockLength_ = kBlock;
    uint64_t readAt_ = 0;
    uint64_t flipSeen_ = 0;
};

// The board's four card slots (one bus per SD host slot); a slot may hold several MMC cards.
class SdCards : public LastingPart {
public:
    static constexpr size_t kAddressLogCap = 1u << 16;
    SdCard& insert(unsigned slot, SdKind kind, const std::string& imagePath);
    void eject(unsigned slot);
    std::vector<SdCard*> cards(unsigned slot) const;
    bool occupied(unsigned slot) const { return !slots_[index(slot)].empty(); }

    // The slot's bus power (the host's power control): on powers its cards up from scratch.
    void power(unsigned slot, bool on);
    // A command on the slot's bus, as the host receives it: addressed commands are answered
    // by the one card addressed, broadcast ones by every card in the state for them (their
    // operating conditions wired together, their CIDs arbitrated).
    SdAnswer command(unsigned slot, uint8_t index, uint32_t arg);
    // The card whose read is in progress on the slot's bus, or null.
    SdCard* reading(unsigned slot) const;

    const char* partName() const override { return "sd"; }
    void powerLost(uint64_t) override;

private:
    static unsigned index(unsigned slot) { return (slot - 1) & 3; }
    std::vector<std::unique_ptr<SdCard>> slots_[4];
    SdCard* reading_[4] = {};
    bool powered_[4] = {};
    uint32_t serials_ = 0;
};

}  // namespace sim
