// A booted board for the trace extension's tests: requests go through the kernel's IOCTL
// slot as a debugger's do, threads are switched the way the kernel switches them (the
// coprocessor save hook for the outgoing thread, the restore hook for the incoming one), and
// the traced program "runs" by leaving its messages in the core's trace unit.
#pragma once
#include <cstring>
#include <vector>

#include "hal/hal.h"
#include "ioctl/ioctl_fixture.h"
#include "oal/globals.h"
#include "oal/cache.h"
#include "oal/coproc.h"
#include "oal/xscdbg.h"
#include "oal_ioctl.h"
#include "sim/models/trace_unit.h"

namespace tracetest {

using iotest::io;
using iotest::Result;

inline DWORD addr(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

class Trace : public iotest::Booted {
protected:
    static sim::TraceUnit& unit() { return qtest::model<sim::TraceUnit>(); }
    static bool tracing() { return (unit().dcsr() & XSCDBG_DCSR_TRACE) != 0; }

    static Result control(BYTE op) {
        BYTE req[12] = {};
        req[8] = op;
        return io(IOCTL_XSCDBG_CONTROL, req, sizeof req, nullptr, 0);
    }
    static Result watch(DWORD thread, DWORD tag = 0x5000) {
        const DWORD req[2] = {tag, thread};
        return io(IOCTL_XSCDBG_WATCH_THREAD, req, sizeof req, nullptr, 0);
    }

    // Thread ids and their kernel coprocessor areas.
    alignas(4) BYTE areaA[WMMX_CONTEXT_SIZE] = {};
    alignas(4) BYTE areaB[WMMX_CONTEXT_SIZE] = {};
    static constexpr DWORD kA = 0x10, kB = 0x20;
    // The kernel switches from the running thread (its area `from`) to `to`.
    static void switchThread(BYTE* from, DWORD to, BYTE* toArea) {
        OEMCoProcSave(from);
        kern::setCurrentThread(to);
        OEMCoProcRestore(toArea);
    }

    // One full trace buffer as the traced program leaves it: direct-branch messages, and
    // (when target is given) an indirect branch to it ending `atByte` bytes into the buffer.
    static void runOneBuffer(uint32_t target, unsigned endsAt = 200, bool withTarget = true) {
        unsigned n = 0;
        const unsigned start = endsAt - 5;
        while (n < sim::TraceUnit::kBufferBytes) {
            if (withTarget && n == start) {
                unit().indirectBranch(target, 3);
                n += 5;
            } else {
                unit().directBranch(n & 15);
                ++n;
            }
        }
    }

    // The record ring as a debugger reads it: the descriptor's address, the descriptor, then
    // the records from the oldest on, all through the IOCTLs.
    static XSCDBG_DESC readDescriptor() {
        DWORD at = 0;
        EXPECT_TRUE(io(IOCTL_XSCDBG_GET_DESCRIPTOR, nullptr, 0, &at, 4).ok);
        XSCDBG_DESC d{};
        const DWORD req[2] = {at, sizeof d};
        const Result r = io(IOCTL_XSCDBG_READ_MEMORY, req, sizeof req, &d, sizeof d);
        EXPECT_TRUE(r.ok) << r.error;
        return d;
    }
    static std::vector<XSCDBG_RECORD> readRing() {
        const XSCDBG_DESC d = readDescriptor();
        std::vector<XSCDBG_RECORD> v;
        if (d.oldest == d.base && d.next == d.base) return v;
        const DWORD slots = d.size / sizeof(XSCDBG_RECORD);
        const DWORD count = d.oldest < d.next ? (d.next - d.oldest) / sizeof(XSCDBG_RECORD) : slots;
        DWORD at = d.oldest == d.base + d.size ? d.base : d.oldest;
        for (DWORD i = 0; i < count; ++i) {
            XSCDBG_RECORD r{};
            const DWORD req[2] = {at, sizeof r};
            const Result res = io(IOCTL_XSCDBG_READ_MEMORY, req, sizeof req, &r, sizeof r);
            EXPECT_TRUE(res.ok) << res.error;
            v.push_back(r);
            at += sizeof r;
            if (at == d.base + d.size) at = d.base;
        }
        return v;
    }
};

}  // namespace tracetest
