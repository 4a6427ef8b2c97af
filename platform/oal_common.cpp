// Common OAL library stand-in: the IOCTL dispatcher over the board's g_oalIoCtlTable and
// the address translation that follows OEMAddressTable exactly (NULL outside every row).
#include "kernel_internal.h"
#include "nkservices.h"
#include "oal_ioctl.h"

namespace {
// On the board this library is linked into the image and its statics start fresh with every
// boot; here the section's existence is kept with the kernel's state, which each boot resets.
CRITICAL_SECTION g_ioctlSection;
bool sectionReady() { return kern::state().ioctlSection != nullptr; }

// "IoCtl" zone of the board's dpCurSettings (the record's last word is the zone mask).
bool ioctlZoneOn() {
    OEMGLOBAL* oem = kern::state().oem;
    if (!oem || !oem->pdpCurSettings) return false;
    const uint8_t* rec = static_cast<const uint8_t*>(oem->pdpCurSettings);
    uint32_t mask;
    __builtin_memcpy(&mask, rec + 17 * 32 * 2, 4);
    return (mask & 0x1000) != 0;
}
}  // namespace

extern "C" {

BOOL OEMIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD ret) {
    if (code == IOCTL_HAL_POSTINIT && !sectionReady()) {
        InitializeCriticalSection(&g_ioctlSection);
        kern::state().ioctlSection = &g_ioctlSection;
    }
    for (const IOCTL_TABLE_ENTRY* e = g_oalIoCtlTable; e->pfnHandler; ++e) {
        if (e->code != code) continue;
        const bool lock = sectionReady() && !(e->flags & OAL_IOCTL_FLAG_NOCS);
        if (lock) EnterCriticalSection(&g_ioctlSection);
        BOOL r;
        try {
            r = e->pfnHandler(code, in, inSize, out, outSize, ret);
        } catch (...) {
            if (lock) LeaveCriticalSection(&g_ioctlSection);
            throw;
        }
        if (lock) LeaveCriticalSection(&g_ioctlSection);
        return r;
    }
    if (ioctlZoneOn())
        NKDbgPrintfW(u"OEMIoControl: Unsupported Code 0x%x - device 0x%04x func %d", code, code >> 16, (code >> 2) & 0xFFF);
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

LPVOID OALPAtoVA(DWORD pa, BOOL cached) {
    ++kern::state().paToVaCalls;
    for (auto& r : kern::state().addressTable) {
        uint32_t bytes = r.mb << 20;
        if (pa >= r.pa && pa - r.pa < bytes)
            return reinterpret_cast<LPVOID>(static_cast<uintptr_t>(r.va + (pa - r.pa) + (cached ? 0 : 0x20000000u)));
    }
    return nullptr;
}

DWORD OALVAtoPA(LPCVOID va) {
    uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va));
    for (auto& r : kern::state().addressTable) {
        uint32_t bytes = r.mb << 20;
        if (a >= r.va && a - r.va < bytes) return r.pa + (a - r.va);
        if (a >= r.va + 0x20000000u && a - (r.va + 0x20000000u) < bytes) return r.pa + (a - r.va - 0x20000000u);
    }
    return 0;
}

}  // extern "C"
