// The parser works in place on the loader's buffer: it writes zero bytes into it to end
// names and values.
#include "oal/cmdline.h"

#include "lib/hex.h"
#include "nkservices.h"
#include "oal/bsp_args.h"
#include "oal/debug_serial.h"
#include "oal/startup.h"

namespace {

struct CmdLineOption {
    const char* name;
    DWORD offset;  // target field in the boot-arguments page
    DWORD defaultValue;
};

// A bare ipMask stores 255.255.255.0 in the field's own byte order (memory bytes FF FF FF 00),
// the same as the page's factory value.
constexpr CmdLineOption g_CmdLineOptions[5] = {
    {"kitl", 0x38, 0x1D},
    {"eth", 0x48, 0xC0800000},
    {"rndis", 0x48, 0xD4208000},
    {"ipAddress", 0x58, 0x01FEA8C0},
    {"ipMask", 0x5C, 0x00FFFFFF},
};

struct Keyword {
    const char* text;
    DWORD value;
};
constexpr Keyword g_CmdLineKeywords[4] = {{"none", 0}, {"active", 1}, {"passive", 2}, {nullptr, 0}};

bool same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

DWORD* field(DWORD offset) {
    return reinterpret_cast<DWORD*>(BSP_ARGS_UNCACHED_VA + offset);
}

// The end of the address-table row that maps `va`, in the view (cached, or uncached at
// +0x20000000) the address lies in; 0 when no row maps it.
DWORD rowEnd(DWORD va) {
    constexpr DWORD kUncached = 0x20000000;
    for (const ADDRESS_TABLE_ROW* r = OEMAddressTable; r->sizeMb != 0; ++r) {
        const DWORD bytes = r->sizeMb << 20;
        const DWORD views[2] = {r->cachedVa, r->cachedVa + kUncached};
        for (DWORD base : views)
            if (va - base < bytes) return base + bytes;
    }
    return 0;
}

// Whether the text at `line` ends (NUL) before the end of the row that maps it.
bool endsInItsRow(const char* line) {
    const DWORD va = static_cast<DWORD>(reinterpret_cast<uintptr_t>(line));
    const DWORD end = rowEnd(va);
    for (DWORD a = va; a < end; ++a)
        if (*reinterpret_cast<const char*>(static_cast<uintptr_t>(a)) == 0) return true;
    return false;
}

}  // namespace

extern "C" {

void OALEchoRaw(const char* text) {
    for (; *text; ++text) OEMWriteDebugByte(static_cast<BYTE>(*text));
}

int OALHexDigit(int c) { return HexDigitValue(c); }

DWORD OALParseNumber(const char* text) {
    DWORD v = 0;
    if (text[0] == '0' && text[1] == 'x') {
        for (const char* p = text + 2; OALHexDigit(*p) >= 0; ++p) v = v * 16 + static_cast<DWORD>(OALHexDigit(*p));
    } else {
        for (const char* p = text; OALHexDigit(*p) >= 0 && OALHexDigit(*p) < 10; ++p)
            v = v * 10 + static_cast<DWORD>(OALHexDigit(*p));
    }
    return v;
}

DWORD OALSplitCmdLine(char* text, char** names, char** values, DWORD max) {
    NKDbgPrintfW(u"Translate[");
    OALEchoRaw(text);
    NKDbgPrintfW(u"]\r\n");
    for (char* c = text; *c; ++c)
        if (*c == '\r' || *c == '\n') {
            *c = 0;
            break;
        }
    DWORD count = 0;
    char* p = text;
    while (count < max) {
        if (*p == 0) return count;
        while (*p == ' ') ++p;
        names[count] = p;
        values[count] = nullptr;
        bool last = false;
        while (*p && *p != ' ' && *p != '=') ++p;
        if (*p == 0) {
            last = true;
        } else {
            while (*p == ' ') *p++ = 0;
            if (*p == '=') {
                *p++ = 0;
                while (*p == ' ') ++p;
                values[count] = p;
                while (*p && *p != ' ') ++p;
                if (*p == ' ') *p++ = 0;
                else last = true;
            }
        }
        if (values[count]) {
            NKDbgPrintfW(u"Found argument %d:", count);
            OALEchoRaw(names[count]);
            NKDbgPrintfW(u" with value ");
            OALEchoRaw(values[count]);
            NKDbgPrintfW(u"\r\n");
        } else {
            NKDbgPrintfW(u"Found argument %d: ", count);
            OALEchoRaw(names[count]);
            NKDbgPrintfW(u"\r\n");
        }
        ++count;
        if (count >= max) {
            NKDbgPrintfW(u"Maximum arguments reached\r\n");
            return count;
        }
        if (last && values[count - 1]) return count;
    }
    return count;
}

void OALProcessCmdLine(char* line) {
    // The loader's line may lack its terminator: the search for it stays inside the row of
    // the address table that maps the line (a line may cross pages), and a line with no end
    // there is not taken. Nothing is written to mark an end the loader did not put.
    if (!endsInItsRow(line)) {
        NKDbgPrintfW(u"\r\nNo valid CmdLine at 0x%x\r\n", line);
        return;
    }

    NKDbgPrintfW(u"Processing CmdLine: ");
    OALEchoRaw(line);
    NKDbgPrintfW(u"\r\n");
    char* names[10] = {};
    char* values[10] = {};
    const DWORD count = OALSplitCmdLine(line, names, values, 10);
    for (DWORD i = count; i-- > 0;) {
        for (int j = 4; j >= 0; --j) {
            const CmdLineOption& o = g_CmdLineOptions[j];
            if (!same(names[i], o.name)) {
                NKDbgPrintfW(u"This [");
                OALEchoRaw(names[i]);
                NKDbgPrintfW(u"] does not match [");
                OALEchoRaw(o.name);
                NKDbgPrintfW(u"]\r\n");
                continue;
            }
            NKDbgPrintfW(u"Match found ");
            OALEchoRaw(o.name);
            NKDbgPrintfW(u"\r\n");
            DWORD* target = field(o.offset);
            if (!values[i]) {
                NKDbgPrintfW(u"No value -> use default\r\n");
                *target = o.defaultValue;
            } else {
                NKDbgPrintfW(u"use value ");
                OALEchoRaw(values[i]);
                NKDbgPrintfW(u"\r\n");
                const Keyword* k = nullptr;
                for (int w = 2; w >= 0 && !k; --w)  // "passive", "active", "none" in that order
                    if (same(values[i], g_CmdLineKeywords[w].text)) k = &g_CmdLineKeywords[w];
                *target = k ? k->value : OALParseNumber(values[i]);
                NKDbgPrintfW(u"assign value %d\r\n", *target);
            }
            break;
        }
    }
}

}  // extern "C"
