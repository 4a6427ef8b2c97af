// The kernel start-up library's KernelStart and the kernel's side of start-up, in the order
// the CE 6.00 kernel uses: the first page table from OEMAddressTable (read with the MMU off),
// OEMInitGlobals, the main-memory end, OEMInitDebugSerial, OEMInit, OEMGetExtensionDRAM, the
// kernel's first IOCTLs (post-init, the hive-clean questions), the registry (the stored image
// unless a clean system hive was asked for, then IOCTL_HAL_INITREGISTRY), the real-time
// clock's cold-boot initialisation when configured, then the run the harness asks for. Every
// call into the image goes through its OEMGLOBAL slot.
#include <cstring>
#include <utility>

#include "kernel_internal.h"
#include "nkservices.h"
#include "oal_ioctl.h"
#include "sim/board.h"

extern "C" OEMGLOBAL* OEMInitGlobals(NKGLOBAL* nk);

namespace {
// Where this kernel keeps its first-level translation table (16 KB, the last of the first
// 128 MB of DRAM) and its exception stacks.
constexpr uint32_t kTranslationTablePa = 0x07FFC000, kTranslationTableBytes = 0x4000;
constexpr std::pair<uint32_t, uint32_t> kModeStacks[] = {
    {0x11, 0x8FFFF400}, {0x12, 0x8FFFF800}, {0x17, 0x8FFFFC00}, {0x1B, 0x8FFFFE00}, {0x1F, 0x8FFFF000}};

// The registry asks whether to start with a clean hive of the given kind (1 the system hive,
// 2 the user profiles); a request that fails counts as "keep it".
bool askHiveClean(DWORD kind) {
    DWORD clean = 0, returned = 0;
    return kern::kernelIoControl(IOCTL_HAL_GET_HIVE_CLEAN_FLAG, &kind, sizeof kind, &clean, sizeof clean, &returned) &&
           clean != 0;
}
}  // namespace

using namespace kern;
using namespace kern::detail;

extern "C" void KernelStart(DWORD addressTablePA) {
    auto& b = sim::board();
    g_state.calls.push_back("KernelStart");
    // The start-up library reads the table with the MMU off (physical memory), then builds
    // the page table.
    std::vector<sim::MapRow> rows;
    g_state.addressTable.clear();
    for (DWORD pa = addressTablePA;; pa += 12) {
        if (!b.phys(pa, 12)) misuse("KernelStart: the address table runs out of memory");
        const DWORD va = b.physRead32(pa), rowPa = b.physRead32(pa + 4), mb = b.physRead32(pa + 8);
        if (!va && !rowPa && !mb) break;
        g_state.addressTable.push_back({va, rowPa, mb});
        rows.push_back({va, rowPa, mb << 20});
    }
    b.mapRows(rows);
    // The first-level table the rows are mapped by: one section descriptor per megabyte,
    // cached view and uncached view, in DRAM where the MMU's walk (and a resume path that
    // turns the MMU on again) finds it.
    uint8_t* table = b.phys(kTranslationTablePa, kTranslationTableBytes);
    if (!table) misuse("KernelStart: no DRAM for the translation table");
    std::memset(table, 0, kTranslationTableBytes);
    for (const sim::MapRow& r : rows)
        for (uint32_t off = 0; off < r.size; off += 0x100000) {
            const uint32_t cached = (r.pa + off) | 0xC0E, uncached = (r.pa + off) | 0xC02;
            std::memcpy(table + 4 * ((r.va + off) >> 20), &cached, 4);
            std::memcpy(table + 4 * ((r.va + off + 0x20000000u) >> 20), &uncached, 4);
        }
    b.cpu.cpRegs[sim::Cpu::key(15, 0, 2, 0, 0)] = kTranslationTablePa;
    b.cpu.cpRegs[sim::Cpu::key(15, 0, 1, 0, 0)] |= 1;  // MMU on
    // The exception modes' stacks, as the kernel sets them up.
    for (const auto& [mode, sp] : kModeStacks) b.cpu.setBankedOf(mode, 13, sp);

    attachBoard();
    g_state.calls.push_back("OEMInitGlobals");
    OEMGLOBAL* oem = OEMInitGlobals(&g_nk);
    g_state.oem = oem;
    if (g_config.afterInitGlobals) g_config.afterInitGlobals();
    oem->dwMainMemoryEndAddress = g_config.mainMemoryEnd;
    g_state.calls.push_back("OEMInitDebugSerial");
    oem->pfnInitDebugSerial();
    g_state.calls.push_back("OEMInit");
    oem->pfnInitPlatform();
    g_state.calls.push_back("OEMGetExtensionDRAM");
    DWORD start = 0, length = 0;
    g_state.extensionDram = oem->pfnGetExtensionDRAM(&start, &length) != 0;
    g_state.extensionStart = start;
    g_state.extensionLength = length;
    // The kernel's own requests once it is up, in its order: the post-init notice (from here
    // on the IOCTL dispatcher runs every handler in its critical section), then the registry's
    // questions whether to start with a clean system hive and clean user profiles.
    g_state.calls.push_back("IOCTL_HAL_POSTINIT");
    kernelIoControl(IOCTL_HAL_POSTINIT, nullptr, 0, nullptr, 0, nullptr);
    g_state.calls.push_back("IOCTL_HAL_GET_HIVE_CLEAN_FLAG");
    g_state.hiveCleanSystem = askHiveClean(1);
    g_state.hiveCleanUsers = askHiveClean(2);
    registryStartUp(oem);
    if (g_config.coldBootTime) {
        g_state.calls.push_back("IOCTL_HAL_INIT_RTC");
        SYSTEMTIME t = *g_config.coldBootTime;
        kernelIoControl(IOCTL_HAL_INIT_RTC, &t, sizeof t, nullptr, 0, nullptr);
    }
    if (g_config.run) g_config.run();
    throw sim::Stop(sim::Stop::Kind::EndOfRun, "boot complete");
}
