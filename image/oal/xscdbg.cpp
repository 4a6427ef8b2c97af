// Trace extension: the capture of one thread's trace buffers into the record ring, the
// routines around the debug unit and the IOCTLs a debugger on the device uses.
//
// Caller buffers may fault: inputs are read and outputs written through the kernel's guarded
// copy, and a faulting buffer answers ERROR_INVALID_USER_BUFFER. The ring and the descriptor
// are not locked: only the exception path writes the ring.
#include "oal/xscdbg.h"

#include <cstdint>

#include "hal/hal.h"
#include "lib/address.h"
#include "lib/bytes.h"
#include "lib/caller_copy.h"
#include "lib/le.h"
#include "nkservices.h"
#include "oal/cache.h"
#include "oal/coproc.h"
#include "oal/globals.h"
#include "oal/ioctl.h"
#include "oal_ioctl.h"

namespace {

constexpr DWORD kTraceBytes = 256;
constexpr DWORD kRecordBytes = sizeof(XSCDBG_RECORD);
constexpr DWORD kCacheFlushAll = 0x7F;
constexpr DWORD kRegIdControl = 0x10000000;  // ids with bit 28 are 32-bit control registers

BYTE* at(DWORD a) { return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(a)); }

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// --- the saved iWMMXt registers of the watched thread -----------------------------------

struct RegId {
    DWORD id;
    DWORD word;  // index in the private save area's context
};
constinit const RegId kRegIds[XSCDBG_REGISTER_COUNT] = {
    {0x10000200, 1},  {0x10000300, 2},  {0x2100, 3},  {0x2101, 5},  {0x2102, 7},  {0x10000800, 9},
    {0x2103, 10},     {0x2104, 12},     {0x2105, 14}, {0x2106, 16}, {0x2107, 18}, {0x2108, 20},
    {0x2109, 22},     {0x210A, 24},     {0x210B, 26}, {0x210C, 28}, {0x210D, 30}, {0x210E, 32},
    {0x210F, 34},     {0x10000900, 36}, {0x10000A00, 37}, {0x10000B00, 38},
};
static_assert(38 * 4 + 4 == WMMX_CONTEXT_SIZE);

const RegId* findRegId(DWORD id) {
    for (const RegId& r : kRegIds)
        if (r.id == id) return &r;
    return nullptr;
}
bool isControl(const RegId& r) { return (r.id & kRegIdControl) != 0; }

DWORD savedWord(DWORD index) { return LeRead32(OALCoProcSaveArea.context + 4 * index); }
void setSavedWord(DWORD index, DWORD v) { LeWrite32(OALCoProcSaveArea.context + 4 * index, v); }

// --- coprocessor register transfers ------------------------------------------------------
//
// The debugger's instruction word is never executed as it stands (the image writes no code):
// it is decoded, and one of a fixed set of transfers, each a real instruction on the board,
// runs in its place. The set is what a debugger of this core reads and writes: the debug
// unit's CP14 registers (op1 0, op2 0, CRm 0-2), the iWMMXt control registers (MRC/MCR p1,
// wC0-wC3 and wCGR0-wCGR3) and data registers (MRRC/MCRR p0, wR0-wR15), with r0 and r1 as
// the ARM registers. Everything else, CP15 above all (a user-mode caller could otherwise
// rewrite the MMU), is refused.

using ReadFn = DWORD (*)();
using WriteFn = void (*)(DWORD);
using Read64Fn = uint64_t (*)();
using Write64Fn = void (*)(uint64_t);

template <unsigned crn, unsigned crm>
DWORD cp14Get() { return hal::cp14Read<0, crn, crm, 0>(); }
template <unsigned crn, unsigned crm>
void cp14Set(DWORD v) { hal::cp14Write<0, crn, crm, 0>(v); }

constexpr unsigned kCp14CrmCount = 3;
constexpr unsigned kCp14Regs = 16 * kCp14CrmCount;
struct Cp14Table {
    ReadFn get[kCp14Regs];
    WriteFn set[kCp14Regs];
};
template <unsigned I>
constexpr void fillCp14(Cp14Table& t) {
    t.get[I] = &cp14Get<I % 16, I / 16>;
    t.set[I] = &cp14Set<I % 16, I / 16>;
    if constexpr (I > 0) fillCp14<I - 1>(t);
}
constexpr Cp14Table makeCp14() {
    Cp14Table t{};
    fillCp14<kCp14Regs - 1>(t);
    return t;
}
constinit const Cp14Table kCp14 = makeCp14();

constexpr unsigned kWcRegs[8] = {0, 1, 2, 3, 8, 9, 10, 11};  // wCID, wCon, wCSSF, wCASF, wCGR0-3
template <unsigned n>
DWORD wcGet() { return hal::wmmxReadControl<n>(); }
template <unsigned n>
void wcSet(DWORD v) { hal::wmmxWriteControl<n>(v); }
template <unsigned n>
uint64_t wrGet() { return hal::wmmxReadData<n>(); }
template <unsigned n>
void wrSet(uint64_t v) { hal::wmmxWriteData<n>(v); }

struct WmmxTable {
    ReadFn wcGet[8];
    WriteFn wcSet[8];
    Read64Fn wrGet[16];
    Write64Fn wrSet[16];
};
template <unsigned I>
constexpr void fillWmmx(WmmxTable& t) {
    t.wrGet[I] = &wrGet<I>;
    t.wrSet[I] = &wrSet<I>;
    if constexpr (I < 8) {
        t.wcGet[I] = &wcGet<kWcRegs[I]>;
        t.wcSet[I] = &wcSet<kWcRegs[I]>;
    }
    if constexpr (I > 0) fillWmmx<I - 1>(t);
}
constexpr WmmxTable makeWmmx() {
    WmmxTable t{};
    fillWmmx<15>(t);
    return t;
}
constinit const WmmxTable kWmmx = makeWmmx();

enum class Xfer : BYTE { Cp14Read, Cp14Write, WcRead, WcWrite, WrRead, WrWrite };
struct Transfer {
    Xfer kind;
    BYTE index;  // into the table of its kind
    BYTE rd;     // 0 or 1: r0 or r1
    BYTE rn;     // the second register of a 64-bit transfer
};

bool decode(DWORD w, Transfer& t) {
    if ((w >> 28) != 0xE) return false;  // condition "always" only
    const DWORD load = (w >> 20) & 1, rd = (w >> 12) & 15, cp = (w >> 8) & 15, crm = w & 15;
    if ((w & 0x0F000010u) == 0x0E000010u) {  // MCR / MRC
        const DWORD op1 = (w >> 21) & 7, crn = (w >> 16) & 15, op2 = (w >> 5) & 7;
        if (rd > 1 || op1 != 0 || op2 != 0) return false;
        if (cp == 14 && crm < kCp14CrmCount) {
            t = {load ? Xfer::Cp14Read : Xfer::Cp14Write, static_cast<BYTE>(16 * crm + crn), static_cast<BYTE>(rd), 0};
            return true;
        }
        if (cp == 1 && crm == 0) {
            for (BYTE i = 0; i < 8; ++i)
                if (kWcRegs[i] == crn) {
                    t = {load ? Xfer::WcRead : Xfer::WcWrite, i, static_cast<BYTE>(rd), 0};
                    return true;
                }
        }
        return false;
    }
    if ((w & 0x0FE00000u) == 0x0C400000u) {  // MCRR / MRRC
        const DWORD rn = (w >> 16) & 15, opc = (w >> 4) & 15;
        if (cp != 0 || opc != 0 || rd > 1 || rn > 1) return false;
        if (load && rd == rn) return false;  // both halves into one register
        t = {load ? Xfer::WrRead : Xfer::WrWrite, static_cast<BYTE>(crm), static_cast<BYTE>(rd), static_cast<BYTE>(rn)};
        return true;
    }
    return false;
}

// --- the record ring ----------------------------------------------------------------------

XSCDBG_RECORD s_record;

// A record is worth keeping when the captured bytes hold a user-mode branch target: an
// indirect-branch message (upper four bits 9 or 0xD) whose four preceding bytes, most
// significant first, give an address below 0x80000000. The scan runs backward over the
// checkpoints and the trace bytes from byte 0x100 to byte 1 of them; after a kernel target
// it goes on five bytes lower.
bool holdsUserTarget(const XSCDBG_RECORD& r) {
    const BYTE* rec = reinterpret_cast<const BYTE*>(&r);
    const BYTE* cap = rec + 4;  // the 264 captured bytes; cap[i - 4] is rec[i]
    for (int i = 0x100; i >= 1;) {
        const BYTE kind = cap[i] >> 4;
        if (kind != 0x9 && kind != 0xD) {
            --i;
            continue;
        }
        const DWORD target = static_cast<DWORD>(rec[i]) << 24 | rec[i + 1] << 16 | rec[i + 2] << 8 | rec[i + 3];
        if (target < 0x80000000u) return true;
        i -= 5;
    }
    return false;
}

// Where the next record goes; once the ring is full each record replaces the oldest.
DWORD takeSlot(XSCDBG_DESC& d) {
    DWORD slot;
    if (d.next == d.oldest && d.next == d.base) {
        slot = d.base;
        d.next += kRecordBytes;
    } else if (d.oldest < d.next) {
        if (d.next + kRecordBytes == d.oldest + d.size) {
            slot = d.next;
            d.next += kRecordBytes;
        } else if (d.next >= d.oldest + d.size) {
            slot = d.oldest;
            d.oldest += kRecordBytes;
            d.next = d.oldest;
        } else {
            slot = d.next;
            d.next += kRecordBytes;
        }
    } else if (d.next == d.base + d.size) {
        slot = d.base;
        d.oldest = d.next = d.base + kRecordBytes;
    } else {
        slot = d.next;
        d.oldest += kRecordBytes;
        d.next = d.oldest;
    }
    return slot;
}

LPVOID exchangeDataAbort(LPVOID handler) { return g_pNKGlobal->pfnExchangeDataAbort(handler); }
LPVOID hookAddress() { return reinterpret_cast<LPVOID>(&XSCDBG_DataAbortHook); }

void startCapture() {
    XSCDBG_DESC& d = g_XscDbgDesc;
    // Capturing already: the vector holds the hook, and exchanging it again would keep the
    // hook as its own previous handler, an abort loop that stop could not undo.
    if (d.state == XSCDBG_STATE_CAPTURING) return;
    d.prevDataAbort = AddressOf(exchangeDataAbort(hookAddress()));
    OEMCacheRangeFlush(nullptr, 0, kCacheFlushAll);
    d.state = XSCDBG_STATE_CAPTURING;
}

void stopCapture() {
    XSCDBG_DESC& d = g_XscDbgDesc;
    // Not capturing: the hook is not in the vector, and restoring the handler kept at the
    // last start would remove whatever is there now.
    if (d.state != XSCDBG_STATE_CAPTURING) return;
    d.state = XSCDBG_STATE_STOPPED;
    (void)exchangeDataAbort(at(d.prevDataAbort));
    OEMCacheRangeFlush(nullptr, 0, kCacheFlushAll);
}

void clearRing() {
    XSCDBG_DESC& d = g_XscDbgDesc;
    FillBytes(at(d.base), 0, d.size);
    d.oldest = d.next = d.base;
}

// A new watched thread. The private save area must not keep the old thread's context: it
// goes back to that thread's own area and the area is no longer the owner, so the old
// thread's next restore finds its registers where its later saves put them. Its trace, if
// it runs traced now, stops.
void watch(DWORD thread, DWORD tag) {
    if (thread != g_TraceWatchedThread) {
        XSCDBG_StopTrace(0);
        OAL_COPROC_SAVE_AREA& s = OALCoProcSaveArea;
        if (s.owner) {
            CopyBytes(s.owner, s.context, WMMX_CONTEXT_SIZE);
            s.owner = nullptr;
        }
    }
    g_TraceWatchedThread = thread;
    g_TraceWatchedThreadTag = tag;
}

// [address, address + n) lies inside [start, start + bytes), without overflow.
bool within(DWORD address, DWORD n, DWORD start, DWORD bytes) {
    return address >= start && address - start <= bytes && n <= bytes - (address - start);
}

BOOL returnSize(LPDWORD pOutSize, DWORD bytes) {
    return OALIoCtlReturnSize(pOutSize, bytes) ? TRUE : OALIoCtlBadUserBuffer();
}

}  // namespace

extern "C" {

constinit XSCDBG_DESC g_XscDbgDesc = {};
alignas(4) BYTE g_OALTraceBuffer[XSCDBG_RING_BYTES];
DWORD g_TraceWatchedThread = XSCDBG_NO_THREAD;
DWORD g_TraceWatchedThreadTag = XSCDBG_NO_THREAD;

void XSCDBG_TraceEnable() { hal::cp14Write<0, 10, 0, 0>(hal::cp14Read<0, 10, 0, 0>() | XSCDBG_DCSR_GE | XSCDBG_DCSR_TRACE); }
void XSCDBG_TraceDisable() { hal::cp14Write<0, 10, 0, 0>(hal::cp14Read<0, 10, 0, 0>() & ~XSCDBG_DCSR_TRACE); }
void XSCDBG_TraceFillOnce() { hal::cp14Write<0, 10, 0, 0>(hal::cp14Read<0, 10, 0, 0>() | XSCDBG_DCSR_FILL_ONCE); }
DWORD XSCDBG_ReadTraceByte() { return hal::cp14Read<0, 11, 0, 0>(); }

void XSCDBG_ReadTrace(DWORD* d) {
    const DWORD dcsr = hal::cp14Read<0, 10, 0, 0>();
    hal::cp14Write<0, 10, 0, 0>(dcsr & ~XSCDBG_DCSR_TRACE);
    hal::cpWait();
    d[0] = hal::cp14Read<0, 12, 0, 0>();
    d[1] = hal::cp14Read<0, 13, 0, 0>();
    BYTE* bytes = reinterpret_cast<BYTE*>(d + 2);
    for (DWORD i = 0; i < kTraceBytes; ++i) bytes[i] = static_cast<BYTE>(XSCDBG_ReadTraceByte());
    hal::cp14Write<0, 10, 0, 0>(dcsr);
    hal::cpWait();
}

BOOL XSCDBG_CoprocInsnAllowed(DWORD insn) {
    Transfer t;
    return decode(insn, t) ? TRUE : FALSE;
}

BOOL XSCDBG_ExecCoprocInsn(DWORD insn, DWORD* r0, DWORD* r1) {
    Transfer t;
    if (!decode(insn, t)) return FALSE;
    DWORD r[2] = {*r0, *r1};
    switch (t.kind) {
        case Xfer::Cp14Read: r[t.rd] = kCp14.get[t.index](); break;
        case Xfer::Cp14Write: kCp14.set[t.index](r[t.rd]); break;
        case Xfer::WcRead: r[t.rd] = kWmmx.wcGet[t.index](); break;
        case Xfer::WcWrite: kWmmx.wcSet[t.index](r[t.rd]); break;
        case Xfer::WrRead: {
            const uint64_t v = kWmmx.wrGet[t.index]();
            r[t.rd] = static_cast<DWORD>(v);
            r[t.rn] = static_cast<DWORD>(v >> 32);
            break;
        }
        case Xfer::WrWrite: kWmmx.wrSet[t.index](static_cast<uint64_t>(r[t.rn]) << 32 | r[t.rd]); break;
    }
    hal::cpWait();
    *r0 = r[0];
    *r1 = r[1];
    return TRUE;
}

void XSCDBG_CaptureRecord() {
    XSCDBG_RECORD& r = s_record;
    r.reserved = 0;
    XSCDBG_ReadTrace(&r.checkpoint0);
    XSCDBG_DESC& d = g_XscDbgDesc;
    if (holdsUserTarget(r)) {
        CopyBytes(at(takeSlot(d)), &r, kRecordBytes);
    }
    XSCDBG_TraceEnable();
}

void XSCDBG_Init(LPBYTE buffer, DWORD size) {
    XSCDBG_DESC& d = g_XscDbgDesc;
    for (DWORD& w : d.reserved) w = 0;
    d.base = d.oldest = d.next = AddressOf(buffer);
    d.size = size;
    // Learn the kernel's handler: install the hook and at once put the handler back (the
    // hook is not active until a start).
    d.prevDataAbort = AddressOf(exchangeDataAbort(hookAddress()));
    (void)exchangeDataAbort(at(d.prevDataAbort));
    d.state = XSCDBG_STATE_STOPPED;
    XSCDBG_TraceFillOnce();
    for (DWORD i = 0; i < kTraceBytes; ++i) (void)XSCDBG_ReadTraceByte();
    NKDbgPrintfW(u"XSCDBG:Trace initialized: CFG:%08x  Buffer: %08x, %x\r\n", AddressOf(&d), d.base, size);
}

void XSCDBG_StartTrace(DWORD arg) {
    XSCDBG_DESC& d = g_XscDbgDesc;
    if (d.state == XSCDBG_STATE_STOPPED) return;
    d.restartArg = arg;
    XSCDBG_TraceEnable();
}

void XSCDBG_StopTrace(DWORD) { XSCDBG_TraceDisable(); }

BOOL OALIoCtlXscDbg(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD pOutSize) {
    BYTE* inBytes = static_cast<BYTE*>(in);
    switch (code) {
        case IOCTL_XSCDBG_COPROC_READ: {
            if (!in || !out) return fail(ERROR_INVALID_PARAMETER);
            if (outSize < 8 || !pOutSize) return fail(ERROR_INSUFFICIENT_BUFFER);
            DWORD insn, r[2];
            if (!CallerLoadWord(insn, in)) return OALIoCtlBadUserBuffer();
            if (!XSCDBG_CoprocInsnAllowed(insn)) return fail(ERROR_INVALID_PARAMETER);
            if (!CallerCopyIn(r, out, 8)) return OALIoCtlBadUserBuffer();
            XSCDBG_ExecCoprocInsn(insn, &r[0], &r[1]);
            if (!CallerCopyOut(out, r, 8)) return OALIoCtlBadUserBuffer();
            return returnSize(pOutSize, 8);
        }
        case IOCTL_XSCDBG_COPROC_WRITE: {
            if (!in || inSize < 12) return fail(ERROR_INVALID_PARAMETER);
            DWORD w[3];
            if (!CallerCopyIn(w, in, 12)) return OALIoCtlBadUserBuffer();
            if (!XSCDBG_CoprocInsnAllowed(w[0])) return fail(ERROR_INVALID_PARAMETER);
            XSCDBG_ExecCoprocInsn(w[0], &w[1], &w[2]);
            if (!CallerCopyOut(inBytes + 4, &w[1], 8)) return OALIoCtlBadUserBuffer();
            return returnSize(pOutSize, 0);
        }
        case IOCTL_XSCDBG_GET_REGISTER_IDS: {
            if (!out || outSize < 0x400) return fail(ERROR_INVALID_PARAMETER);
            DWORD ids[1 + XSCDBG_REGISTER_COUNT];
            ids[0] = XSCDBG_REGISTER_COUNT;
            for (DWORD i = 0; i < XSCDBG_REGISTER_COUNT; ++i) ids[1 + i] = kRegIds[i].id;
            if (!CallerCopyOut(out, ids, sizeof ids)) return OALIoCtlBadUserBuffer();
            return returnSize(pOutSize, sizeof ids);  // the bytes written, as every other request
        }
        case IOCTL_XSCDBG_GET_REGISTER: {
            if (!in || !out || inSize < 4) return fail(ERROR_INVALID_PARAMETER);
            if (outSize < 8 || !pOutSize) return fail(ERROR_INSUFFICIENT_BUFFER);
            DWORD id;
            if (!CallerLoadWord(id, in)) return OALIoCtlBadUserBuffer();
            const RegId* r = findRegId(id);
            if (!r) return returnSize(pOutSize, 0);  // an unknown id: nothing written
            const DWORD v[2] = {savedWord(r->word), isControl(*r) ? 0 : savedWord(r->word + 1)};
            if (!CallerCopyOut(out, v, 8)) return OALIoCtlBadUserBuffer();
            return returnSize(pOutSize, 8);  // the bytes written, as every other request
        }
        case IOCTL_XSCDBG_SET_REGISTER: {
            if (!in || inSize < 12) return fail(ERROR_INVALID_PARAMETER);
            if (!pOutSize) return fail(ERROR_INSUFFICIENT_BUFFER);
            DWORD w[3];
            if (!CallerCopyIn(w, in, 12)) return OALIoCtlBadUserBuffer();
            if (const RegId* r = findRegId(w[0])) {
                setSavedWord(r->word, w[1]);
                if (!isControl(*r)) setSavedWord(r->word + 1, w[2]);
            }
            return returnSize(pOutSize, 0);
        }
        case IOCTL_XSCDBG_CONTROL: {
            if (!in || inSize < 9 || !pOutSize) return fail(ERROR_INSUFFICIENT_BUFFER);
            BYTE op;
            if (!CallerCopyIn(&op, inBytes + 8, 1)) return OALIoCtlBadUserBuffer();
            if (op == 0) stopCapture();
            else if (op == 1) startCapture();
            else if (op == 2) clearRing();
            return returnSize(pOutSize, 0);
        }
        case IOCTL_XSCDBG_READ_TRACE: {
            if (!pOutSize) return fail(ERROR_INSUFFICIENT_BUFFER);
            if (!out || outSize < XSCDBG_READ_TRACE_BYTES) return fail(ERROR_INSUFFICIENT_BUFFER);
            DWORD t[XSCDBG_READ_TRACE_BYTES / 4];
            XSCDBG_ReadTrace(t);
            if (!CallerCopyOut(out, t, sizeof t)) return OALIoCtlBadUserBuffer();
            return returnSize(pOutSize, XSCDBG_READ_TRACE_BYTES);
        }
        case IOCTL_XSCDBG_WATCH_THREAD: {
            if (!in || inSize < 8) return fail(ERROR_INVALID_PARAMETER);
            if (!pOutSize) return fail(ERROR_INSUFFICIENT_BUFFER);
            DWORD w[2];
            if (!CallerCopyIn(w, in, 8)) return OALIoCtlBadUserBuffer();
            if (w[1] == 0)
                watch(XSCDBG_NO_THREAD, XSCDBG_NO_THREAD);
            else
                watch(w[1], w[0]);
            return returnSize(pOutSize, 0);
        }
        case IOCTL_XSCDBG_READ_MEMORY: {
            if (!in || inSize < 8 || !pOutSize) return fail(ERROR_INSUFFICIENT_BUFFER);
            DWORD w[2];
            if (!CallerCopyIn(w, in, 8)) return OALIoCtlBadUserBuffer();
            const DWORD address = w[0], n = w[1];
            const XSCDBG_DESC& d = g_XscDbgDesc;
            if (!hal::isKernelAddress(at(address))) return fail(ERROR_INVALID_PARAMETER);
            if (!within(address, n, AddressOf(&d), sizeof d) && !within(address, n, d.base, d.size))
                return fail(ERROR_INVALID_PARAMETER);
            if (!out || outSize < n) return fail(ERROR_INSUFFICIENT_BUFFER);
            if (!CallerCopyOut(out, at(address), n)) {
                (void)OALIoCtlReturnSize(pOutSize, 0);
                return fail(ERROR_INVALID_PARAMETER);
            }
            return returnSize(pOutSize, n);
        }
        case IOCTL_XSCDBG_GET_DESCRIPTOR: {
            if (!out || outSize < 4) return fail(ERROR_INSUFFICIENT_BUFFER);
            const DWORD a = AddressOf(&g_XscDbgDesc);
            if (!CallerStoreWord(out, a)) return OALIoCtlBadUserBuffer();
            return returnSize(pOutSize, 4);
        }
        case IOCTL_PERFMEXT_BEGINSESSION: {  // the extension's version, {1, 3}
            if (!out || outSize < 8 || !pOutSize) return fail(ERROR_INSUFFICIENT_BUFFER);
            const DWORD v[2] = {1, 3};
            if (!CallerCopyOut(out, v, 8)) return OALIoCtlBadUserBuffer();
            return returnSize(pOutSize, 8);
        }
        default: return fail(ERROR_NOT_SUPPORTED);
    }
}

}  // extern "C"
