// Registry initialisation: what the boot loader left in BSP_ARGS becomes the drivers', KITL,
// display, debugger and USB-function settings, and every variable and constant of the
// monitor's QRB and DISP vocabularies (with the dictionary blocks after DISP) a value of the
// volatile key System\QRB\Boot. Registry failures are logged and never fail the IOCTL.
#include "oal/reginit.h"

#include "lib/hex.h"
#include "lib/le.h"
#include "nkservices.h"
#include "oal/dbgzones.h"
#include "oal/startup.h"

namespace {

constexpr WCHAR kOtg[] = u"Drivers\\BuiltIn\\OTG";
constexpr WCHAR kUsbfn[] = u"Drivers\\BuiltIn\\Usbfn";
constexpr WCHAR kGchal[] = u"Drivers\\BuiltIn\\GCHAL";
constexpr WCHAR kKitlKey[] = u"Software\\Divezor\\BSP\\KITL";
constexpr WCHAR kSerial[] = u"Drivers\\BuiltIn\\Serial";
constexpr WCHAR kHcd[] = u"Drivers\\BuiltIn\\HCD";

HKEY createKey(LPCWSTR path, DWORD options, LONG* error) {
    HKEY key = 0;
    DWORD disposition = 0;
    const LONG e = NKRegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, options, 0, nullptr, &key, &disposition);
    if (error) *error = e;
    return e == 0 ? key : 0;
}

LONG setDword(HKEY key, LPCWSTR name, DWORD value) {
    BYTE b[4];
    LeWrite32(b, value);
    return NKRegSetValueExW(key, name, 0, REG_DWORD, b, 4);
}

// Sets one DWORD under a key of its own; failures end the step with the given log lines.
bool setKitlConfig(DWORD transport) {
    LONG e = 0;
    HKEY k = createKey(kKitlKey, 0, &e);
    if (!k) {
        NKDbgPrintfW(u"Cannot update OAL KITL Reg information,key, %s, %x.\r\n", kKitlKey, e);
        return false;
    }
    if ((e = setDword(k, u"oalcfg", transport)) != 0)
        NKDbgPrintfW(u"Cannot update OAL KITL Reg information.value, %x.\r\n", e);
    NKRegCloseKey(k);
    return true;
}

// The monitor's text buffers: the heap (texts the settings replay made) and the image's own
// buffers of the QRB constants. A '_' constant is read as text only inside one of these.
struct TextArea {
    const char* base;
    DWORD size;
};
bool textArea(DWORD addr, TextArea* out) {
    const TextArea areas[] = {
        {reinterpret_cast<const char*>(g_ForthAreas.heap), FORTH_HEAP_BYTES},
        {g_MacText, sizeof g_MacText},
        {g_ProductText, sizeof g_ProductText},
        {g_SerialNoText, sizeof g_SerialNoText},
        {g_CpldVersionText, sizeof g_CpldVersionText},
        {g_ManufactureText, sizeof g_ManufactureText},
    };
    for (const TextArea& a : areas) {
        const DWORD base = static_cast<DWORD>(reinterpret_cast<uintptr_t>(a.base));
        if (addr - base < a.size) {  // unsigned: below the base wraps to a large value
            out->base = reinterpret_cast<const char*>(static_cast<uintptr_t>(addr));
            out->size = a.size - (addr - base);
            return true;
        }
    }
    return false;
}

// A character of a MAC text that is no hexadecimal digit counts as the digit 0.
BYTE hexValue(char c) {
    const int d = HexDigitValue(c);
    return d < 0 ? 0 : BYTE(d);
}

// Walks one table, calling the export for each slot; stops at a terminator and, unless
// links are followed, at a link.
void exportTable(HKEY key, const ForthEntry* e, bool followLinks) {
    for (DWORD guard = 0; e && guard < 0x10000; ++guard) {
        if (e->tag == FORTH_END_TAG) return;
        if (e->tag == FORTH_LINK_TAG) {
            if (!followLinks) return;
            e = e->value.entry;
            continue;
        }
        OALSetForthRegistryValue(key, e);
        ++e;
    }
}

}  // namespace

extern "C" {

DWORD OALWcsLen(LPCWSTR s) {
    DWORD n = 0;
    while (s[n]) ++n;
    return n;
}

BYTE OALParseHexPair(const char* text) {
    return static_cast<BYTE>(hexValue(text[0]) << 4 | hexValue(text[1]));
}

BOOL OALSetDriverFlags(LPCWSTR keyPath, DWORD value) {
    HKEY k = createKey(keyPath, 0, nullptr);
    if (!k) return FALSE;
    const LONG e = setDword(k, u"Flags", value);
    NKRegCloseKey(k);
    return e == 0;
}

void OALSetForthRegistryValue(HKEY key, const ForthEntry* entry) {
    const DWORD kind = ForthKind(entry);
    if (kind != FORTH_VAR && kind != FORTH_CNST) return;
    const DWORD cells = ForthCells(entry);
    // A name has 1 to 8 cells; any other count is a damaged slot whose name cannot be read.
    if (cells < 1 || cells > 8) return;
    WCHAR name[256];
    ForthNameToWide(cells == 1 ? &entry->name.u : entry->name.cells, cells, name);
    const DWORD value = entry->value.u;

    TextArea text{};
    // A '_' constant is a text only when its value points into the monitor's text buffers;
    // any other value is exported as the number it is.
    const bool isText = name[0] == u'_' && textArea(value, &text);
    if (isText && name[1] == u'M' && name[2] == u'A' && name[3] == u'C') {
        NKDbgPrintfW(u"[OALKitlInitRegistry] Found MAC-Address.\r\n");
        // Six pairs with one separator between them; the parse never reads past the text's
        // end (missing digits count as 0, like any non-hexadecimal character).
        DWORD len = 0;
        while (len < text.size && text.base[len]) ++len;
        for (DWORD i = 0; i < 6; ++i) {
            const DWORD at = 3 * i;
            const char pair[2] = {at < len ? text.base[at] : '0', at + 1 < len ? text.base[at + 1] : '0'};
            g_oalMacBytes[i] = OALParseHexPair(pair);
        }
        NKDbgPrintfW(u"MAC is %x-%x-%x-%x-%x-%x\r\n", g_oalMacBytes[0], g_oalMacBytes[1], g_oalMacBytes[2],
                     g_oalMacBytes[3], g_oalMacBytes[4], g_oalMacBytes[5]);
    }

    if (isText) {
        WCHAR wide[256];
        DWORD n = 0;
        while (n < 255 && n < text.size && text.base[n]) {
            wide[n] = static_cast<WCHAR>(static_cast<signed char>(text.base[n]));  // bytes widen as signed
            ++n;
        }
        wide[n] = 0;
        const LONG e = NKRegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide), (n + 1) * 2);
        if (e != 0) NKDbgPrintfW(u"[OALKitlInitRegistry] Cannot update OAL %s.\r\n", name);
        else NKDbgPrintfW(u"[OALKitlInitRegistry] %s = %s\r\n", name, wide);
        return;
    }
    if (setDword(key, name, value) != 0) NKDbgPrintfW(u"[OALKitlInitRegistry] Cannot update OAL %s.\r\n", name);
    else NKDbgPrintfW(u"[OALKitlInitRegistry] %s = %d (0x%x)\r\n", name, value, value);
}

void OALKitlInitRegistry() {
    BSP_ARGS* args = g_pBSPArgs;
    OALSetDriverFlags(kOtg, 0);
    OALSetDriverFlags(kUsbfn, 0);

    const DWORD gcu = args->gcuClock;
    const WCHAR* gcuName = gcu == 0 ? u"156M" : gcu == 1 ? u"312M" : gcu == 2 ? u"PLL2" : gcu == 3 ? u"624M" : u"Disable";
    NKDbgPrintfW(u"GCU clock %s\r\n", gcuName);
    LONG e = 0;
    HKEY k = createKey(kGchal, 0, &e);
    if (!k) {
        NKDbgPrintfW(u"Cannot update GCU Reg information,key, %s, %x.\r\n", kGchal, e);
        return;
    }
    if ((e = setDword(k, u"Flags", gcu == 0xF ? 4 : 0)) != 0)
        NKDbgPrintfW(u"Cannot update GCU Reg information.value, %x.\r\n", e);
    if ((e = setDword(k, u"Freq", gcu)) != 0) NKDbgPrintfW(u"Cannot update GCU Reg information.value, %x.\r\n", e);
    NKRegCloseKey(k);

    if (!setKitlConfig(0)) return;

    const DWORD* kitl = static_cast<const DWORD*>(OALArgsQuery(OAL_ARGS_QUERY_KITL));
    if (kitl && (*kitl & 1)) {
        if (zoneOn(ZONE_BIT_IOCTL)) NKDbgPrintfW(u"OALKitlInitRegistry -- KITL is enabled\r\n");
        const bool verbose = zoneOn(ZONE_BIT_IOCTL | ZONE_BIT_FUNCTION);
        DWORD transport = 0;
        switch (args->LogicalLoc) {
            case KITL_LOC_USB_SERIAL:
                transport = 4;
                if (verbose) NKDbgPrintfW(u"OALKitlInitRegistry -- KITL is USB2.0 serial\r\n");
                break;
            case KITL_LOC_ETHERNET:
                transport = 1;
                if (verbose) NKDbgPrintfW(u"OALKitlInitRegistry -- KITL use ETH\r\n");
                break;
            case KITL_LOC_USB_RNDIS:
                NKDbgPrintfW(u"OALKitlInitRegistry -- KITL is USB2\r\n");
                transport = 3;
                if (!OALSetDriverFlags(kOtg, 4)) NKDbgPrintfW(u"OALKitlInitRegistry: ERROR accessing %s\r\n", kOtg);
                if (!OALSetDriverFlags(kUsbfn, 4)) NKDbgPrintfW(u"OALKitlInitRegistry: ERROR accessing %s\r\n", kUsbfn);
                break;
            default:
                if (verbose)
                    NKDbgPrintfW(u"OALKitlInitRegistry -- KITL default to none, PhysicalLoc=0x%08X \r\n", args->PhysicalLoc);
                break;
        }
        if (!setKitlConfig(transport)) return;
    }

    if (HKEY q = createKey(u"System\\QRB", 0, nullptr)) {
        setDword(q, u"ProcessorID", OALReadMainId());
        static constexpr DWORD kSpeed[6] = {156, 400, 624, 800, 1066, 1200};
        const DWORD op = args->ipmMaxOP;
        setDword(q, u"ProcessorSpeed", op < 6 ? kSpeed[op] : 0);
        NKRegCloseKey(q);
    }

    NKDbgPrintfW(u"Set up Forth-Registry-Values.\r\n");
    HKEY boot = createKey(u"System\\QRB\\Boot", REG_OPTION_VOLATILE, nullptr);
    if (!boot) return;
    exportTable(boot, g_ForthQrbTable, false);
    exportTable(boot, g_ForthDispTable, true);
    NKRegCloseKey(boot);
}

void OALInitKdRegistry() {
    HKEY k = createKey(u"Init", 0, nullptr);
    if (!k) return;
    const DWORD* kitl = static_cast<const DWORD*>(OALArgsQuery(OAL_ARGS_QUERY_KITL));
    if (kitl && (*kitl & 1) && g_pBSPArgs->kdEnable) {
        NKDbgPrintfW(u"InitRegistry: Enable KD\r\n");
        static constexpr WCHAR kLaunch[] = u"\\Release\\loaddbg.exe";
        NKRegSetValueExW(k, u"Launch03", 0, REG_SZ, reinterpret_cast<const BYTE*>(kLaunch), sizeof kLaunch);
    } else {
        NKDbgPrintfW(u"InitRegistry: Disable KD\r\n");
        NKRegSetValueExW(k, u"Launch03", 0, REG_SZ, nullptr, 0);
    }
    NKRegCloseKey(k);
}

void OALInitDisplayRegistry(BSP_ARGS* args) {
    HKEY k = createKey(u"Drivers\\Display\\Default", 0, nullptr);
    if (!k) return;
    setDword(k, u"BLTOption", args->bltOption);
    setDword(k, u"PanelIndex", args->panelIndex);
    NKRegCloseKey(k);
    const LONG rotation = args->displayRotation;
    if (rotation == -1) return;
    HKEY r = createKey(u"\\System\\GDI\\ROTATION", 0, nullptr);
    if (!r) return;
    setDword(r, u"Angle", rotation == 1 ? 90 : rotation == 2 ? 180 : rotation == 3 ? 270 : 0);
    setDword(r, u"LandscapeMode", rotation == 1 || rotation == 3 ? 1 : 0);
    NKRegCloseKey(r);
}

void OALInitUsbRegistry(BSP_ARGS* args) {
    struct UsbClass {
        DWORD bit;
        const WCHAR* name;
    };
    static constexpr UsbClass kClasses[] = {
        {0x01, u"RNDIS"}, {0x04, u"USBSER_Class"}, {0x02, u"Serial_Class"}, {0x08, u"Mass_Storage_Class"},
        {0x10, u"ISO_Test_Class"},
    };
    const DWORD classes = args->usbFnClasses;
    // Each selected name with its terminator, then one more zero unit.
    WCHAR list[128];
    DWORD n = 0;
    for (const UsbClass& c : kClasses) {
        if (!(classes & c.bit)) continue;
        for (DWORD i = 0; c.name[i]; ++i) list[n++] = c.name[i];
        list[n++] = 0;
    }
    list[n++] = 0;
    const bool composite = (classes & (classes - 1)) != 0;

    HKEY k = createKey(u"Drivers\\USB\\FunctionDrivers", 0, nullptr);
    if (!k) {
        NKDbgPrintfW(u"Can not find USB Default Client\r\n");
    } else {
        if (composite) {
            static constexpr WCHAR kComposite[13] = u"CompositeFn";  // its terminator and one more zero unit
            NKRegSetValueExW(k, u"DefaultClientDriver", 0, REG_SZ, reinterpret_cast<const BYTE*>(kComposite), 26);
        } else {
            NKRegSetValueExW(k, u"DefaultClientDriver", 0, REG_SZ, reinterpret_cast<const BYTE*>(list), n * 2);
        }
        WCHAR back[130] = {};
        DWORD type = 0, size = sizeof back - 2;  // the last unit stays 0
        if (NKRegQueryValueExW(k, u"DefaultClientDriver", nullptr, &type, reinterpret_cast<BYTE*>(back), &size) == 0 &&
            type == REG_SZ)
            NKDbgPrintfW(u"USB Default client is %s\r\n", back);
        NKRegCloseKey(k);

        if (composite) {
            HKEY c = createKey(u"Drivers\\USB\\FunctionDrivers\\CompositeFN", 0, nullptr);
            if (!c) {
                NKDbgPrintfW(u"Can not find USB Composite clients\r\n");
            } else {
                NKRegSetValueExW(c, u"ClientDriverList", 0, REG_SZ, reinterpret_cast<const BYTE*>(list), n * 2);
                WCHAR got[130] = {};
                type = 0;
                size = sizeof got - 4;  // two zero units always end what was read
                if (NKRegQueryValueExW(c, u"ClientDriverList", nullptr, &type, reinterpret_cast<BYTE*>(got), &size) == 0 &&
                    (type == REG_SZ || type == REG_MULTI_SZ)) {
                    NKDbgPrintfW(u"USB Composite clients:");
                    for (const WCHAR* s = got; *s; s += OALWcsLen(s) + 1) NKDbgPrintfW(u"%s; ", s);
                    NKDbgPrintfW(u"\r\n");
                }
                NKRegCloseKey(c);
            }
        }
    }

    const bool host = args->usbHostEnable != 0;
    if (!OALSetDriverFlags(kHcd, host ? 0 : 4)) {
        NKDbgPrintfW(u"InitRegistry: ERROR accessing %s\r\n", kHcd);
        return;
    }
    NKDbgPrintfW(u"InitRegistry: %s SPH driver\r\n", host ? u"Enable" : u"Disable");
}

BOOL OALIoCtlHalInitRegistryVovudaro(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
    NKDbgPrintfW(u"+OALIoCtlHalInitRegistryVovudaro\r\n");
    OALKitlInitRegistry();
    OALInitKdRegistry();
    if (g_pBSPArgs->serialFlags & 1) {
        NKDbgPrintfW(u"InitRegistry: Disabling Serial Driver based on EBOOT Config\r\n");
        if (!OALSetDriverFlags(kSerial, 4)) NKDbgPrintfW(u"InitRegistry: ERROR accessing %s\r\n", kSerial);
    }
    OALInitDisplayRegistry(g_pBSPArgs);
    OALInitUsbRegistry(g_pBSPArgs);
    NKDbgPrintfW(u"-OALIoCtlHalInitRegistryVovudaro\r\n");
    return TRUE;
}

}  // extern "C"
