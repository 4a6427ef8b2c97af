/*
 * Simulates cards as state machines fed with whole commands: each is judged by the state it finds,
 * and a status reports that state, not the one it leads to. The slot code passes a command to
 * every card on a powered bus and merges the replies into the one answer a host would see. A read
 * command only stores the position and marks its answer; the blocks are then fetched one by one
 * from the card noted for the slot.
 */
#include "sim/chips/sd_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint32_t kOcrReady = 0x80000000;
constexpr uint32_t kOcrHighCapacity = 0x40000000;
constexpr uint32_t kSdWindow = 0x00FF8000;
constexpr uint32_t kMmcWindow = 0x00FF8080;

constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kBlockLenError = 1u << 29;
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kAppCmdStatus = 1u << 5;

// Bits hi..lo of a 128-bit register held as four words, least significant first.
void setBits(std::vector<uint32_t>& w, unsigned hi, unsigned lo, uint64_t v) {
    // A field may cross words: 73..62 fills bits 30 and 31 of word 1 and bits 0 to 9 of word 2.
    // Bits of v above the field's width are dropped. Bits are only ORed in, so the register must
    // start at zero.
    for (unsigned b = lo; b <= hi; ++b, v >>= 1)
        if (v & 1) w[b / 32] |= 1u << (b % 32);
}

unsigned stateCode(SdCard::State s) {
    switch (s) {
        case SdCard::State::Idle: return 0;
        case SdCard::State::Ready: return 1;
        case SdCard::State::Ident: return 2;
        case SdCard::State::Stby: return 3;
        case SdCard::State::Tran: return 4;
        case SdCard::State::Data: return 5;
        default: return 0;
    }
}

}  // namespace

const char* sdKindName(SdKind k) {
    switch (k) {
        case SdKind::Mmc: return "MMC";
        case SdKind::Sdsc: return "SDSC";
        case SdKind::Sdhc: return "SDHC";
    }
    return "?";
}

SdCard::SdCard(SdKind kind, const std::string& imagePath, uint32_t serial)
    : busyOcr(kind == SdKind::Mmc ? kMmcWindow : kSdWindow), kind_(kind), path_(imagePath), serial_(serial) {
    fd_ = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("SD card image '" + imagePath + "': " + std::strerror(errno));
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        ::close(fd_);
        throw std::runtime_error("SD card image '" + imagePath + "': " + std::strerror(errno));
    }
    // Rounded down to whole blocks: a file of 1300 bytes gives 1024, and one under 512 bytes gives
    // 0.
    capacity_ = uint64_t(st.st_size) / kBlock * kBlock;
}

SdCard::~SdCard() {
    if (fd_ >= 0) ::close(fd_);
}

// Also does the work of CMD0. Knobs and counters are left alone, so a test's settings outlast a
// power cycle.
void SdCard::powerUp() {
    state_ = State::Idle;
    rca_ = 0;
    appCmd_ = illegal_ = ifCond_ = fourBit_ = false;
    opConds_ = 0;
    blockLength_ = kBlock;
}

uint32_t SdCard::status(State at) const {
    uint32_t s = stateCode(at) << 9;
    if (at == State::Tran) s |= kReadyForData;
    if (illegal_) s |= kIllegalCommand;
    return s;
}

SdAnswer SdCard::r1(State at, uint32_t extra) {
    SdAnswer a;
    a.answered = true;
    // Status is built before the flag is cleared, so an illegal command is reported in one answer
    // and then forgotten.
    a.r[0] = status(at) | extra;
    illegal_ = false;
    return a;
}

std::vector<uint32_t> SdCard::cid() const {
    std::vector<uint32_t> w(4, 0);
    setBits(w, 127, 120, 0x51);  // maker
    if (kind_ == SdKind::Mmc) {
        setBits(w, 111, 104, 0x01);
        const char name[] = "QRBMMC";
        for (int i = 0; i < 6; ++i) setBits(w, 103 - 8 * i, 96 - 8 * i, uint8_t(name[i]));
        setBits(w, 55, 48, 0x10);
        setBits(w, 47, 16, serial_);
        setBits(w, 15, 8, 0x1A);
    } else {
        setBits(w, 119, 104, 0x5142);  // "QB"
        const char name[] = "QRBSD";
        for (int i = 0; i < 5; ++i) setBits(w, 103 - 8 * i, 96 - 8 * i, uint8_t(name[i]));
        setBits(w, 63, 56, 0x10);
        setBits(w, 55, 24, serial_);
        setBits(w, 19, 8, 0x1A1);
    }
    setBits(w, 0, 0, 1);
    return w;
}

std::vector<uint32_t> SdCard::csd() const {
    std::vector<uint32_t> w(4, 0);
    if (kind_ == SdKind::Sdhc) {
        setBits(w, 127, 126, 1);
        setBits(w, 119, 112, 0x0E);
        setBits(w, 103, 96, 0x32);
        setBits(w, 95, 84, 0x5B5);
        setBits(w, 83, 80, 9);
        // The field holds the number of 512 KiB units less one: a 1 GiB image has 2048 units and
        // stores 2047.
        const uint64_t units = capacity_ / (512 * 1024);
        setBits(w, 69, 48, units ? units - 1 : 0);
    } else {
        setBits(w, 127, 126, kind_ == SdKind::Mmc ? 2 : 0);
        if (kind_ == SdKind::Mmc) setBits(w, 125, 122, 4);
        setBits(w, 119, 112, 0x26);
        setBits(w, 103, 96, 0x32);
        setBits(w, 95, 84, 0x5B5);
        setBits(w, 83, 80, 9);     // 512-byte blocks
        setBits(w, 49, 47, 7);     // x 512
        // A unit is 512 blocks of 512 bytes, 256 KiB, again stored less one: 64 MiB gives 256
        // units and stores 255. The 12-bit field ends at 4095, so a larger image is described as 1
        // GiB.
        const uint64_t units = capacity_ / (512 * 512);
        setBits(w, 73, 62, units ? std::min<uint64_t>(units - 1, 4095) : 0);
    }
    setBits(w, 0, 0, 1);
    return w;
}

SdAnswer SdCard::command(uint8_t index, uint32_t arg) {
    if (state_ == State::Off || state_ == State::Inactive) return {};
    ++commands;
    // An ignored command is counted, but returns before appCmd_ is cleared, so a CMD55 given
    // before it stays in force.
    if (index < 64 && (ignoredCommands >> index) & 1) return {};
    const State at = state_;
    const bool app = appCmd_;
    appCmd_ = false;
    const bool mine = (arg >> 16) == rca_;
    auto illegal = [&] {
        illegal_ = true;
        return SdAnswer{};
    };
    auto longAnswer = [](const std::vector<uint32_t>& reg) {
        SdAnswer a;
        a.answered = a.longResponse = true;
        for (int i = 0; i < 4; ++i) a.r[i] = reg[size_t(i)];
        return a;
    };
    const bool sd = kind_ != SdKind::Mmc;

    if (app && sd) {
        if (index == 41 && (at == State::Idle || at == State::Ready)) {
            ++opConds_;
            const bool hcsOk = kind_ != SdKind::Sdhc || ((arg & kOcrHighCapacity) && ifCond_);
            // With busyAnswers at 3, the fourth request is the first that can find the card ready.
            // An SDHC card asked without the high-capacity bit, or before CMD8, stays busy however
            // often it is asked, though those requests count too.
            const bool ready = busyAnswers != kForever && opConds_ > busyAnswers && hcsOk;
            SdAnswer a;
            a.answered = true;
            a.r[0] = ready ? (kOcrReady | kSdWindow | (kind_ == SdKind::Sdhc ? kOcrHighCapacity : 0)) : busyOcr;
            if (ready) state_ = State::Ready;
            return a;
        }
        if (index == 6 && at == State::Tran) {
            const uint32_t width = arg & 3;
            if (width != 0 && width != 2) return r1(at, kAddressError);
            fourBit_ = width == 2;
            return r1(at, kAppCmdStatus);
        }
        // Other application commands are not modelled; ordinary ones run as such below.
        if (index == 41 || index == 6) return illegal();
    }

    switch (index) {
        case 0:
            powerUp();
            return {};
        case 1:
            if (sd || (at != State::Idle && at != State::Ready)) return illegal();
            {
                ++opConds_;
                const bool ready = busyAnswers != kForever && opConds_ > busyAnswers;
                SdAnswer a;
                a.answered = true;
                a.r[0] = ready ? (kOcrReady | kMmcWindow) : busyOcr;
                if (ready) state_ = State::Ready;
                return a;
            }
        case 2:
            // Silent without setting the illegal flag, since cards already identified also see
            // this command when others on the bus are being identified.
            if (at != State::Ready) return {};
            return longAnswer(cid());
        case 3:
            if (sd) {
                if (at != State::Ident && at != State::Stby) return illegal();
                rca_ = publishedRca;
                state_ = State::Stby;
                const uint32_t st = status(at);
                SdAnswer a;
                a.answered = true;
                // Bits 23, 22 and 19 of the status move to 15, 14 and 13, above its low 13 bits,
                // so an illegal-command flag at bit 22 comes out at bit 14.
                a.r[0] = uint32_t(rca_) << 16 | ((st >> 8) & 0x8000) | ((st >> 8) & 0x4000) | ((st >> 6) & 0x2000) | (st & 0x1FFF);
                illegal_ = false;
                return a;
            }
            if (at != State::Ident) return illegal();
            rca_ = uint16_t(arg >> 16);
            state_ = State::Stby;
            return r1(at);
        case 4:
            return {};
        case 7:
            // Address 0 never selects: it goes on to the deselect below, even for a card whose own
            // address is 0.
            if (mine && rca_ != 0) {
                if (at != State::Stby && at != State::Tran) return illegal();
                state_ = State::Tran;
                return r1(at);
            }
            if (at == State::Tran || at == State::Data) state_ = State::Stby;
            return {};
        case 8:
            if (!sd || at != State::Idle) return illegal();
            // An argument of 0x1AA is echoed as it is; 0x2AA gets silence and does not set
            // ifCond_, which an SDHC card needs to become ready.
            if (!answersIfCond || (arg & 0xF00) != 0x100) return {};
            {
                ifCond_ = true;
                SdAnswer a;
                a.answered = true;
                a.r[0] = ifCondReply ? *ifCondReply : (arg & 0xFFF);
                return a;
            }
        case 9:
        case 10:
            if (!mine || at != State::Stby) return {};
            return longAnswer(index == 9 ? csd() : cid());
        case 12:
            if (at != State::Data) return illegal();
            state_ = State::Tran;
            return r1(at);
        case 13:
            if (!mine || at == State::Idle || at == State::Ready || at == State::Ident) return {};
            return r1(at);
        case 15:
            if (mine) state_ = State::Inactive;
            return {};
        case 16:
            if (at != State::Tran) return illegal();
            if (arg == 0 || arg > kBlock || (kind_ == SdKind::Sdhc && arg != kBlock)) return r1(at, kBlockLenError);
            blockLength_ = arg;
            return r1(at);
        case 17:
        case 18: {
            if (at != State::Tran) return illegal();
            // Widened before multiplying, as SDHC block 0x800000 is byte 0x100000000, more than 32
            // bits hold. Range is tested before alignment, so a misaligned address past the end
            // reports out of range.
            const uint64_t byte = blockAddressed() ? uint64_t(arg) * kBlock : arg;
            if (byte + kBlock > capacity_) return r1(at, kOutOfRange);
            if (byte % kBlock != 0 || blockLength_ != kBlock) return r1(at, kAddressError);
            readAt_ = byte;
            if (index == 18) state_ = State::Data;
            SdAnswer a = r1(at);
            a.startsRead = true;
            return a;
        }
        case 55:
            if (!sd) return illegal();
            // A card in idle has no address yet, so the argument must carry 0 there and rca_
            // later. A mismatch leaves the next command an ordinary one.
            if (at == State::Idle ? (arg >> 16) != 0 : !mine) return {};
            appCmd_ = true;
            return r1(at, kAppCmdStatus);
        default:
            return illegal();
    }
}

void SdCard::readBlock(uint8_t* out, bool* crcError) {
    // Zeroed first, so a block past the capacity, or whatever a failed or short read leaves out,
    // arrives as zeros.
    std::memset(out, 0, kBlock);
    if (readAt_ + kBlock <= capacity_) {
        const ssize_t n = ::pread(fd_, out, kBlock, off_t(readAt_));
        (void)n;
    }
    ++blocksRead;
    if (readAddresses.size() < SdCards::kAddressLogCap) readAddresses.push_back(readAt_);
    // Each block read uses up one of the count, inverted or not: a count of 4 with flipAlternate
    // inverts two blocks. The word index wraps within the block's 128 words: 130 becomes word 2,
    // bytes 8 to 11.
    if (flippedReads) {
        if (flippedReads != kForever) --flippedReads;
        if (!flipAlternate || flipSeen_++ % 2 == 0) {
            const uint32_t w = (flippedWord % (kBlock / 4)) * 4;
            for (int i = 0; i < 4; ++i) out[w + i] = uint8_t(~out[w + i]);
        }
    }
    *crcError = false;
    if (dataCrcErrors) {
        if (dataCrcErrors != kForever) --dataCrcErrors;
        *crcError = true;
    }
    // Moves on even after a bad CRC, so getting the same block again takes a new read command.
    readAt_ += kBlock;
}

// ---- The slots ---------------------------------------------------------------------------

SdCard& SdCards::insert(unsigned slot, SdKind kind, const std::string& imagePath) {
    // Serials rise from 0x1001 across all slots. The returned reference holds until the card is
    // ejected, as the vector stores pointers and may grow. In a powered slot the card goes to idle
    // at once; otherwise it stays off until power().
    auto card = std::make_unique<SdCard>(kind, imagePath, 0x1000 + ++serials_);
    SdCard& ref = *card;
    slots_[index(slot)].push_back(std::move(card));
    if (powered_[index(slot)]) ref.powerUp();
    return ref;
}

void SdCards::eject(unsigned slot) {
    slots_[index(slot)].clear();
    // The cards are destroyed above, so no pointer to one may stay behind.
    reading_[index(slot)] = nullptr;
}

std::vector<SdCard*> SdCards::cards(unsigned slot) const {
    std::vector<SdCard*> v;
    for (auto& c : slots_[index(slot)]) v.push_back(c.get());
    return v;
}

void SdCards::power(unsigned slot, bool on) {
    const unsigned i = index(slot);
    // Switching on a slot that is already on must not reset its cards.
    if (powered_[i] == on) return;
    powered_[i] = on;
    reading_[i] = nullptr;
    for (auto& c : slots_[i]) on ? c->powerUp() : c->powerDown();
}

void SdCards::powerLost(uint64_t) {
    for (unsigned s = 1; s <= 4; ++s) power(s, false);
}

SdAnswer SdCards::command(unsigned slot, uint8_t cmd, uint32_t arg) {
    const unsigned i = index(slot);
    if (!powered_[i]) return {};
    std::vector<std::pair<SdCard*, SdAnswer>> answers;
    for (auto& c : slots_[i]) {
        // Every card sees the command, even one meant for another: that is how CMD7 with a new
        // address sends the selected card back to stby.
        SdAnswer a = c->command(cmd, arg);
        if (a.answered) answers.emplace_back(c.get(), a);
    }
    if (answers.empty()) return {};
    SdAnswer result = answers.front().second;
    if (cmd == 2) {
        // Open-drain arbitration: every card sends its CID bit by bit, a 0 wins; the lowest
        // CID is what the host sees and its card alone goes on to ident.
        auto* best = &answers.front();
        // Words are compared from the most significant down and the first difference decides. The
        // MMC cards' CIDs differ in the serial alone, so 0x1001 beats 0x1002.
        for (auto& a : answers)
            for (int w = 3; w >= 0; --w) {
                if (a.second.r[w] == best->second.r[w]) continue;
                if (a.second.r[w] < best->second.r[w]) best = &a;
                break;
            }
        best->first->wonIdentification();
        result = best->second;
    } else if (answers.size() > 1 && !result.longResponse) {
        // Operating conditions answered together: the lines are wired-AND.
        for (auto& a : answers) result.r[0] &= a.second.r[0];
    }
    if (result.startsRead) reading_[i] = answers.front().first;
    return result;
}

SdCard* SdCards::reading(unsigned slot) const { return reading_[index(slot)]; }

}  // namespace sim
