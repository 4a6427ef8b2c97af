// IPM kernel library: clients, minimum operating points, frequency-change blocks and
// low-power readiness. The state is one static record that IPM command 11 copies out as it
// is; every change of it runs with interrupts off (INTERRUPTS_ENABLE (FALSE), the previous
// state restored afterwards), since the idle step and the profiler's interrupt read it.
#include "power/ipm.h"

#include "hal/hal.h"
#include "lib/bytes.h"
#include "nkservices.h"
#include "power/ipm_dfm.h"
#include "power/ipm_prof.h"
#include "soc/soc_log.h"

namespace {

// Arbitrates the requests of power clients and turns them into one operating point, one block on
// frequency changes and the set of low-power states that all clients accept. A client is a slot
// number, and 1 << slot is its bit in clientsBitPosArray, clientMinOP, clientBlockedFCS and the
// shared readiness words. A minimum request goes through IPM_K_UpdateMinOP, which finds the
// highest one, to IPM_K_ChangeOP, which drives voltage and clock unless a block is held. Readiness
// takes another path: IPM_K_NotifyReadyForProcState writes the shared words and
// IPM_K_UpdateMaxProcState compares them with the registered set. IPM_K_Initialize must run first,
// since it sets the mode, the limits and the address of the shared words.
enum : int {
    kLineInitFailed = 118,
    kLineNoSlot = 186,
    kLineBadIdDeRegister = 224,
    kLineAlreadyDeRegistered = 236,
    kLineReleaseBlock = 245,
    kLineReleaseMinOp = 256,
    kLineBadIdSetMinOp = 300,
    kLineBadIdRelMinOp = 318,
    kLineBadIdBlock = 398,
    kLineBadIdRelease = 436,
    kLineBadIdNotify = 478,
    kLineChangeLpm = 505,
    kLineProfilerData = 560,
    kLineUtilize = 655,
};

IPM_KERNEL_STATE& st() { return g_IPMKernelState; }

void error(int line) { PXA_LogErrorAt(IPM_K_SRC, line); }

bool enabled() {
    if (st().dwIPMMode & IPM_MODE_ENABLED) return true;
    NKDbgPrintfW(u"[IPM]: IPM is disabled in EBOOT!\r\n");
    return false;
}

// The subtraction is unsigned: an identifier below IPM_CLIENT_BASE wraps to a huge number, so the
// one comparison rejects values on both sides of the range.
bool validClient(DWORD id) { return id - IPM_CLIENT_BASE < IPM_MAX_CLIENTS; }

bool checkClient(DWORD id, int line) {
    if (validClient(id)) return true;
    error(line);
    NKDbgPrintfW(u"[IPM]: invalid client ID, 0x%x!\r\n", id);
    return false;
}

// Needs an identifier that passed validClient; any other would give a shift count outside the
// slots.
DWORD bitOf(DWORD id) { return 1u << (id - IPM_CLIENT_BASE); }

// The operating points from initMinOP to initMaxOP, never past the table.
DWORD lastOP() { return st().initMaxOP < IPM_OP_COUNT ? st().initMaxOP : IPM_OP_COUNT - 1; }

// Keeps a client in at most one entry: the bit leaves the whole range before it enters the new
// one. An op of IPM_OP_COUNT or more enters none, which is how IPM_K_DeRegister takes a client out
// of the table.
void moveBit(DWORD bit, DWORD op) {
    for (DWORD k = st().initMinOP; k <= lastOP(); ++k) st().clientMinOP[k] &= ~bit;
    if (op < IPM_OP_COUNT) st().clientMinOP[op] |= bit;
}

// pSharedLPM is a plain 32-bit address, so it is cast to a word pointer before i is added and i
// counts words, not bytes. The access is volatile because clients that map the page can change a
// word at any moment, whatever the kernel's interrupt state.
volatile DWORD* sharedWord(DWORD i) { return reinterpret_cast<volatile DWORD*>(st().pSharedLPM) + i; }

// Registers a built-in client; false when no slot was free.
bool registerBuiltIn(LPCWSTR name, DWORD* id) {
    // The identifier is checked along with the status because IPM_K_Initialize passes it on to
    // bitOf.
    return IPM_K_Register(name, id) == IPM_STATUS_SUCCESS && validClient(*id);
}

}  // namespace

extern "C" {

constinit IPM_KERNEL_STATE g_IPMKernelState = {};
constinit IPM_KERNEL_STATE* const g_pIPMKernelState = &g_IPMKernelState;
// Indexed by operating point and filled by IPM_DFM_InitOPTable during initialization;
// IPM_K_ChangeOP takes the voltage and the frequency parameters of a point from here.
constinit IPM_OP_INFO g_IPMOPTable[IPM_OP_COUNT] = {};
// A page of its own: user-mode clients map it through the physical address of command 1,
// so nothing but the shared readiness words may live in it.
alignas(IPM_SHARED_PAGE_BYTES) constinit DWORD g_dwSharedLPM[IPM_SHARED_PAGE_BYTES / 4] = {};

// The chain of comparisons bounds all three: once maxOP lies inside the table, the two below it do
// too.
BOOL IPM_K_ArgsValid(DWORD minOP, DWORD currentOP, DWORD maxOP) {
    return minOP <= currentOP && currentOP <= maxOP && maxOP < IPM_OP_COUNT;
}

// Compares up to IPM_NAME_MAX + 1 characters. A name too long to be stored whole therefore differs
// from its shortened copy at index 63, where the copy has its terminator, and is not taken for it.
BOOL IPM_K_NameEqual(LPCWSTR a, LPCWSTR b) {
    // The terminator of a stored name of 63 characters is compared too, so that name matches.
    for (DWORD i = 0; i <= IPM_NAME_MAX; ++i) {
        if (a[i] != b[i]) return FALSE;
        if (a[i] == 0) return TRUE;
    }
    return FALSE;  // neither ended within the characters compared
}

// Writes up to IPM_NAME_MAX characters and a terminator, so dst needs room for IPM_NAME_MAX + 1. A
// longer name is cut, and what follows the terminator in dst stays as it was.
void IPM_K_NameCopy(WCHAR* dst, LPCWSTR src) {
    DWORD i = 0;
    for (; i < IPM_NAME_MAX && src[i] != 0; ++i) dst[i] = src[i];
    dst[i] = 0;
}

// Sets the bit by compare-and-exchange, since turning interrupts off does not cover other users of
// the shared word. With the word at 0x5 and slot 1 it tries to store 0x7; if the word changed
// after the read, the exchange returns something other than 0x5 and the loop starts again from the
// new value. The limit of 50 attempts keeps a contended word from holding the caller forever;
// FALSE means that the bit was not set by this call.
BOOL IPM_K_LpmSetBit(volatile DWORD* word, DWORD slot) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const DWORD old = *word;
        const DWORD v = old | (1u << slot);
        if (static_cast<DWORD>(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(word),
                                                          static_cast<LONG>(v), static_cast<LONG>(old))) == old)
            return TRUE;
    }
    return FALSE;
}

// The counterpart of IPM_K_LpmSetBit with the same retry rule: 0x7 with slot 1 becomes 0x5, and
// the bits of other clients that change meanwhile are not lost.
BOOL IPM_K_LpmClearBit(volatile DWORD* word, DWORD slot) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const DWORD old = *word;
        const DWORD v = old & ~(1u << slot);
        if (static_cast<DWORD>(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(word),
                                                          static_cast<LONG>(v), static_cast<LONG>(old))) == old)
            return TRUE;
    }
    return FALSE;
}

// Fills the state before the first registration, because IPM_K_Register looks at dwIPMMode,
// initMinOP, the slot bits and the shared words. The built-in clients come last and are adjusted
// after they are registered, since registration gives each the lowest minimum, no block and full
// readiness.
void IPM_K_Initialize(const IPM_K_INIT_ARGS* args) {
    IPM_KERNEL_STATE& s = st();
    NKDbgPrintfW(u"[IPM]: IPM_K_Initialize\r\n");
    IPM_DFM_PmuInit();

    for (DWORD i = 0; i < IPM_SHARED_AREA_WORDS; ++i) g_dwSharedLPM[i] = 0;
    DWORD start = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&g_dwSharedLPM[0]));
    // The three words must not cross a page: they start at the next page boundary if so.
    if ((start & 0xFFF) + IPM_LPM_COUNT * 4 > 0x1000) start = (start + 0xFFF) & ~0xFFFu;
    // Their uncached alias: the same DRAM at bit 29 set. Only an address in the cached view
    // of DRAM has one; any other is used as it is.
    s.pSharedLPM = hal::liesInDram(start) && start < 0xA0000000 ? start | 0x20000000 : start;
    NKDbgPrintfW(u"[IPM]: IPM shared memory addr is 0x%x, g_dwSharedLPM is 0x%x\r\n", s.pSharedLPM, g_dwSharedLPM);

    // Without a registered profiler its identifier has no bit; the code that needs the profiler's
    // bit tests the identifier with validClient first and uses 0 otherwise.
    s.idleProfilerClientID = IPM_CLIENT_NONE;
    s.blockingFCSClientID = IPM_CLIENT_NONE;
    s.bootInitClientID = IPM_CLIENT_NONE;
    for (auto& name : s.clientName)
        for (WCHAR& c : name) c = 0;
    s.clientsBitPosArray = 0;

    s.dwIPMMode = args->mode;
    s.dwCurrentOP = args->currentOP;
    s.initMaxOP = args->maxOP;
    s.initMinOP = args->minOP;
    // A block holds the system at the highest permitted point unless a client other than the
    // profiler asks for more; see IPM_K_FCSBlock.
    s.blockedFCSOP = s.initMaxOP;
    s.clientBlockedFCS = 0;
    // Both totals start at the boot point without a scan of clientMinOP. The entry made for the
    // BootInitialize client below makes the table agree with them.
    s.totalMinOP = s.dwCurrentOP;
    s.totalMinOP_NoProfilerMinOp = s.dwCurrentOP;
    s.maxProcState = 0;

    IPM_DFM_InitOPTable(g_IPMOPTable);

    // The mode and limits are already stored, so IPM_K_GetEBOOTCfg can still report them. No
    // client exists in this case, and enabled() turns later registrations away.
    if (!(s.dwIPMMode & IPM_MODE_ENABLED)) {
        NKDbgPrintfW(u"[IPM]: IPM_K_Initialize: IPM is disabled in EBOOT!\r\n");
        return;
    }

    // All slots are free here, so the three built-in clients take slots 0, 1 and 2 in the order of
    // these calls.
    bool ok = registerBuiltIn(u"BlockingFCS", &s.blockingFCSClientID);
    if (ok) {
        // One registered client that is not ready rules out a low-power state for the whole
        // system, so withdrawing this client's readiness is enough to keep all three states off.
        if (args->noLPM) IPM_K_NotifyReadyForProcState(s.blockingFCSClientID, 0);
        // Without the DVFM mode bit this client holds a block from the start, and IPM_K_ChangeOP
        // does nothing while clientBlockedFCS is nonzero. The bit has to be set after the
        // registration, which clears the new client's block bit.
        if (!(s.dwIPMMode & IPM_MODE_DVFM)) s.clientBlockedFCS |= bitOf(s.blockingFCSClientID);
        ok = registerBuiltIn(u"IdleProfiler", &s.idleProfilerClientID) &&
             registerBuiltIn(u"BootInitialize", &s.bootInitClientID);
    }
    if (!ok) {
        error(kLineInitFailed);
        NKDbgPrintfW(u"[IPM]: failed in IPM kernel initialization!!!\r\n");
        return;
    }
    // Until the BootInitialize client reports ready or is de-registered, no low-power state is
    // granted and the minimum stays at the boot point or above. Both lines must follow its
    // registration, which would otherwise overwrite them with full readiness and the lowest
    // minimum.
    IPM_K_NotifyReadyForProcState(s.bootInitClientID, 0);
    moveBit(bitOf(s.bootInitClientID), s.dwCurrentOP);

    NKDbgPrintfW(u"[IPM]: IPM Kernel Init State******************************\r\n");
    IPM_K_DumpInitState();
    IPM_K_DumpClientState();
    IPM_K_DumpLPMState();
    IPM_K_DumpBlockState();
    IPM_K_DumpDVFMState();
    NKDbgPrintfW(u"[IPM]: IPM Kernel Init State******************************\r\n\r\n");

    OALProfAccount(s.dwCurrentOP, 0);
}

// Finds or creates the client of that name. A name already present returns its existing identifier
// with success and changes nothing; registrations are not counted, so one IPM_K_DeRegister ends
// the client for everyone who shares the name. The name must not be empty, because an empty stored
// name marks a free slot. When IPM is disabled, *pId is left alone.
DWORD IPM_K_Register(LPCWSTR name, DWORD* pId) {
    IPM_KERNEL_STATE& s = st();
    if (!enabled()) return IPM_STATUS_DISABLED;
    NKDbgPrintfW(u"[IPM]: IPM_K_Register client name is %s\r\n\r\n", name);
    *pId = IPM_CLIENT_NONE;
    // Search and allocation share one stretch with interrupts off, so two callers cannot both miss
    // the same name or take the same slot.
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    DWORD result = IPM_STATUS_SUCCESS;
    bool found = false;
    for (DWORD slot = 0; slot < IPM_MAX_CLIENTS && !found; ++slot) {
        if (s.clientName[slot][0] != 0 && IPM_K_NameEqual(s.clientName[slot], name)) {
            NKDbgPrintfW(u"[IPM]: the client %s has already registered!\r\n", s.clientName[slot]);
            *pId = IPM_CLIENT_BASE + slot;
            found = true;
        }
    }
    if (!found) {
        // Takes the lowest clear bit: with clientsBitPosArray at 0x5, slot 0 is taken and slot 1
        // is chosen.
        DWORD slot = 0;
        while (slot < IPM_MAX_CLIENTS && (s.clientsBitPosArray & (1u << slot))) ++slot;
        if (slot == IPM_MAX_CLIENTS) {
            error(kLineNoSlot);
            NKDbgPrintfW(u"[IPM]: can not find an available bit position for the client!\r\n");
            result = IPM_STATUS_BAD_CLIENT;
        } else {
            IPM_K_NameCopy(s.clientName[slot], name);
            *pId = IPM_CLIENT_BASE + slot;
            const DWORD bit = 1u << slot;
            // A new client starts at the lowest point. That cannot raise the highest request, so
            // neither the totals nor the frequency need an update here.
            moveBit(bit, s.initMinOP);
            s.clientBlockedFCS &= ~bit;
            s.clientsBitPosArray |= bit;
            // 7 sets one bit for each of the three low-power states: a client counts as ready
            // until it says otherwise, so registering alone does not keep the system awake. States
            // that the mode rules out are removed inside the call.
            result = IPM_K_NotifyReadyForProcState(*pId, 7);
        }
    }
    INTERRUPTS_ENABLE(was);
    IPM_K_DumpClientState();
    return result;
}

// Gives back what the client holds before its slot: first the block, then the minimum, then the
// name and bits. The block goes first because a lower minimum cannot reach the hardware while
// frequency changes are blocked. If a step fails, the client stays registered and *pId keeps its
// value. The nested calls restore the interrupt state they found, so interrupts stay off
// throughout.
DWORD IPM_K_DeRegister(DWORD* pId) {
    IPM_KERNEL_STATE& s = st();
    if (!enabled()) return IPM_STATUS_DISABLED;
    const DWORD id = *pId;
    if (!checkClient(id, kLineBadIdDeRegister)) return IPM_STATUS_BAD_CLIENT;
    NKDbgPrintfW(u"[IPM]: IPM_K_DeRegister, clientID: 0x%x\r\n", id);
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    const DWORD slot = id - IPM_CLIENT_BASE;
    const DWORD bit = 1u << slot;
    DWORD result = IPM_STATUS_SUCCESS;
    if (s.clientName[slot][0] == 0) {
        error(kLineAlreadyDeRegistered);
        NKDbgPrintfW(u"[IPM]: the client has already been de-registered!\r\n");
        result = IPM_STATUS_BAD_CLIENT;
    }
    if (result == IPM_STATUS_SUCCESS && (s.clientBlockedFCS & bit)) {
        result = IPM_K_FCSRelease(id, 0);
        if (result != IPM_STATUS_SUCCESS) {
            error(kLineReleaseBlock);
            NKDbgPrintfW(u"[IPM]: failed to release block_FC during de-register!\r\n");
        }
    }
    if (result == IPM_STATUS_SUCCESS) {
        bool aboveMin = false;
        // Starts above initMinOP: a request at the lowest point does not hold the system up, so
        // there is nothing to release.
        for (DWORD k = s.initMinOP + 1; k <= lastOP(); ++k) aboveMin = aboveMin || (s.clientMinOP[k] & bit);
        if (aboveMin) {
            result = IPM_K_RelMinOP(id);
            if (result != IPM_STATUS_SUCCESS) {
                error(kLineReleaseMinOp);
                NKDbgPrintfW(u"[IPM]: failed to release min_OP during de-register!\r\n");
            }
        }
    }
    if (result == IPM_STATUS_SUCCESS) {
        // Releasing the minimum parks the bit at initMinOP, so it still has to be taken out of the
        // table before the slot can be reused.
        moveBit(bit, IPM_OP_COUNT);  // out of every entry
        s.clientsBitPosArray &= ~bit;
        for (WCHAR& c : s.clientName[slot]) c = 0;
        *pId = IPM_CLIENT_NONE;
    }
    INTERRUPTS_ENABLE(was);
    // A word that still has the bit after it left clientsBitPosArray differs from the registered
    // set, so IPM_K_UpdateMaxProcState does not grant that state until the bit is cleared.
    if (result == IPM_STATUS_SUCCESS)
        for (DWORD i = 0; i < IPM_LPM_COUNT; ++i) IPM_K_LpmClearBit(sharedWord(i), slot);
    IPM_K_DumpClientState();
    return result;
}

DWORD IPM_K_SetMinOP(DWORD client, DWORD op) {
    if (!enabled()) return IPM_STATUS_DISABLED;
    if (!checkClient(client, kLineBadIdSetMinOp)) return IPM_STATUS_BAD_CLIENT;
    NKDbgPrintfW(u"[IPM]: IPM_K_SetMinOP: clientID: 0x%x, OP: %d\r\n", client, op);
    return IPM_K_UpdateMinOP(client, op, 1);
}

// Releasing means asking for the lowest point, not leaving the table: the client stays registered
// and keeps its bit at initMinOP.
DWORD IPM_K_RelMinOP(DWORD client) {
    if (!enabled()) return IPM_STATUS_DISABLED;
    if (!checkClient(client, kLineBadIdRelMinOp)) return IPM_STATUS_BAD_CLIENT;
    NKDbgPrintfW(u"[IPM]: IPM_K_RelMinOP: clientID: 0x%x\r\n", client);
    return IPM_K_UpdateMinOP(client, st().initMinOP, 0);
}

// Records one client's request, updates both totals and applies the result. Requests outside
// initMinOP to lastOP() are clamped, not refused. The second total leaves out the idle profiler,
// so that IPM_K_FCSBlock can tell real demands from the profiler's own guess.
DWORD IPM_K_UpdateMinOP(DWORD client, DWORD op, DWORD set) {
    IPM_KERNEL_STATE& s = st();
    if (!set) op = s.initMinOP;
    if (op < s.initMinOP) op = s.initMinOP;
    if (op > lastOP()) op = lastOP();
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    bool recount = !set;
    if (set) {
        // No request lies above totalMinOP, so one that reaches it is the new maximum without a
        // scan. A lower one may come from the very client that held the maximum, and then the
        // table must be counted again.
        if (op >= s.totalMinOP) {
            s.totalMinOP = op;
            if (client != s.idleProfilerClientID) s.totalMinOP_NoProfilerMinOp = op;
        } else {
            recount = true;
        }
    }
    moveBit(bitOf(client), op);
    // Runs after moveBit, so the scan sees the new request and no longer the old one.
    if (recount) {
        const DWORD profilerBit = validClient(s.idleProfilerClientID) ? bitOf(s.idleProfilerClientID) : 0;
        s.totalMinOP = s.initMinOP;
        s.totalMinOP_NoProfilerMinOp = s.initMinOP;
        bool haveTotal = false, haveOthers = false;
        // Scans from the highest point down; the first entry with a bit decides. The test comes
        // before the decrement, so the loop also ends correctly when initMinOP is 0. If the
        // profiler's bit is 0x2 and the entries for points 0 to 2 are 0x1, 0 and 0x2, totalMinOP
        // becomes 2 and totalMinOP_NoProfilerMinOp becomes 0.
        for (DWORD k = lastOP() + 1; k-- > s.initMinOP;) {
            if (!haveTotal && s.clientMinOP[k]) s.totalMinOP = k, haveTotal = true;
            if (!haveOthers && (s.clientMinOP[k] & ~profilerBit)) s.totalMinOP_NoProfilerMinOp = k, haveOthers = true;
        }
    }
    // Called even if the total did not change, because the current point may differ from it, for
    // example after a block. While a block is held this call has no effect, but the totals keep
    // the request for the release.
    const DWORD result = IPM_K_ChangeOP(s.totalMinOP);
    INTERRUPTS_ENABLE(was);
    IPM_K_DumpDVFMState();
    return result;
}

// Moves the hardware to a point if it is new, within the limits and not blocked. The status is
// success in the other cases too, so a caller that must know the outcome has to look at
// dwCurrentOP. The totals are not touched: a point set directly lasts until the next minimum
// request brings the system back to totalMinOP.
DWORD IPM_K_ChangeOP(DWORD op) {
    IPM_KERNEL_STATE& s = st();
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    const DWORD cur = s.dwCurrentOP;
    if (op != cur && op >= s.initMinOP && op <= s.initMaxOP && op < IPM_OP_COUNT && cur < IPM_OP_COUNT &&
        s.clientBlockedFCS == 0) {
        NKDbgPrintfW(u"[IPM]: change OP from %d to %d.\r\n", cur, op);
        const DWORD newMv = g_IPMOPTable[op].vccMainMv;
        const DWORD curMv = g_IPMOPTable[cur].vccMainMv;
        // Voltage up before the frequency goes up, down only after it went down.
        if (newMv > curMv) IPM_SetVccMain(newMv);
        IPM_DFM_ChangeFreq(&g_IPMOPTable[op]);
        if (newMv < curMv) IPM_SetVccMain(newMv);
        IPM_ResetIdleProfiler();
        OALProfAccount(cur, 0);
        s.dwCurrentOP = op;
    }
    INTERRUPTS_ENABLE(was);
    return IPM_STATUS_SUCCESS;
}

// Holds the frequency for a client, or with profilerOnly just stops the idle profiler and leaves
// the block bits alone. A client has one bit, so repeated blocks are not counted and a single
// release ends them.
DWORD IPM_K_FCSBlock(DWORD client, DWORD profilerOnly) {
    IPM_KERNEL_STATE& s = st();
    if (!enabled()) return IPM_STATUS_DISABLED;
    if (!checkClient(client, kLineBadIdBlock)) return IPM_STATUS_BAD_CLIENT;
    NKDbgPrintfW(u"[IPM]: IPM_K_FCSBlock, clientID: 0x%x\r\n", client);
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    DWORD result = IPM_STATUS_SUCCESS;
    if (profilerOnly) {
        IPM_StopIdleProfiler();
    } else {
        // The first block first moves the system to the point it is held at.
        if (s.clientBlockedFCS == 0) {
            // The move must come before the client's bit is set, since IPM_K_ChangeOP refuses any
            // change once a bit is there. With blockedFCSOP at 2 and the other clients at 1, the
            // system is held at 2. The request is made in the name of the BlockingFCS client, so
            // the caller's own minimum is not changed.
            const DWORD op = s.blockedFCSOP > s.totalMinOP_NoProfilerMinOp ? s.blockedFCSOP : s.totalMinOP_NoProfilerMinOp;
            result = IPM_K_SetMinOP(s.blockingFCSClientID, op);
        }
        s.clientBlockedFCS |= bitOf(client);
    }
    INTERRUPTS_ENABLE(was);
    IPM_K_DumpBlockState();
    return result;
}

// The counterpart of IPM_K_FCSBlock; with profilerOnly it just starts the idle profiler again.
DWORD IPM_K_FCSRelease(DWORD client, DWORD profilerOnly) {
    IPM_KERNEL_STATE& s = st();
    if (!enabled()) return IPM_STATUS_DISABLED;
    if (!checkClient(client, kLineBadIdRelease)) return IPM_STATUS_BAD_CLIENT;
    NKDbgPrintfW(u"[IPM]: IPM_K_FCSRelease, clientID: 0x%x\r\n", client);
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    DWORD result = IPM_STATUS_SUCCESS;
    if (profilerOnly) {
        IPM_StartIdleProfiler();
    } else {
        // The bit is cleared first so that IPM_K_RelMinOP can change the frequency. From 0x5,
        // releasing bit 0x4 leaves 0x1 and the block stands; releasing 0x1 then gives 0 and drops
        // the minimum held for blocking. The recount in that call also applies requests made
        // during the block. A release with no block held changes nothing.
        const DWORD before = s.clientBlockedFCS;
        s.clientBlockedFCS &= ~bitOf(client);
        if (before != 0 && s.clientBlockedFCS == 0) result = IPM_K_RelMinOP(s.blockingFCSClientID);
    }
    INTERRUPTS_ENABLE(was);
    IPM_K_DumpBlockState();
    return result;
}

// Bit i of mask says whether the client accepts low-power state i, and becomes the client's bit in
// shared word i. The mask replaces the client's earlier answer: a bit left out withdraws
// readiness.
DWORD IPM_K_NotifyReadyForProcState(DWORD client, DWORD mask) {
    IPM_KERNEL_STATE& s = st();
    if (!enabled()) return IPM_STATUS_DISABLED;
    if (!checkClient(client, kLineBadIdNotify)) return IPM_STATUS_BAD_CLIENT;
    NKDbgPrintfW(u"[IPM]: IPM_K_NotifyReadyForProcState, clientID: 0x%x, LPM: 0x%x\r\n", client, mask);
    // A state that the mode forbids is removed from the mask and not reported as an error. With
    // only IPM_MODE_LPM0 set, a mask of 7 becomes 1, so the client's bit is set in word 0 and
    // cleared in words 1 and 2, which keeps those two states from being granted.
    if (!(s.dwIPMMode & IPM_MODE_LPM2)) {
        NKDbgPrintfW(u"[IPM]: disabled app-sytem-sleep mode.\r\n");
        mask &= ~4u;
    }
    if (!(s.dwIPMMode & IPM_MODE_LPM1)) {
        NKDbgPrintfW(u"[IPM]: disabled app-subsystem-sleep mode.\r\n");
        mask &= ~2u;
    }
    if (!(s.dwIPMMode & IPM_MODE_LPM0)) {
        NKDbgPrintfW(u"[IPM]: disabled app-subsystem-idle mode.\r\n");
        mask &= ~1u;
    }
    const DWORD slot = client - IPM_CLIENT_BASE;
    for (DWORD i = 0; i < IPM_LPM_COUNT; ++i) {
        const BOOL ok = (mask & (1u << i)) ? IPM_K_LpmSetBit(sharedWord(i), slot) : IPM_K_LpmClearBit(sharedWord(i), slot);
        if (!ok) {
            error(kLineChangeLpm);
            NKDbgPrintfW(u"[IPM]: IPM_K_NotifyReadyForProcState: failed to change LPM!\r\n");
        }
    }
    IPM_K_DumpLPMState();
    return IPM_STATUS_SUCCESS;
}

// Grants a state when its word equals the set of registered clients exactly; a missing bit and a
// stray one both prevent it. With clients 0x7 and words 0x7, 0x7 and 0x3, maxProcState becomes
// 0x3.
DWORD IPM_K_UpdateMaxProcState() {
    IPM_KERNEL_STATE& s = st();
    s.maxProcState = 0;
    // With no clients, words of 0 would equal the empty set and all states would be granted, so
    // this case ends with none.
    if (s.clientsBitPosArray == 0) return IPM_STATUS_SUCCESS;
    for (DWORD i = 0; i < IPM_LPM_COUNT; ++i)
        if (*sharedWord(i) == s.clientsBitPosArray) s.maxProcState |= 1u << i;
    return IPM_STATUS_SUCCESS;
}

// Turns the verdict of the last profiler window, data[1], into a step of one point, made as a
// minimum request of the IdleProfiler client so that the requests of other clients still count.
DWORD IPM_K_IdleProfilerHandler() {
    IPM_KERNEL_STATE& s = st();
    if (!enabled()) return IPM_STATUS_DISABLED;
    DWORD data[3];
    if (!IPM_GetProfilerData(data)) {
        error(kLineProfilerData);
        NKDbgPrintfW(u"[IPM]: IPM_GetProfilerData() failed!\r\n");
        return IPM_STATUS_PROFILER_DATA;
    }
    const BOOL was = INTERRUPTS_ENABLE(FALSE);
    DWORD result = IPM_STATUS_SUCCESS;
    if (data[1] == IPROF_WINDOW_RAISE) {
        NKDbgPrintfW(u"[IPM]: IPM_K_IdleProfilerHandler, raise freq!\r\n");
        // Steps up from the point in use, not from the profiler's own request, which may lie well
        // below it while another client holds the system up.
        if (s.dwCurrentOP < s.initMaxOP) {
            NKDbgPrintfW(u"[IPM]: IPM_K_IdleProfilerHandler, current OP: %d!\r\n", s.dwCurrentOP);
            result = IPM_K_SetMinOP(s.idleProfilerClientID, s.dwCurrentOP + 1);
        }
    } else if (data[1] == IPROF_WINDOW_LOWER) {
        NKDbgPrintfW(u"[IPM]: IPM_K_IdleProfilerHandler, lower freq!\r\n");
        if (s.dwCurrentOP > s.initMinOP) {
            NKDbgPrintfW(u"[IPM]: IPM_K_IdleProfilerHandler, current OP: %d!\r\n", s.dwCurrentOP);
            // Lowers the profiler's own request, not the current point. If its bit is in entry 2,
            // it asks for 1 next; the system then goes to 1 or stays higher if another client
            // needs it. At initMinOP there is nothing left to give up.
            const DWORD bit = validClient(s.idleProfilerClientID) ? bitOf(s.idleProfilerClientID) : 0;
            DWORD k = s.initMinOP;
            while (k <= lastOP() && !(s.clientMinOP[k] & bit)) ++k;
            if (k > lastOP()) k = s.initMinOP;  // the profiler holds no request
            NKDbgPrintfW(u"[IPM]: IPM_K_IdleProfilerHandler, OP-to-release: %d!\r\n", k);
            if (k > s.initMinOP) result = IPM_K_SetMinOP(s.idleProfilerClientID, k - 1);
        }
    }
    INTERRUPTS_ENABLE(was);
    IPM_K_DumpDVFMState();
    return result;
}

// Answers without the enabled() test, so a caller can also learn from it that IPM is off.
DWORD IPM_K_GetEBOOTCfg(DWORD* out) {
    NKDbgPrintfW(u"[IPM]: IPM_K_GetEBOOTCfg 0x%x\r\n", st().dwIPMMode);
    *out = st().dwIPMMode;
    return IPM_STATUS_SUCCESS;
}

// Translates the address the kernel itself uses, so that clients which map the result reach the
// same words that IPM_K_UpdateMaxProcState compares.
DWORD IPM_K_GetMemPhyAddr(DWORD* out) {
    const DWORD pa = OALVAtoPA(reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(st().pSharedLPM)));
    NKDbgPrintfW(u"[IPM]: IPM_K_GetMemPhyAddr 0x%x\r\n", pa);
    *out = pa;
    return IPM_STATUS_SUCCESS;
}

// out must hold a whole IPM_KERNEL_STATE. The readiness bits are kept in the shared words, so
// clientLPM in the copy is filled from them after the record has been copied.
DWORD IPM_K_DbgGetKernelState(void* out) {
    if (!enabled()) return IPM_STATUS_DISABLED;
    NKDbgPrintfW(u"[IPM]: IPM_K_DbgGetKernelState\r\n");
    CopyBytes(out, &g_IPMKernelState, sizeof(IPM_KERNEL_STATE));
    IPM_KERNEL_STATE* copy = static_cast<IPM_KERNEL_STATE*>(out);
    for (DWORD i = 0; i < IPM_LPM_COUNT; ++i) copy->clientLPM[i] = *sharedWord(i);
    return IPM_STATUS_SUCCESS;
}

// Reports data[0] of the profiler's result, while IPM_K_IdleProfilerHandler acts on data[1]. On
// failure *out is not written, so the caller must check the status first.
DWORD IPM_K_DbgGetCPUUtilize(DWORD* out) {
    NKDbgPrintfW(u"[IPM]: IPM_K_DbgGetCPUUtilize\r\n");
    DWORD data[3];
    if (!IPM_GetProfilerData(data)) {
        error(kLineUtilize);
        NKDbgPrintfW(u"[IPM]: IPM_K_DbgGetCPUUtilize() failed!\r\n");
        return IPM_STATUS_PROFILER_DATA;
    }
    *out = data[0];
    return IPM_STATUS_SUCCESS;
}

void IPM_K_DumpInitState() {
    const IPM_KERNEL_STATE& s = st();
    NKDbgPrintfW(u"[IPM]: IPM Kernel Init Status : \r\n");
    NKDbgPrintfW(u"\t g_pIPMKernelState->initMinOP    : %d\r\n", s.initMinOP);
    NKDbgPrintfW(u"\t g_pIPMKernelState->initMaxOP    : %d\r\n", s.initMaxOP);
    NKDbgPrintfW(u"\t g_pIPMKernelState->blockedFCSOP : %d\r\n", s.blockedFCSOP);
    NKDbgPrintfW(u"\t g_pIPMKernelState->dwIPMMode    : 0x%x\r\n", s.dwIPMMode);
    NKDbgPrintfW(u"\t g_pIPMKernelState->dwCurrentOP  : %d\r\n\r\n", s.dwCurrentOP);
}

void IPM_K_DumpClientState() {
    const IPM_KERNEL_STATE& s = st();
    NKDbgPrintfW(u"[IPM]: IPM Kernel client info: \r\n");
    // The number printed as clientID is the slot; add IPM_CLIENT_BASE to get the identifier that
    // the other calls take.
    for (DWORD slot = 0; slot < IPM_MAX_CLIENTS; ++slot)
        if (s.clientName[slot][0] != 0)
            NKDbgPrintfW(u"\t clientID     : 0x%x, \t clientName    : %s\r\n", slot, s.clientName[slot]);
    for (DWORD i = 0; i < IPM_LPM_COUNT; ++i)
        NKDbgPrintfW(u"\t g_pIPMKernelState->clientLPM[LPM %d]  : 0x%x\r\n", i, *sharedWord(i));
    for (DWORD k = 0; k < IPM_OP_COUNT; ++k)
        NKDbgPrintfW(u"\t g_pIPMKernelState->clientMinOP[OP %d] : 0x%x\r\n", k, s.clientMinOP[k]);
    NKDbgPrintfW(u"\t g_pIPMKernelState->clientBlockedFCS   : 0x%x\r\n", s.clientBlockedFCS);
    NKDbgPrintfW(u"\t g_pIPMKernelState->clientsBitPosArray : 0x%x\r\n\r\n", s.clientsBitPosArray);
}

// The words are read live, whereas maxProcState dates from the last IPM_K_UpdateMaxProcState, so
// the two can disagree in the output.
void IPM_K_DumpLPMState() {
    NKDbgPrintfW(u"[IPM]: IPM Kernel LPM Status : \r\n");
    for (DWORD i = 0; i < IPM_LPM_COUNT; ++i)
        NKDbgPrintfW(u"\t g_pIPMKernelState->clientLPM[LPM %d] : 0x%x\r\n", i, *sharedWord(i));
    NKDbgPrintfW(u"\t g_pIPMKernelState->maxProcState     : 0x%x\r\n\r\n", st().maxProcState);
}

void IPM_K_DumpBlockState() {
    NKDbgPrintfW(u"[IPM]: IPM Kernel Block Status : \r\n");
    NKDbgPrintfW(u"\t g_pIPMKernelState->clientBlockedFCS : 0x%x\r\n\r\n", st().clientBlockedFCS);
}

// Called after the caller has restored the interrupt state, so that printing does not lengthen its
// own stretch with interrupts off; in a nested call they are still off.
void IPM_K_DumpDVFMState() {
    const IPM_KERNEL_STATE& s = st();
    NKDbgPrintfW(u"[IPM]: IPM Kernel DVFM Status : \r\n");
    for (DWORD k = 0; k < IPM_OP_COUNT; ++k)
        NKDbgPrintfW(u"\t g_pIPMKernelState->clientMinOP[OP %d]         : 0x%x\r\n", k, s.clientMinOP[k]);
    NKDbgPrintfW(u"\t g_pIPMKernelState->totalMinOP                 : %d\r\n", s.totalMinOP);
    NKDbgPrintfW(u"\t g_pIPMKernelState->totalMinOP_NoProfilerMinOp : %d\r\n", s.totalMinOP_NoProfilerMinOp);
    NKDbgPrintfW(u"\t g_pIPMKernelState->dwCurrentOP                : %d\r\n\r\n", s.dwCurrentOP);
}

}  // extern "C"
