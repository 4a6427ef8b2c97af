// bench-periph: the Ethernet controller's driver and the trace extension on the simulated
// board: register accesses, memory accesses (descriptors, frame bytes, the ring) and virtual
// time per PHY detection, per frame sent (until it has left the wire) and received, and per
// trace buffer drained (a buffer-full exception that becomes a record, and the live read-out).
// Virtual quantities only.
#include <cstdio>
#include <vector>

#include "drivers/mfu.h"
#include "harness/boot.h"
#include "oal/xscdbg.h"
#include "oal_ioctl.h"
#include "periph/mfu_port.h"
#include "platform/kernel.h"
#include "sim/models/mfu.h"
#include "sim/models/trace_unit.h"

namespace {

struct Counts {
    uint64_t registers, memory, ns;
};

// Bus and memory accesses stay apart here, since descriptors and frame bytes cost memory accesses
// while the controller's registers cost bus accesses.
Counts snapshot() {
    sim::Board& b = sim::board();
    return {b.busReads + b.busWrites, b.memReads + b.memWrites, b.clock.now()};
}

void row(const char* what, const Counts& a, const Counts& b, bool ok) {
    std::printf("  %-36s %6llu register accesses %6llu memory accesses %10llu ns%s\n", what,
                static_cast<unsigned long long>(b.registers - a.registers),
                static_cast<unsigned long long>(b.memory - a.memory), static_cast<unsigned long long>(b.ns - a.ns),
                ok ? "" : " FAILED");
}

// Order matters: the context and the rings are set up before MFU_Init starts the port, and the
// frames come after that. A failed step is marked in its row and the later ones still run.
bool ethernet() {
    MFU_CONTEXT* ctx = mfuport::setUp();
    MFU_InitRings(ctx);
    bool ok = true;

    Counts a = snapshot();
    // MFU_Init reports success as 1, whereas the other driver calls here are compared with MFU_OK.
    const bool started = MFU_Init() == 1;
    row("port start (MFU_Init)", a, snapshot(), started);
    ok &= started;

    a = snapshot();
    const bool found = MFU_PhyDetect(ctx) == MFU_OK;
    row("PHY detection", a, snapshot(), found);
    ok &= found;

    sim::Mfu& mfu = *sim::board().find<sim::Mfu>();
    // 60 and 1514 bytes are the shortest and longest untagged Ethernet frames, without the
    // four-byte checksum.
    for (DWORD n : {60u, 1514u}) {
        std::vector<BYTE> f(n, 0x5A);
        a = snapshot();
        // The frame can still be on the wire when MFU_Send returns, so the loop moves virtual time
        // on in 100 ns steps until the model is idle. The printed time may therefore run past the
        // true end by less than one step.
        bool sent = MFU_Send(f.data(), n) == MFU_OK;
        while (mfu.transmitting()) sim::board().clock.advance(100);
        // The test for empty must come first, as back() on an empty container is undefined.
        sent &= !mfu.sent().empty() && mfu.sent().back().size() == n;
        char what[48];
        std::snprintf(what, sizeof what, "frame sent, %u bytes", n);
        row(what, a, snapshot(), sent);
        ok &= sent;
    }
    // MFU_Receive is given no buffer length, so the buffer must have room for the largest frame
    // the driver can deliver.
    std::vector<BYTE> buf(MFU_RX_MAX_FRAME);
    for (DWORD n : {60u, 1514u}) {
        mfu.queueFrame(std::vector<uint8_t>(n, 0xA5));
        // Moves the clock to the frame's arrival before the first snapshot, so the row holds the
        // cost of the receive call and not the wait for the wire. The arrival must not lie before
        // the current time.
        sim::board().clock.advance(mfu.lastArrivalNs() - sim::board().clock.now());
        DWORD got = 0;
        a = snapshot();
        const bool received = MFU_Receive(buf.data(), &got) == MFU_OK && got == n;
        char what[48];
        std::snprintf(what, sizeof what, "frame received, %u bytes", n);
        row(what, a, snapshot(), received);
        ok &= received;
    }
    return ok;
}

bool trace() {
    sim::TraceUnit& unit = *sim::board().find<sim::TraceUnit>();
    BYTE req[12] = {};
    req[8] = 1;
    DWORD returned = 0;
    bool ok = kern::kernelIoControl(IOCTL_XSCDBG_CONTROL, req, sizeof req, nullptr, 0, &returned) != FALSE;
    XSCDBG_TraceEnable();
    // Fills the buffer to one byte short of its 256: 200 direct branches of one byte each, an
    // indirect branch of five (a message and a four-byte address), then 50 more direct ones make
    // 255. The mask keeps each count within the four bits a message has for it.
    for (int i = 0; i < 200; ++i) unit.directBranch(i & 15);
    unit.indirectBranch(0x00012000);
    for (int i = 0; i < 50; ++i) unit.directBranch(i & 15);
    // The last byte fills the buffer and raises the exception; the hook drains the buffer
    // into a record.
    const DWORD before = g_XscDbgDesc.next;
    sim::Cpu& cpu = sim::board().cpu;
    // Read after the filling, so the differences cover only the last branch and the exception it
    // raises.
    uint64_t w0 = cpu.cpWrites, r0 = unit.bufferReads;
    unit.directBranch();
    // The ring's next position moves when a record is stored, so an unchanged value means that the
    // capture did not happen.
    const bool kept = g_XscDbgDesc.next != before;
    std::printf("  %-36s %6llu trace-buffer reads %4llu coprocessor writes %4llu data aborts%s\n",
                "trace buffer captured into the ring", static_cast<unsigned long long>(unit.bufferReads - r0),
                static_cast<unsigned long long>(cpu.cpWrites - w0),
                static_cast<unsigned long long>(kern::state().dataAborts), kept ? "" : " FAILED");
    ok &= kept;

    // 200 bytes stay below the 256 that would raise the exception, so they are still in the buffer
    // when the IOCTL reads it live.
    for (int i = 0; i < 200; ++i) unit.directBranch(i & 15);
    BYTE out[XSCDBG_READ_TRACE_BYTES];
    w0 = cpu.cpWrites;
    r0 = unit.bufferReads;
    const Counts a = snapshot();
    // Success needs the full size as well as a true result, so a short read-out counts as a
    // failure.
    const bool read = kern::kernelIoControl(IOCTL_XSCDBG_READ_TRACE, nullptr, 0, out, sizeof out, &returned) &&
                      returned == XSCDBG_READ_TRACE_BYTES;
    std::printf("  %-36s %6llu trace-buffer reads %4llu coprocessor writes %6llu memory accesses %8llu ns%s\n",
                "trace buffer read out (IOCTL)", static_cast<unsigned long long>(unit.bufferReads - r0),
                static_cast<unsigned long long>(cpu.cpWrites - w0),
                static_cast<unsigned long long>(snapshot().memory - a.memory),
                static_cast<unsigned long long>(snapshot().ns - a.ns), read ? "" : " FAILED");
    return ok && read;
}

}  // namespace

int main() {
    std::printf("bench-periph: Ethernet frames and PHY, trace buffers\n");
    const sim::BootResult r = sim::boot({});
    if (!r.completed) {
        std::printf("boot failed: %s\n", r.reason.c_str());
        return 1;
    }
    // The single & evaluates both sides, so the trace part is measured even when an Ethernet step
    // failed.
    const bool ok = ethernet() & trace();
    return ok ? 0 : 1;
}
