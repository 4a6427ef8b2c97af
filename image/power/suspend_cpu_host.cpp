// Host twin of suspend_cpu.S: the CPU save, the resume entry, the SRAM power-off routine and
// the jump into SRAM, step by step through the HAL.
//
// The host's register file is the process's own: where the board stores r11, sp and lr in
// the save area, the twin stores the host frame, stack and resume addresses that
// __builtin_setjmp takes, and the resume entry comes back into the sleep call through them
// (__builtin_longjmp), as the board's entry loads sp and lr from the area and returns.
// r1-r10 and r12 belong to the compiler here and stay 0 in the area. A resume into a sleep
// call whose frame is gone (unwound by the end of a run) would crash on the board; the twin
// stops the run instead.
// The SRAM copy is really made by the image (OALCpuSleepFinish); before running it the twin
// checks that the bytes in SRAM are the routine it stands for, so a wrong address, a short
// copy or a stale copy stops the run as it would crash the board.
#include "hal/hal.h"
#include "lib/address.h"
#include "nkservices.h"
#include "oal/cache.h"
#include "power/sram_code.h"
#include "power/suspend.h"

extern "C" void __asan_handle_no_return() __attribute__((weak));

namespace {

constexpr DWORD kModeSys = 0x1F, kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13, kModeAbt = 0x17, kModeUnd = 0x1B;
constexpr DWORD kIF = 0xC0;
constexpr DWORD kCountdown = 0x100000;
constexpr DWORD kSectionDescriptor = 0x40E;
constexpr DWORD kControlL2 = 1u << 26;
constexpr DWORD kRegR11 = 11, kRegSp = 13, kRegLr = 14;

// The sleep call's frame is live while it waits for the resume.
constinit DWORD s_contextLive = 0;
struct LiveFrame {
    ~LiveFrame() { s_contextLive = 0; }
};

void toMode(DWORD mode) { hal::writeCpsrControl(mode | kIF); }
void saveMode(OAL_MODE_SAVE& m) {
    m.spsr = hal::readBanked(hal::Banked::Spsr);
    m.sp = hal::readBanked(hal::Banked::Sp);
    m.lr = hal::readBanked(hal::Banked::Lr);
}
void loadMode(const OAL_MODE_SAVE& m) {
    hal::writeBanked(hal::Banked::Spsr, m.spsr);
    hal::writeBanked(hal::Banked::Sp, m.sp);
    hal::writeBanked(hal::Banked::Lr, m.lr);
}

// Reads the area at its physical address, the MMU being off.
DWORD areaWord(DWORD areaPa, DWORD offset) { return hal::read32(areaPa + offset); }

}  // namespace

extern "C" {

void OALCpuSleep(OAL_SUSPEND_SAVE_AREA* area, DWORD) {
    LiveFrame frame;
    void* ctx[5] = {};
    if (__builtin_setjmp(ctx)) return;  // the resume entry came back here
    OAL_SUSPEND_SAVE_AREA& a = *area;
    a.r[0] = AddressOf(area);
    a.r[kRegR11] = AddressOf(ctx[0]);
    a.r[kRegLr] = AddressOf(ctx[1]);
    a.r[kRegSp] = AddressOf(ctx[2]);
    a.cpsr = hal::readCpsr();
    if ((a.cpsr & 0x1F) != kModeSys) a.spsr = hal::readBanked(hal::Banked::Spsr);
    const DWORD modes = a.modeMask;
    if (modes & 0x01) {
        toMode(kModeSys);
        a.sys[0] = hal::readBanked(hal::Banked::Sp);
        a.sys[1] = hal::readBanked(hal::Banked::Lr);
    }
    if (modes & 0x04) {
        toMode(kModeFiq);
        a.fiq[0] = hal::readBanked(hal::Banked::Spsr);
        for (DWORD i = 0; i < 5; ++i) a.fiq[1 + i] = hal::readBanked(static_cast<hal::Banked>(8 + i));
        a.fiq[6] = hal::readBanked(hal::Banked::Sp);
        a.fiq[7] = hal::readBanked(hal::Banked::Lr);
    }
    if (modes & 0x02) toMode(kModeIrq), saveMode(a.irq);
    if (modes & 0x08) toMode(kModeAbt), saveMode(a.abt);
    if (modes & 0x10) toMode(kModeUnd), saveMode(a.und);
    if (modes & 0x20) toMode(kModeSvc), saveMode(a.svc);
    toMode(kModeSvc);
    a.cp15Control = hal::cp15Read<0, 1, 0, 0>();
    a.cp15Aux = hal::cp15Read<0, 1, 0, 1>();
    a.ttb = hal::cp15Read<0, 2, 0, 0>();
    a.domain = hal::cp15Read<0, 3, 0, 0>();
    a.pid = hal::cp15Read<0, 13, 0, 0>();
    a.cpAccess = hal::cp15Read<0, 15, 1, 0>();
    a.wordCount = (OAL_SAVE_HEADER_BYTES + a.extraSize) / 4;
    a.checksum = OALSaveAreaChecksum(&a.wordCount, a.wordCount);
    s_contextLive = 1;
    OALCpuSleepFinish(area);
}

DWORD OALCpuResume() {
    toMode(kModeSvc);
    const DWORD areaPa = hal::read32(4);
    // Only this image's own area, whole, is summed: a record left by something else, or a
    // count that would run the sum off the end of memory, sends the loader to a cold start.
    // departure: the count and the address are checked before the sum
    const DWORD ownPa = hal::executingAddress() + (AddressOf(&g_oalSaveArea) - AddressOf(&OALCpuResume));
    if (areaPa != ownPa) return 1;
    const DWORD count = areaWord(areaPa, 4);
    if (count != OAL_SAVE_WORDS || areaWord(areaPa, 8) != AddressOf(&g_oalSaveArea)) return 1;
    DWORD sum = OAL_SAVE_CHECKSUM_SEED;
    for (DWORD i = 0; i < count; ++i) {
        sum += areaWord(areaPa, 4 + 4 * i);
        sum = (sum << 1) | (sum >> 31);
    }
    if (sum != areaWord(areaPa, 0)) return 1;
    if (!s_contextLive) hal::halt("resume: the sleep call the save area returns to is gone");

    hal::cp15Write<0, 7, 7, 0>(0);
    hal::cp15Write<0, 7, 10, 4>(0);
    hal::cp15Write<0, 8, 7, 0>(0);
    hal::cp15Write<0, 15, 1, 0>(areaWord(areaPa, 0xC0));
    hal::cp15Write<0, 13, 0, 0>(areaWord(areaPa, 0xBC));
    hal::cp15Write<0, 3, 0, 0>(areaWord(areaPa, 0xB8));
    hal::cp15Write<0, 2, 0, 0>(areaWord(areaPa, 0xB4));
    hal::cp15Write<0, 1, 0, 1>(areaWord(areaPa, 0xB0));

    // A temporary identity mapping of this code's section and the table's own.
    const DWORD table = areaWord(areaPa, 0xB4) & ~0xFFu;
    const DWORD codeSection = hal::executingAddress() >> 20, tableSection = table >> 20;
    const DWORD keptCode = hal::read32(table + 4 * codeSection);
    const DWORD keptTable = hal::read32(table + 4 * tableSection);
    hal::write32(table + 4 * codeSection, kSectionDescriptor | (codeSection << 20));
    hal::write32(table + 4 * tableSection, kSectionDescriptor | (tableSection << 20));
    const DWORD areaVa = areaWord(areaPa, 8);
    hal::cp15Write<0, 1, 0, 0>(areaWord(areaPa, 0xAC) & ~kControlL2);  // the MMU comes on
    hal::cpWait();

    // The kept entries back (the host reaches the table through the kernel's view of it; the
    // board's code uses the identity mapping), written out of the cache and out of the TLBs,
    // so that no walk or cached translation still sees the identity entries.
    // departure: clean, drain and TLB invalidate after the entries go back
    const DWORD tableVa = AddressOf(OALPAtoVA(table, FALSE));
    hal::write32(tableVa + 4 * codeSection, keptCode);
    hal::write32(tableVa + 4 * tableSection, keptTable);
    hal::cp15Write<0, 7, 10, 1>(tableVa + 4 * codeSection);
    hal::cp15Write<0, 7, 10, 1>(tableVa + 4 * tableSection);
    hal::cp15Write<0, 7, 10, 4>(0);
    hal::cp15Write<0, 8, 7, 0>(0);

    const OAL_SUSPEND_SAVE_AREA& a = *reinterpret_cast<const OAL_SUSPEND_SAVE_AREA*>(static_cast<uintptr_t>(areaVa));
    const DWORD modes = a.modeMask;
    if (modes & 0x20) toMode(kModeSvc), loadMode(a.svc);
    if (modes & 0x10) toMode(kModeUnd), loadMode(a.und);
    if (modes & 0x08) toMode(kModeAbt), loadMode(a.abt);
    if (modes & 0x02) toMode(kModeIrq), loadMode(a.irq);
    if (modes & 0x04) {
        toMode(kModeFiq);
        hal::writeBanked(hal::Banked::Spsr, a.fiq[0]);
        for (DWORD i = 0; i < 5; ++i) hal::writeBanked(static_cast<hal::Banked>(8 + i), a.fiq[1 + i]);
        hal::writeBanked(hal::Banked::Sp, a.fiq[6]);
        hal::writeBanked(hal::Banked::Lr, a.fiq[7]);
    }
    if (modes & 0x01) {
        toMode(kModeSys);
        hal::writeBanked(hal::Banked::Sp, a.sys[0]);
        hal::writeBanked(hal::Banked::Lr, a.sys[1]);
    }
    hal::writeCpsrControl(a.cpsr);
    if ((a.cpsr & 0x1F) != kModeSys) hal::writeBanked(hal::Banked::Spsr, a.spsr);

    void* ctx[5] = {reinterpret_cast<void*>(static_cast<uintptr_t>(a.r[kRegR11])),
                    reinterpret_cast<void*>(static_cast<uintptr_t>(a.r[kRegLr])),
                    reinterpret_cast<void*>(static_cast<uintptr_t>(a.r[kRegSp])), nullptr, nullptr};
    if (__asan_handle_no_return) __asan_handle_no_return();
    __builtin_longjmp(ctx, 1);
}

void OALSramPowerOff(DWORD dmcuVa) {
    hal::write32(dmcuVa + 0x7E0, 1);
    hal::write32(dmcuVa + 0x120, 0x40);  // DRAM into self-refresh
    hal::spinLoop(kCountdown, 312000000);
    hal::write16(OAL_CPLD_POWER_OFF_VA, 1);
    // Until the power is gone: eight no-operations and a branch back.
    for (;;) hal::spin(30);
}

void OALCallSramPowerOff(DWORD entryVa, DWORD dmcuVa, DWORD) {
    if (!SramHoldsCode(entryVa, CodeOf(&OALSramPowerOff), OAL_SRAM_POWEROFF_BYTES))
        hal::halt("suspend: the SRAM power-off routine is not what was copied");
    OALSramPowerOff(dmcuVa);
    hal::halt("suspend: the SRAM power-off routine returned");
}

}  // extern "C"
