/*
 * Models a NAND flash controller as a state machine. Setting RUN arms it, the third command word
 * starts the command, and finish() ends it and returns to idle. A page read fetches the page,
 * waits for the chip and then offers the FIFO; a program collects its data first, then programs
 * the page and waits. Register accesses move the machine on, as do clock events for the chip's
 * ready line, and the DMA request lines are matched to the state after each access. A command that
 * can't be carried out stalls the controller until RUN is cleared or the device is reset.
 */
#include "sim/models/dfc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/board.h"
#include "sim/chips/nand_chip.h"
#include "sim/models/dma.h"

namespace sim {

namespace {

// Event bits of NDSR. A bit stays set until a one is written to it or the device is reset.
enum : uint32_t {
    EV_WRCMDREQ = 0x001,
    EV_RDDREQ = 0x002,
    EV_WRDREQ = 0x004,
    EV_DBERR = 0x010,
    EV_CS0_BBD = 0x040,
    EV_CS0_CMDD = 0x100,
    EV_RDY = 0x800,
};

// Values of bits 21-23 of the first command word; those above T_COMMAND are refused.
enum : unsigned { T_READ = 0, T_PROGRAM, T_ERASE, T_READ_ID, T_STATUS, T_COMMAND };

constexpr uint32_t kEmptyFifo = 0;

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

}  // namespace

Dfc::Dfc() : Device("dfc", kBase, kSize) {}

void Dfc::reset() {
    Device::reset();
    state_ = State::Idle;
    wordCount_ = 0;
    fifo_.clear();
    fifoPos_ = 0;
    program_.clear();
    pendingEvents_ = 0;
    readPending_ = false;
    if (readyEvent_ && board()) board()->clock.cancel(readyEvent_);
    // A nonzero id keeps watchReady() from scheduling another poll, so it must go back to 0 with
    // the event.
    readyEvent_ = 0;
    dataRequest_ = commandRequest_ = false;
    dma_ = nullptr;
    dmaLooked_ = false;
    // The event scheduled by waitForChip() is not cancelled but carries the number it was made
    // with; a new number makes it do nothing when it fires.
    ++busySeq_;
    updateIrq();
}

void Dfc::updateDmaRequests() {
    // With a line still raised the function goes on even outside the DMA mode, so that leaving the
    // mode drops the line.
    if (!dmaMode() && !dataRequest_ && !commandRequest_) return;  // PIO: no line to drive
    // A lookup that found nothing is remembered too and is not repeated until the next reset.
    if (!dmaLooked_) {
        dma_ = board() ? board()->find<Dma>() : nullptr;
        dmaLooked_ = true;
    }
    if (!dma_) return;
    const bool dma = dmaMode();
    const bool data = dma && ((state_ == State::ReadData && fifoPos_ < dataPhaseBytes(fifo_.size())) ||
                              state_ == State::WriteData);
    const bool command = dma && state_ == State::Armed;
    // The flag has its new value before setRequest() runs, so a register access made from within
    // that call compares with the current line and does not raise it twice.
    if (data != dataRequest_) dma_->setRequest(Dma::kNandDataLine, dataRequest_ = data);
    if (command != commandRequest_) dma_->setRequest(Dma::kNandCommandLine, commandRequest_ = command);
    watchReady();
}

// In the DMA mode nobody may poll the status while the chip is busy: the controller samples
// the ready line itself.
void Dfc::watchReady() {
    // At most one poll is pending at a time.
    if (readyEvent_ || state_ != State::Busy || !dmaMode() || !board()) return;
    readyEvent_ = board()->clock.schedule(board()->clock.now() + kReadyPollNs, [this] {
        // Cleared first, because updateDmaRequests() below leads back to watchReady(), which
        // schedules the next poll while the chip is still busy.
        readyEvent_ = 0;
        if (state_ == State::Busy && chip_->pollReady()) chipReady();
        updateDmaRequests();
    });
}

void Dfc::attachChip(NandChip* chip) {
    chip_ = chip;
    if (!chip_) return;
    // What the chip reports as an error becomes a guest error of this controller.
    chip_->onError = [this](const std::string& e) { guestError(e); };
    // The chip's busy times run on the machine's clock, which outlives this board.
    if (board()) chip_->attachClock(&board()->clock);
}

// A field added to the state here must also be added to restore() and operator==, which list the
// fields one by one.
Dfc::Snapshot Dfc::snapshot() const {
    Snapshot s;
    s.regs.assign(regs_.begin(), regs_.end());
    s.state = static_cast<int>(state_);
    std::copy(std::begin(words_), std::end(words_), s.words);
    s.wordCount = wordCount_;
    s.last = last_;
    s.fifo = fifo_;
    s.fifoPos = fifoPos_;
    s.program = program_;
    s.programBytes = programBytes_;
    s.programRow = programRow_;
    s.programEcc = programEcc_;
    s.autoStatus = autoStatus_;
    s.pendingEvents = pendingEvents_;
    s.readPending = readPending_;
    s.dataRequest = dataRequest_;
    s.commandRequest = commandRequest_;
    s.busySeq = busySeq_;
    s.counters = counters;
    return s;
}

void Dfc::restore(const Snapshot& s) {
    std::copy(s.regs.begin(), s.regs.end(), regs_.begin());
    state_ = static_cast<State>(s.state);
    std::copy(std::begin(s.words), std::end(s.words), words_);
    wordCount_ = s.wordCount;
    last_ = s.last;
    fifo_ = s.fifo;
    fifoPos_ = s.fifoPos;
    program_ = s.program;
    programBytes_ = s.programBytes;
    programRow_ = s.programRow;
    programEcc_ = s.programEcc;
    autoStatus_ = s.autoStatus;
    pendingEvents_ = s.pendingEvents;
    readPending_ = s.readPending;
    dataRequest_ = s.dataRequest;
    commandRequest_ = s.commandRequest;
    busySeq_ = s.busySeq;
    counters = s.counters;
    // The interrupt line is not stored, as it follows from the restored NDSR and NDCR.
    updateIrq();
}

bool Dfc::Snapshot::operator==(const Snapshot& o) const {
    const auto sameCommand = [](const Command& a, const Command& b) {
        return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2 && a.ndcr == b.ndcr;
    };
    return regs == o.regs && state == o.state && std::equal(std::begin(words), std::end(words), o.words) &&
           wordCount == o.wordCount && sameCommand(last, o.last) && fifo == o.fifo && fifoPos == o.fifoPos &&
           program == o.program && programBytes == o.programBytes && programRow == o.programRow &&
           programEcc == o.programEcc && autoStatus == o.autoStatus && pendingEvents == o.pendingEvents &&
           readPending == o.readPending && dataRequest == o.dataRequest && commandRequest == o.commandRequest &&
           busySeq == o.busySeq && std::memcmp(&counters, &o.counters, sizeof counters) == 0;
}

uint64_t Dfc::commandsTotal() const {
    uint64_t n = 0;
    for (uint64_t c : counters.commands) n += c;
    return n;
}

void Dfc::updateIrq() {
    // The low 12 bits of NDCR are masks, so an event counts while its bit there is 0. With NDSR
    // 0x802 and NDCR 0x800, 0x002 is left and the line is high; with NDCR 0x802 it is low.
    if (board()) board()->setIrqLine(kIrqSource, (regs_[NDSR / 4] & ~regs_[NDCR / 4] & 0xFFF) != 0);
}

// RUN stays set and no completion event is raised. The Stalled state takes no command words, and
// writing RUN again does not leave it; RUN has to be cleared first.
void Dfc::refuse(const std::string& why) {
    ++counters.refused;
    guestError(why);
    state_ = State::Stalled;
}

// RUN drops as the events come up, so each command needs RUN set anew. The FIFO is left as it is,
// but the Idle state makes further data reads come back empty.
void Dfc::finish(uint32_t events) {
    regs_[NDSR / 4] |= events;
    regs_[NDCR / 4] &= ~RUN;
    state_ = State::Idle;
    wordCount_ = 0;
    updateIrq();
}

// Spare bytes that go over the bus with a page: none unless NDCR bit 31 is set, fewer when ECC
// (bit 30) is on. A 2048-byte page thus moves 2048, 2088 or 2112 bytes, a 512-byte page 512, 520
// or 528. It reads the NDCR value kept with the command, so later register writes don't change the
// size.
uint32_t Dfc::transferSpare() const {
    const uint32_t ndcr = last_.ndcr;
    if (!(ndcr & (1u << 31))) return 0;
    const bool page2k = ndcr & (1u << 24);
    if (ndcr & (1u << 30)) return page2k ? 40 : 8;
    return page2k ? 64 : 16;
}

bool Dfc::geometryMatches(const char* what) {
    const NandType& t = chip_->type();
    const uint32_t ndcr = last_.ndcr;
    const uint32_t page = (ndcr & (1u << 24)) ? 2048 : 512;
    const uint32_t ppb = (ndcr & (1u << 14)) ? 64 : 32;
    const unsigned chipBus = (ndcr & (1u << 26)) ? 16 : 8;
    const unsigned dfcBus = (ndcr & (1u << 27)) ? 16 : 8;
    // Both bus widths, the one set for the chip and the controller's own, must equal the chip's.
    // On a mismatch the command is already refused when this returns false, so callers just
    // return.
    if (page == t.pageSize && ppb == t.pagesPerBlock && chipBus == t.busWidth && dfcBus == t.busWidth) return true;
    char b[160];
    std::snprintf(b, sizeof b, "%s with the controller set for %u-byte pages, %u pages per block, %u/%u-bit bus; the chip has %u, %u, %u-bit",
                  what, page, ppb, chipBus, dfcBus, t.pageSize, t.pagesPerBlock, t.busWidth);
    refuse(b);
    return false;
}

// Takes the page number out of the address words. With 2048-byte pages, w1 0x00400000 is column 0,
// row 0x40, and a fifth cycle with 0x01 in w2 makes it row 0x10040. With small pages the column is
// one byte, so row 0x40 is w1 0x00004000. The row may be used only when this returns true.
bool Dfc::decodeRow(uint32_t w1, uint32_t w2, unsigned cycles, uint32_t& row) {
    const NandType& t = chip_->type();
    uint32_t column;
    if (t.pageSize == 2048) {
        column = w1 & 0xFFFF;
        row = w1 >> 16;
        if (cycles == 5) row |= (w2 & 0xFF) << 16;
    } else {
        column = w1 & 0xFF;
        row = (w1 >> 8) & 0xFFFFFF;
        if (cycles == 5) row |= (w2 & 0xFF) << 24;
    }
    if (column != 0) {
        refuse("column " + hex(column) + " inside a page (not modelled)");
        return false;
    }
    if (row >= chip_->pages()) {
        refuse("row " + hex(row) + " beyond the chip (" + std::to_string(chip_->pages()) + " pages)");
        return false;
    }
    return true;
}

void Dfc::execute() {
    const uint32_t w0 = words_[0], w1 = words_[1], w2 = words_[2];
    wordCount_ = 0;
    // NDCR is kept as it stands when the command starts; the geometry check and the spare size
    // work from this copy.
    last_ = Command{w0, w1, w2, regs_[NDCR / 4]};
    // For example, w0 0x000D3000 is type 0 (read) with first byte 0x00, bit 19 announcing a second
    // byte, 0x30, and 5 address cycles.
    const unsigned type = (w0 >> 21) & 7;
    // Counted before the checks, so refused commands are in the total too.
    ++counters.commands[type];
    const uint8_t cmd1 = static_cast<uint8_t>(w0);
    const bool twoBytes = w0 & (1u << 19);
    const uint8_t cmd2 = twoBytes ? static_cast<uint8_t>(w0 >> 8) : 0;
    const unsigned cycles = (w0 >> 16) & 7;
    const uint32_t ndcr = last_.ndcr;
    const bool ecc = ndcr & (1u << 30);
    autoStatus_ = w0 & (1u << 25);

    if (w0 & (1u << 24)) return refuse("command for chip select 1 (no chip there)");
    if (type > T_COMMAND) return refuse("command type " + std::to_string(type));

    // A negative second byte means that the command must come without one; otherwise both bytes
    // must match.
    auto cmdIs = [&](uint8_t first, int second) {
        return cmd1 == first && (second < 0 ? !twoBytes : (twoBytes && cmd2 == second));
    };
    auto badBytes = [&](const char* what) {
        refuse(std::string(what) + " command bytes " + hex(cmd1) + (twoBytes ? "/" + hex(cmd2) : "") + " (w0 " + hex(w0) + ")");
    };

    switch (type) {
        case T_READ:
        case T_PROGRAM: {
            if (!chip_) return refuse("page operation with no chip attached");
            const NandType& t = chip_->type();
            const bool read = type == T_READ;
            // Chips with 2048-byte pages need their confirm byte after 0x00, the others take 0x00
            // alone.
            if (read && !(t.pageSize == 2048 ? cmdIs(0x00, t.readConfirm) : cmdIs(0x00, -1))) return badBytes("read");
            if (!read && !cmdIs(0x80, 0x10)) return badBytes("program");
            if (cycles != t.addrCycles)
                return refuse(std::to_string(cycles) + " address cycles for a chip of " + std::to_string(t.addrCycles));
            if (!geometryMatches(read ? "read" : "program")) return;
            if ((w2 >> 8) & 0xFF) return refuse("multi-page transfer (not modelled)");
            uint32_t row;
            if (!decodeRow(w1, w2, cycles, row)) return;
            if (read) {
                std::vector<uint8_t> page(chip_->pageBytes());
                // The page is read at once, but its bytes are offered only when the chip turns
                // ready.
                const NandChip::ReadResult r = chip_->readPage(row, page.data(), ecc);
                // With ECC on, a page whose check state is not Valid counts as uncorrectable, and
                // so does an injected error. With ECC off neither is reported. The data goes into
                // the FIFO in both cases.
                const bool uncorrectable = ecc && (r.ecc != PageEcc::Valid || r.injectedError);
                counters.uncorrectable += uncorrectable;
                fifo_.assign(page.begin(), page.begin() + t.pageSize + transferSpare());
                fifoPos_ = 0;
                pendingEvents_ = EV_RDDREQ | (uncorrectable ? uint32_t{EV_DBERR} : 0u);
                readPending_ = true;
                waitForChip();
            } else {
                programRow_ = row;
                programEcc_ = ecc;
                programBytes_ = t.pageSize + transferSpare();
                program_.clear();
                // The chip is not touched yet: the row, size and ECC choice wait here until the
                // last data word has come.
                state_ = State::WriteData;
                regs_[NDSR / 4] |= EV_WRDREQ;
                updateIrq();
            }
            return;
        }
        case T_ERASE: {
            if (!chip_) return refuse("erase with no chip attached");
            const NandType& t = chip_->type();
            if (!cmdIs(0x60, 0xD0)) return badBytes("erase");
            if (cycles != 3) return refuse(std::to_string(cycles) + " address cycles for an erase (3 row cycles)");
            if (!geometryMatches("erase")) return;
            const uint32_t row = w1 & 0xFFFFFF;
            if (row >= chip_->pages())
                return refuse("erase row " + hex(row) + " beyond the chip (" + std::to_string(chip_->pages()) + " pages)");
            // With 64 pages per block, row 128 erases block 2 and row 130 is refused.
            if (row % t.pagesPerBlock)
                return refuse("erase row " + hex(row) + " is not the first page of a block");
            const bool ok = chip_->eraseBlock(row / t.pagesPerBlock);
            // A failed erase shows as a bad-block event only if the command asked for the
            // automatic status (bit 25); otherwise it ends with the same events as a good one.
            pendingEvents_ = EV_CS0_CMDD | EV_RDY | (!ok && autoStatus_ ? uint32_t{EV_CS0_BBD} : 0u);
            readPending_ = false;
            waitForChip();
            return;
        }
        case T_READ_ID: {
            if (!cmdIs(0x90, -1)) return badBytes("READ ID");
            if (cycles != 1 || (w1 & 0xFF) != 0) return refuse("READ ID with address " + hex(w1) + ", " + std::to_string(cycles) + " cycles");
            const unsigned n = (ndcr >> 16) & 7;
            fifo_.assign(n, 0xFF);  // with no chip the bus floats high
            if (chip_) chip_->readId(fifo_.data(), n);
            fifoPos_ = 0;
            // With no bytes asked for, there is no data read to end the command, so it ends here.
            if (n == 0) return finish(EV_RDDREQ | EV_CS0_CMDD);
            state_ = State::ReadData;
            regs_[NDSR / 4] |= EV_RDDREQ;
            updateIrq();
            return;
        }
        case T_STATUS: {
            if (!cmdIs(0x70, -1)) return badBytes("read status");
            fifo_.assign(8, 0);
            fifo_[0] = chip_ ? chip_->status() : 0xC0;
            fifoPos_ = 0;
            state_ = State::ReadData;
            regs_[NDSR / 4] |= EV_RDDREQ;
            updateIrq();
            return;
        }
        case T_COMMAND: {
            if (cmdIs(0xFF, -1)) {
                // Without a chip there is nothing to wait for, and waitForChip() needs one.
                if (!chip_) return finish(EV_CS0_CMDD | EV_RDY);
                chip_->reset();
                pendingEvents_ = EV_CS0_CMDD | EV_RDY;
                readPending_ = false;
                waitForChip();
                return;
            }
            // These two complete at once and leave the chip alone.
            if (cmdIs(0x2A, -1) || cmdIs(0x34, -1)) return finish(EV_CS0_CMDD | EV_RDY);
            return badBytes("command-only");
        }
        default: return;
    }
}

void Dfc::waitForChip() {
    state_ = State::Busy;
    // After an abort a new command may already be busy when the old ready event fires. The number
    // tells them apart, so the old event can't complete the new command.
    const uint64_t seq = ++busySeq_;
    if (chip_->ready()) return chipReady();
    // The chip's ready line goes high at its time; the controller sees it then, polled or not.
    const uint64_t at = chip_->readyAt();
    // A ready time of UINT64_MAX gets no event; completion is then left to the polls.
    if (at != UINT64_MAX && board())
        board()->clock.schedule(at, [this, seq] {
            if (state_ == State::Busy && seq == busySeq_ && chip_->ready()) chipReady();
        });
}

// A page read goes on to its data phase with RUN still set; a program, erase or chip reset is done
// at this point.
void Dfc::chipReady() {
    if (readPending_) {
        readPending_ = false;
        state_ = State::ReadData;
        regs_[NDSR / 4] |= pendingEvents_;  // 0x002, and 0x010 in the same update
        updateIrq();
        return;
    }
    finish(pendingEvents_);
}

uint32_t Dfc::read(uint32_t off, unsigned size) {
    const uint32_t v = readRegister(off, size);
    // Comes after the access, which may have emptied the FIFO or finished the command; the request
    // lines must show the state that results.
    updateDmaRequests();
    return v;
}

void Dfc::write(uint32_t off, uint32_t value, unsigned size) {
    writeRegister(off, value, size);
    updateDmaRequests();
}

uint32_t Dfc::readRegister(uint32_t off, unsigned size) {
    if (size != 4) {
        guestError("read" + std::to_string(size * 8) + " at " + hex(off) + " (32-bit registers)");
        return 0;
    }
    switch (off) {
        case NDCR:
        case NDTR0:
        case NDTR1:
        case NDCB3: return regs_[off / 4];
        case NDSR:
            ++counters.statusPolls;
            // The poll samples the chip's ready line; the one that sees it ready completes.
            if (state_ == State::Busy && chip_->pollReady()) chipReady();
            // Read after the poll, so the read that finds the chip ready already returns the new
            // events.
            return regs_[NDSR / 4];
        case NDDB: {
            ++counters.dataReads;
            const size_t phase = dataPhaseBytes(fifo_.size());
            // A read with no data waiting is counted and returns kEmptyFifo; it is no guest error
            // and leaves the state alone.
            if (state_ != State::ReadData || fifoPos_ >= phase) {
                ++counters.emptyReads;
                return kEmptyFifo;
            }
            uint32_t v = 0;
            for (unsigned i = 0; i < 4; ++i) {
                // Past the bytes the pattern passes, a DMA data phase is padded with 0xFF.
                const uint32_t b = fifoPos_ < fifo_.size() ? fifo_[fifoPos_] : (fifoPos_ < phase ? 0xFF : 0);
                ++fifoPos_;
                // The first byte goes lowest: 0x11, 0x22, 0x33, 0x44 read as 0x44332211.
                v |= b << (8 * i);
            }
            // The word that reaches the end of the phase also ends the command, with no further
            // access needed.
            if (fifoPos_ >= phase) finish(EV_CS0_CMDD);
            return v;
        }
        default:
            guestError("read of unimplemented offset " + hex(off));
            return 0;
    }
}

void Dfc::writeRegister(uint32_t off, uint32_t value, unsigned size) {
    if (size != 4) {
        guestError("write" + std::to_string(size * 8) + " at " + hex(off) + " (32-bit registers)");
        return;
    }
    switch (off) {
        case NDCR: {
            regs_[NDCR / 4] = value;
            const bool run = value & RUN;
            // Clearing RUN during a command aborts it: buffered data is dropped and the new number
            // disarms the ready event. Events already in NDSR stay, and what the chip has begun is
            // not undone.
            if (!run && state_ != State::Idle) {
                ++counters.aborts;
                ++busySeq_;
                state_ = State::Idle;
                wordCount_ = 0;
                fifo_.clear();
                program_.clear();
                readPending_ = false;
            } else if (run && (state_ == State::Idle || (state_ == State::Armed && wordCount_ == 0))) {
                // Also taken when already armed with no command word in yet. In the other states a
                // write with RUN set changes just the register, so a running command isn't
                // disturbed.
                state_ = State::Armed;
                wordCount_ = 0;
                regs_[NDSR / 4] |= EV_WRCMDREQ;
            }
            updateIrq();
            return;
        }
        case NDTR0:
        case NDTR1:
        case NDCB3: regs_[off / 4] = value; return;
        case NDSR:
            // Writing ones clears: 0x800 written to 0x802 leaves 0x002.
            regs_[NDSR / 4] &= ~value;
            updateIrq();
            return;
        case NDDB: {
            ++counters.dataWrites;
            if (state_ != State::WriteData) {
                guestError("data write " + hex(value) + " with no program waiting for data");
                return;
            }
            for (unsigned i = 0; i < 4; ++i) program_.push_back(static_cast<uint8_t>(value >> (8 * i)));
            // Nothing reaches the chip until the whole data phase is in, so an abort before that
            // leaves the page unprogrammed.
            if (program_.size() < dataPhaseBytes(programBytes_)) return;
            program_.resize(programBytes_);  // a DMA data phase's padding is dropped
            const bool ok = chip_->programPage(programRow_, program_.data(), programBytes_, programEcc_);
            // As with an erase, a failure is flagged only when the command asked for the automatic
            // status.
            pendingEvents_ = EV_CS0_CMDD | EV_RDY | (!ok && autoStatus_ ? uint32_t{EV_CS0_BBD} : 0u);
            readPending_ = false;
            waitForChip();
            return;
        }
        case NDCB0:
            if (state_ != State::Armed) {
                guestError("command word " + hex(value) + " while the controller takes none");
                return;
            }
            words_[wordCount_++] = value;
            // execute() sets the count back to 0 first, so the index into words_ stays within 0-2.
            if (wordCount_ == 3) execute();
            return;
        case NDCB1:
        case NDCB2:
            guestError("write " + hex(value) + " at " + hex(off) + ": the command buffer takes its words at 0x48");
            return;
        default:
            guestError("write of unimplemented offset " + hex(off) + " value " + hex(value));
            return;
    }
}

}  // namespace sim
