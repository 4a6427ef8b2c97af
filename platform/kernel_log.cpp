// The kernel's debug print: the image's UTF-16 lines through NKwvsprintfW, captured as UTF-8
// text (bounded: a run of days keeps the last kLogCap bytes), echoed to stdout on request.
// The echo leaves flushing to stdout's own buffering (a line at a time on a terminal); the
// runner flushes at every end of a run, its fault handler included.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel_internal.h"
#include "nkservices.h"

namespace kern {
namespace {

constexpr size_t kLogCap = 8u << 20;
std::string g_log;
size_t g_echoed = 0;   // the log up to here is echoed
size_t g_scanned = 0;  // the log up to here has been looked through for line ends
uint64_t g_scannedTotal = 0;

// Echoes the lines the new text completed. Only the new text is looked through: a line that
// grows a character per print (the debug idle's marks) would otherwise be searched again at
// every print.
void echo() {
    if (!detail::g_config.echoLog) return;
    size_t from = std::max(g_echoed, g_scanned), nl;
    while ((nl = g_log.find('\n', from)) != std::string::npos) {
        g_scannedTotal += nl + 1 - from;
        size_t end = nl;
        if (end > g_echoed && g_log[end - 1] == '\r') --end;
        std::fwrite(g_log.data() + g_echoed, 1, end - g_echoed, stdout);
        std::fputc('\n', stdout);
        g_echoed = from = nl + 1;
    }
    g_scannedTotal += g_log.size() - from;
    g_scanned = g_log.size();
}

void bound() {
    if (g_log.size() <= kLogCap) return;
    // Keep the newer half, from a line start.
    size_t cut = g_log.find('\n', g_log.size() - kLogCap / 2);
    cut = cut == std::string::npos ? g_log.size() - kLogCap / 2 : cut + 1;
    g_log.erase(0, cut);
    g_echoed = g_echoed > cut ? g_echoed - cut : 0;
    g_scanned = g_scanned > cut ? g_scanned - cut : 0;
}

// UTF-16 (up to n units or the first NUL) as UTF-8 at the end of `out`: converted into a
// buffer on the stack, then appended at once (a unit is at most three bytes, a pair four).
void appendUtf8(std::string& out, const char16_t* s, size_t n) {
    char local[1536];
    size_t i = 0;
    while (i < n && s[i]) {
        size_t k = 0;
        // Each round converts at most 384 units: 1536 bytes hold them whatever they are.
        const size_t stop = std::min(n, i + sizeof local / 4);
        for (; i < stop && s[i]; ++i) {
            uint32_t c = s[i];
            if (c < 0x80) {
                local[k++] = static_cast<char>(c);
                continue;
            }
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                ++i;
            }
            if (c < 0x800) {
                local[k++] = static_cast<char>(0xC0 | (c >> 6));
                local[k++] = static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                local[k++] = static_cast<char>(0xE0 | (c >> 12));
                local[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                local[k++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                local[k++] = static_cast<char>(0xF0 | (c >> 18));
                local[k++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                local[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                local[k++] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        out.append(local, k);
    }
}

}  // namespace

namespace detail {
void vprint(LPCWSTR fmt, va_list args) {
    WCHAR buf[512];
    int n = NKwvsprintfW(buf, fmt, args, 512);
    if (detail::g_config.onPrint) {
        // The watcher sees the text before the log has it (it may end the run there).
        const std::string text = utf8(buf, static_cast<size_t>(n));
        detail::g_config.onPrint(text);
        g_log += text;
    } else {
        appendUtf8(g_log, buf, static_cast<size_t>(n));
    }
    echo();
    bound();
}
void resetLog() {
    g_log.clear();
    g_echoed = 0;
    g_scanned = 0;
}
}  // namespace detail

const std::string& logText() { return g_log; }
uint64_t logEchoScanned() { return g_scannedTotal; }

std::vector<std::string> logLines() {
    std::vector<std::string> out;
    size_t start = 0, nl;
    while ((nl = g_log.find('\n', start)) != std::string::npos) {
        std::string line = g_log.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        start = nl + 1;
    }
    if (start < g_log.size()) out.push_back(g_log.substr(start));
    return out;
}

bool logHas(const std::string& line) {
    for (auto& l : logLines())
        if (l == line) return true;
    return false;
}

void clearLog() { detail::resetLog(); }

std::string utf8(const char16_t* s, size_t n) {
    std::string out;
    appendUtf8(out, s, n);
    return out;
}

}  // namespace kern

extern "C" void NKDbgPrintfW(LPCWSTR fmt, ...) {
    kern::detail::platformCall("NKDbgPrintfW");
    va_list ap;
    va_start(ap, fmt);
    kern::detail::g_nk.pfnNKvDbgPrintfW(fmt, ap);
    va_end(ap);
}
