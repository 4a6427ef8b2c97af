// The kernel's registry: keys under HKEY_LOCAL_MACHINE with case-insensitive names, values
// kept byte for byte with their type and size, volatile keys that never reach the stored
// image, and the two passes that move the stored image through the board's OEMGLOBAL slots
// (+0x08C read at start-up, +0x090 write on flush).
//
// Stored image (this kernel's own format, opaque to the board):
//   +0  "CERG"          magic
//   +4  u32 1           version
//   +8  u32 length      whole image, trailer included
//   +12 u32 records     number of key and value records
//   records, each key before its values and its subkeys:
//     'K' u16 units, path in UTF-16 from HKLM (components joined by '\')
//     'V' u16 units, name in UTF-16, u32 type, u32 size, size data bytes
//   u32 CRC-32 (IEEE) of every byte before it
// All numbers little-endian. An image that does not parse whole is refused and the kernel
// starts from its default (empty) registry, as with no image at all.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "kernel_internal.h"
#include "nkservices.h"
#include "oal_ioctl.h"

namespace kern {
namespace {

// Win32 error numbers, which the services return directly as their LONG result; 0 means success.
constexpr LONG kErrFileNotFound = 2;
constexpr LONG kErrInvalidHandle = 6;
constexpr LONG kErrInvalidParameter = 87;
constexpr LONG kErrMoreData = 234;
constexpr LONG kErrChildMustBeVolatile = 1021;
constexpr DWORD kMaxName = 255;                     // characters of a key or value name
constexpr size_t kMaxImage = 16u << 20;             // the kernel's bound on a stored image

// Children are held by pointer, so a Key keeps its address when its parent's vector grows. The
// handle table relies on this, because it stores bare Key pointers.
struct Key {
    std::u16string name;
    bool isVolatile = false;
    std::vector<std::unique_ptr<Key>> children;
    std::vector<std::pair<std::u16string, RegValue>> values;  // in creation order
};

// Folds only ASCII letters: 'a' (0x61) becomes 'A' (0x41), while accented or other non-ASCII
// letters must match exactly.
char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }
bool sameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Maps each byte to one UTF-16 unit with the same number. Going through unsigned char keeps bytes
// from 0x80 up from being sign-extended into 0xFFxx units.
std::u16string widen(const std::string& s) {
    std::u16string w;
    for (unsigned char c : s) w += char16_t(c);
    return w;
}

struct Registry {
    Key root;
    // Open handles, several of which may lead to the same key. HKEY_LOCAL_MACHINE has no entry
    // here; keyOf resolves it to the root.
    std::map<DWORD, Key*> handles;
    DWORD nextHandle = 0x1000;
};
Registry g_reg;

Key* child(Key* k, const std::u16string& name) {
    for (auto& c : k->children)
        if (sameName(c->name, name)) return c.get();
    return nullptr;
}

// Splits a path at '\'; empty components (a leading or doubled backslash) are skipped.
bool splitPath(const std::u16string& path, std::vector<std::u16string>& out) {
    std::u16string part;
    // The appended backslash closes the last component, so it gets the same length check and push
    // as the others.
    for (char16_t c : path + u'\\') {
        if (c != u'\\') {
            part += c;
            continue;
        }
        // The limit applies to one component, not to the whole path. On failure, out may already
        // hold the components before the long one.
        if (part.size() > kMaxName) return false;
        if (!part.empty()) out.push_back(part);
        part.clear();
    }
    return true;
}

// Looks up without creating anything. An empty path yields the root, so callers that need a real
// key must rule the root out themselves.
Key* findKey(const std::u16string& path) {
    std::vector<std::u16string> parts;
    if (!splitPath(path, parts)) return nullptr;
    Key* k = &g_reg.root;
    for (auto& p : parts)
        if (!(k = child(k, p))) return nullptr;
    return k;
}

Key* keyOf(HKEY h) {
    if (h == HKEY_LOCAL_MACHINE) return &g_reg.root;
    auto it = g_reg.handles.find(h);
    return it == g_reg.handles.end() ? nullptr : it->second;
}

// A null pointer reads as empty text. As a subkey that means the base key itself, and as a value
// name it means the unnamed value.
std::u16string textOf(LPCWSTR s) {
    std::u16string out;
    if (s)
        while (*s) out += *s++;
    return out;
}

// The result points into the key's value vector, so it is good only until a value is added to that
// key.
RegValue* valueOf(Key* k, const std::u16string& name) {
    for (auto& v : k->values)
        if (sameName(v.first, name)) return &v.second;
    return nullptr;
}

std::string pathText(const std::vector<const Key*>& chain) {
    std::string p;
    for (const Key* k : chain) p += (p.empty() ? "" : "\\") + utf8(k->name.c_str(), k->name.size());
    return p;
}

// --- the stored image ---

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // One step per bit, low bit first: 0u - (c & 1) is all ones when the low bit is set and
        // zero otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void put16(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}
void putText(std::vector<uint8_t>& o, const std::u16string& s) {
    put16(o, static_cast<uint32_t>(s.size()));
    for (char16_t c : s) put16(o, c);
}

// Writes a key's record, then its values, then recurses into its subkeys. regLoadImage depends on
// this order, because a value record names no key and belongs to the last key record before it.
void emit(const Key& k, const std::u16string& path, std::vector<uint8_t>& o, uint32_t& records) {
    if (k.isVolatile) return;  // and every key below it, which is volatile too
    // The root gets no record, since paths start below HKLM. It has no values to lose either:
    // regSetValueEx, regSet and the loader all refuse to put one there.
    if (&k != &g_reg.root) {
        o.push_back('K');
        putText(o, path);
        ++records;
    }
    for (auto& [name, v] : k.values) {
        o.push_back('V');
        putText(o, name);
        put32(o, v.type);
        put32(o, static_cast<uint32_t>(v.data.size()));
        o.insert(o.end(), v.data.begin(), v.data.end());
        ++records;
    }
    for (auto& c : k.children) emit(*c, path.empty() ? c->name : path + u'\\' + c->name, o, records);
}

// Bounds-checked little-endian cursor. The invariant is at <= n, so n - at cannot wrap. Once a
// read fails, ok stays false and the failed read gives 0, which lets callers do several reads and
// test ok afterwards.
struct Reader {
    const uint8_t* p;
    size_t n, at = 0;
    bool ok = true;
    uint32_t u(size_t bytes) {
        if (n - at < bytes) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v |= uint32_t(p[at + i]) << (8 * i);
        at += bytes;
        return v;
    }
    std::u16string text() {
        uint32_t len = u(2);
        std::u16string s;
        // Testing ok on each round ends the loop at the first missing unit, so a false length
        // cannot spin through up to 65535 failing reads.
        for (uint32_t i = 0; ok && i < len; ++i) s += char16_t(u(2));
        return s;
    }
};

// Walks the path and creates what is missing, for regSet and the image loader. Unlike
// regCreateKeyEx, it makes a key below a volatile one volatile instead of refusing. Existing keys
// keep their volatility whatever is asked, and an empty path returns the root.
Key* makePath(const std::u16string& path, bool isVolatile) {
    std::vector<std::u16string> parts;
    if (!splitPath(path, parts)) return nullptr;
    Key* k = &g_reg.root;
    for (auto& part : parts) {
        Key* c = child(k, part);
        if (!c) {
            auto nk = std::make_unique<Key>();
            nk->name = part;
            nk->isVolatile = isVolatile || k->isVolatile;
            c = nk.get();
            k->children.push_back(std::move(nk));
        }
        k = c;
    }
    return k;
}

// The new bytes are copied before the old value is touched. Replacing a value keeps its place in
// the creation order and the spelling its name was first given.
void setValue(Key* k, const std::u16string& name, DWORD type, const uint8_t* data, size_t size) {
    RegValue v{type, std::vector<uint8_t>(data, data + size)};
    if (RegValue* old = valueOf(k, name)) *old = std::move(v);
    else k->values.emplace_back(name, std::move(v));
}

// --- the NKGLOBAL services ---

LONG regCreateKeyEx(HKEY root, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, DWORD, LPVOID, HKEY* out,
                    LPDWORD disposition) {
    Key* base = keyOf(root);
    if (!base) return kErrInvalidHandle;
    if (!out) return kErrInvalidParameter;
    std::vector<std::u16string> parts;
    if (!splitPath(textOf(subKey), parts)) return kErrInvalidParameter;
    // The test hook sees the path relative to the handle passed in, and runs before any key is
    // made, so an injected error leaves the tree as it was.
    if (detail::g_config.regCreateFault) {
        std::string full;
        for (auto& p : parts) full += (full.empty() ? "" : "\\") + utf8(p.c_str(), p.size());
        if (LONG e = detail::g_config.regCreateFault(full)) return e;
    }
    const bool wantVolatile = (options & 1) != 0;
    Key* k = base;
    bool created = false;
    for (auto& part : parts) {
        Key* c = child(k, part);
        if (!c) {
            // Can only trigger at the first missing component, because keys made further down
            // share the requested volatility. A refusal therefore leaves no half-built path
            // behind.
            if (k->isVolatile && !wantVolatile) return kErrChildMustBeVolatile;
            auto nk = std::make_unique<Key>();
            nk->name = part;
            nk->isVolatile = wantVolatile;
            c = nk.get();
            k->children.push_back(std::move(nk));
            created = true;
        }
        k = c;
    }
    // Opening an existing key also takes a new number, so each successful call needs its own
    // regCloseKey.
    const DWORD h = g_reg.nextHandle++;
    g_reg.handles[h] = k;
    *out = h;
    // One new component is enough to report 1. Opening A\B when only A exists creates B and
    // reports "created".
    if (disposition) *disposition = created ? 1 : 2;  // REG_CREATED_NEW_KEY, REG_OPENED_EXISTING_KEY
    return 0;
}

LONG regSetValueEx(HKEY h, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    Key* k = keyOf(h);
    // HKLM itself takes no values, which is what lets emit leave out a record for the root.
    if (!k || k == &g_reg.root) return kErrInvalidHandle;
    if (!data && size) return kErrInvalidParameter;
    const std::u16string n = textOf(name);
    if (n.size() > kMaxName) return kErrInvalidParameter;
    if (detail::g_config.regSetFault) {
        if (LONG e = detail::g_config.regSetFault(utf8(n.c_str(), n.size()))) return e;
    }
    setValue(k, n, type, data, size);
    ++detail::g_state.regValueWrites;
    return 0;
}

LONG regQueryValueEx(HKEY h, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    Key* k = keyOf(h);
    if (!k) return kErrInvalidHandle;
    if (data && !size) return kErrInvalidParameter;
    // The type is reported even when the buffer proves too small. Without a size pointer the call
    // succeeds as a check that the value exists, with its type.
    const RegValue* v = valueOf(k, textOf(name));
    if (!v) return kErrFileNotFound;
    if (type) *type = v->type;
    const DWORD need = static_cast<DWORD>(v->data.size());
    if (!size) return 0;
    // Nothing is copied when the value does not fit. For a 10-byte value and a 4-byte buffer,
    // *size becomes 10 and the caller gets 234, so it can retry with enough room. A null data
    // pointer skips this test and simply learns the size.
    if (data && *size < need) {
        *size = need;
        return kErrMoreData;
    }
    if (data && need) std::memcpy(data, v->data.data(), need);
    *size = need;
    return 0;
}

LONG regCloseKey(HKEY h) {
    if (h == HKEY_LOCAL_MACHINE) return 0;
    return g_reg.handles.erase(h) ? 0 : kErrInvalidHandle;
}

// Renders a value for regDump. A type 4 value that is not exactly 4 bytes long falls through to
// the hex listing at the end, so malformed data stays visible.
std::string describe(const RegValue& v) {
    char buf[64];
    if (v.type == 4 && v.data.size() == 4) {
        uint32_t d;
        std::memcpy(&d, v.data.data(), 4);
        std::snprintf(buf, sizeof buf, "REG_DWORD 0x%08X (%u)", d, d);
        return buf;
    }
    if (v.type == 1 || v.type == 7) {
        std::string out = v.type == 1 ? "REG_SZ" : "REG_MULTI_SZ";
        std::u16string cur;
        bool first = true;
        for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
            char16_t c = char16_t(v.data[i] | v.data[i + 1] << 8);
            if (c) {
                cur += c;
                continue;
            }
            // An empty string after the first ends a REG_MULTI_SZ. The units a, 0, b, 0, 0 print
            // as "a" "b" (10 bytes): the last 0 finds cur empty and stops the loop.
            if (cur.empty() && !first) break;
            out += " \"" + utf8(cur.c_str(), cur.size()) + "\"";
            cur.clear();
            first = false;
            if (v.type == 1) break;
        }
        // Covers text with no terminator, and data too short for a single unit, which prints as
        // "".
        if (!cur.empty() || first) out += " \"" + utf8(cur.c_str(), cur.size()) + "\"";
        std::snprintf(buf, sizeof buf, " (%zu bytes)", v.data.size());
        return out + buf;
    }
    std::snprintf(buf, sizeof buf, "type %u,", v.type);
    std::string out = buf;
    for (uint8_t b : v.data) {
        std::snprintf(buf, sizeof buf, " %02X", b);
        out += buf;
    }
    return out;
}

// chain holds the keys from below the root down to k. Each push must be matched by its pop, or the
// siblings that follow would print under the wrong path.
void dumpKey(const Key& k, std::vector<const Key*>& chain, std::vector<std::string>& out) {
    const std::string path = "HKLM" + std::string(chain.empty() ? "" : "\\") + pathText(chain);
    if (!chain.empty()) out.push_back("[" + path + "]" + (k.isVolatile ? " (volatile)" : ""));
    for (auto& [name, v] : k.values) out.push_back("  " + utf8(name.c_str(), name.size()) + " = " + describe(v));
    for (auto& c : k.children) {
        chain.push_back(c.get());
        dumpKey(*c, chain, out);
        chain.pop_back();
    }
}

}  // namespace

namespace detail {
// Open handles go along with the keys, and numbering starts again at 0x1000.
void resetRegistry() { g_reg = Registry{}; }

void installRegistryServices(NKGLOBAL& nk) {
    nk.pfnRegCreateKeyExW = regCreateKeyEx;
    nk.pfnRegSetValueExW = regSetValueEx;
    nk.pfnRegQueryValueExW = regQueryValueEx;
    nk.pfnRegCloseKey = regCloseKey;
}

// The registry side of the kernel's start-up, after its post-init notice and hive-clean
// questions: the stored image (unless the board asked for a clean system hive), then the
// board's registry settings.
void registryStartUp(OEMGLOBAL* oem) {
    // The clean case never calls the board's read hook; the registry stays as it is and only the
    // outcome is recorded.
    if (g_state.hiveCleanSystem) {
        g_state.regLoad = RegLoad::Clean;
    } else {
        checkNoLockHeld("ReadRegistryFromOEM");
        g_state.calls.push_back("ReadRegistryFromOEM");
        readRegistry();
    }
    // Must come after the image is read: a successful load replaces the whole registry and would
    // wipe out whatever the board sets here. In this order the board's settings land on top of the
    // stored ones.
    g_state.calls.push_back("IOCTL_HAL_INITREGISTRY");
    oem->pfnIoctl(IOCTL_HAL_INITREGISTRY, nullptr, 0, nullptr, 0, nullptr);
}
}  // namespace detail

using namespace detail;

std::u16string regText(const std::string& s) { return widen(s); }

bool regSet(const std::string& path, const std::string& name, DWORD type, const std::vector<uint8_t>& data,
            bool isVolatile) {
    Key* k = makePath(widen(path), isVolatile);
    // An empty path, or one made only of backslashes, resolves to the root and is refused.
    if (!k || k == &g_reg.root) return false;
    setValue(k, widen(name), type, data.data(), data.size());
    return true;
}
bool regSetDword(const std::string& path, const std::string& name, DWORD value) {
    std::vector<uint8_t> d(4);
    std::memcpy(d.data(), &value, 4);
    return regSet(path, name, 4, d);
}
bool regSetString(const std::string& path, const std::string& name, const std::string& text) {
    std::vector<uint8_t> d;
    // The terminator is stored as part of the value: "AB" becomes 41 00 42 00 00 00, 6 bytes.
    for (char16_t c : widen(text) + u'\0') {
        d.push_back(uint8_t(c));
        d.push_back(uint8_t(c >> 8));
    }
    return regSet(path, name, 1, d);
}

// Returns a copy, so the result stays valid when the registry changes later.
std::optional<RegValue> regGet(const std::string& path, const std::string& name) {
    Key* k = findKey(widen(path));
    if (!k) return std::nullopt;
    const RegValue* v = valueOf(k, widen(name));
    return v ? std::optional<RegValue>(*v) : std::nullopt;
}
std::optional<DWORD> regGetDword(const std::string& path, const std::string& name) {
    auto v = regGet(path, name);
    if (!v || v->type != 4 || v->data.size() != 4) return std::nullopt;
    DWORD d;
    std::memcpy(&d, v->data.data(), 4);
    return d;
}
std::optional<std::string> regGetString(const std::string& path, const std::string& name) {
    auto v = regGet(path, name);
    if (!v || v->type != 1) return std::nullopt;
    std::u16string s;
    // Stops at the first null but does not require one; a lone odd byte at the end is ignored.
    for (size_t i = 0; i + 1 < v->data.size(); i += 2) {
        char16_t c = char16_t(v->data[i] | v->data[i + 1] << 8);
        if (!c) break;
        s += c;
    }
    return utf8(s.c_str(), s.size());
}
bool regKeyExists(const std::string& path) { return findKey(widen(path)) != nullptr; }
bool regKeyVolatile(const std::string& path) {
    const Key* k = findKey(widen(path));
    return k && k->isVolatile;
}
std::vector<std::string> regValueNames(const std::string& path) {
    std::vector<std::string> out;
    if (const Key* k = findKey(widen(path)))
        for (auto& [name, v] : k->values) out.push_back(utf8(name.c_str(), name.size()));
    return out;
}
size_t regOpenHandles() { return g_reg.handles.size(); }

std::vector<uint8_t> regImage() {
    std::vector<uint8_t> o = {'C', 'E', 'R', 'G'};
    put32(o, 1);
    put32(o, 0);  // length, patched below
    put32(o, 0);  // records, patched below
    uint32_t records = 0;
    emit(g_reg.root, u"", o, records);
    // The 4 added bytes are the CRC still to come. An empty registry gives 16 + 4 = 20. A key A
    // with a DWORD value x adds 5 and 17 bytes, for a length of 42 and 2 records.
    const uint32_t length = static_cast<uint32_t>(o.size() + 4);
    for (int i = 0; i < 4; ++i) {
        o[8 + i] = uint8_t(length >> (8 * i));
        o[12 + i] = uint8_t(records >> (8 * i));
    }
    // Has to be last, after length and records are patched, because the checksum covers the header
    // too.
    put32(o, crc32(o.data(), o.size()));
    return o;
}

bool regLoadImage(const uint8_t* p, size_t n) {
    // 20 bytes is the smallest image: a 16-byte header with no records, and the CRC.
    if (n < 20 || std::memcmp(p, "CERG", 4) != 0) return false;
    Reader r{p, n};
    r.at = 4;
    const uint32_t version = r.u(4), length = r.u(4), records = r.u(4);
    if (version != 1 || length != n) return false;
    uint32_t crc;
    std::memcpy(&crc, p + n - 4, 4);
    if (crc != crc32(p, n - 4)) return false;
    // Hides the trailer from the reader, so no record can run on into the CRC bytes.
    r.n = n - 4;
    Registry fresh;
    std::swap(fresh, g_reg);  // parse into an empty registry; put the old one back on failure
    Key* k = nullptr;
    for (uint32_t i = 0; r.ok && i < records; ++i) {
        const uint32_t tag = r.u(1);
        const std::u16string text = r.text();
        if (!r.ok) break;
        if (tag == 'K') {
            k = makePath(text, false);
            // Records loaded from an image always ask for non-volatile keys. A key record with an
            // empty path would name the root, so it spoils the image.
            if (!k || k == &g_reg.root) r.ok = false;
        } else if (tag == 'V' && k) {
            const uint32_t type = r.u(4), size = r.u(4);
            // Checks the size against the bytes left before setValue copies from the buffer, and
            // compares by subtraction so that a huge size cannot overflow.
            if (!r.ok || r.n - r.at < size) {
                r.ok = false;
                break;
            }
            setValue(k, text, type, p + r.at, size);
            r.at += size;
        } else {
            r.ok = false;
        }
    }
    // The record count must use up the image exactly; bytes left over refuse it just as a short
    // image does. Swapping back restores the old keys together with their open handles.
    if (!r.ok || r.at != r.n) {
        std::swap(fresh, g_reg);
        return false;
    }
    // The previous registry is now in fresh and is destroyed on return, so handles opened before
    // the load are gone.
    return true;
}

RegLoad readRegistry() {
    OEMGLOBAL* oem = g_state.oem;
    auto& st = g_state;
    st.regReadBytes = 0;
    if (!oem || !oem->pfnReadRegistry) return st.regLoad = RegLoad::NoHook;
    // A configured chunk of 0 selects 4096 bytes, here and in regFlush.
    const DWORD chunk = g_config.regChunk ? g_config.regChunk : 4096;
    std::vector<uint8_t> buf(chunk), image;
    // flags is 1 on the first call only, which tells the board to start from the beginning; later
    // calls pass 0 to continue.
    for (DWORD flags = 1;; flags = 0) {
        ++st.regReadCalls;
        const DWORD n = oem->pfnReadRegistry(flags, buf.data(), chunk);
        // Tested before the size check below, which would otherwise take this answer for an
        // oversized delivery. Chunks already received are dropped.
        if (n == 0xFFFFFFFF) return st.regLoad = RegLoad::ReadingOff;
        if (n == 0) break;
        if (n > chunk) misuse("ReadRegistryFromOEM delivered " + std::to_string(n) + " bytes into " +
                              std::to_string(chunk));
        image.insert(image.end(), buf.begin(), buf.begin() + n);
        if (image.size() > kMaxImage) misuse("ReadRegistryFromOEM delivered more than 16 MB");
    }
    st.regReadBytes = image.size();
    if (image.empty()) return st.regLoad = RegLoad::NoImage;
    if (!regLoadImage(image.data(), image.size())) return st.regLoad = RegLoad::BadImage;
    return st.regLoad = RegLoad::Loaded;
}

bool regFlush() {
    OEMGLOBAL* oem = g_state.oem;
    if (!oem || !oem->pfnWriteRegistry) return false;
    checkNoLockHeld("WriteRegistryToOEM");
    const DWORD chunk = g_config.regChunk ? g_config.regChunk : 4096;
    // The image is built once, before the first call, so all chunks come from the same state of
    // the registry.
    std::vector<uint8_t> image = regImage();
    bool ok = true;
    // The data calls stop at the first refusal; the length-0 call always ends the pass, so
    // the board can drop what it holds (and must not commit it).
    for (size_t at = 0; ok && at < image.size(); at += chunk) {
        // With 4096-byte chunks, a 10000-byte image goes out as 4096, 4096 and 1808 bytes, then
        // the closing call, which makes four calls in all.
        const DWORD n = static_cast<DWORD>(std::min<size_t>(chunk, image.size() - at));
        ++g_state.regWriteCalls;
        ok = oem->pfnWriteRegistry(at == 0 ? 1 : 0, image.data() + at, n) != FALSE;
    }
    ++g_state.regWriteCalls;
    const bool ended = oem->pfnWriteRegistry(0, image.data(), 0) != FALSE;
    ++g_state.regFlushes;
    // Success needs every data call and the closing call accepted. regFlushes counts failed passes
    // as well.
    return ok && ended;
}

std::vector<std::string> regDump() {
    std::vector<std::string> out;
    std::vector<const Key*> chain;
    dumpKey(g_reg.root, chain, out);
    return out;
}

}  // namespace kern
