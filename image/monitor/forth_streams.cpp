// The monitor's character streams: the string stream over text in memory (the settings
// replay), the console stream over the board's debug-serial routines (silent in this
// build), and the UART stream with its words com1, com2, com3 and the constant BAUD.
//
// A stream pops its op code, then the arguments the op needs, and pushes its result; an op
// it does not handle is popped and ignored (its arguments stay).
#include "hal/hal.h"
#include "monitor/forth_internal.h"
#include "monitor/forth_table.h"
#include "oal/debug_serial.h"
#include "soc/clk.h"
#include "soc/ost.h"
#include "soc/pmx.h"

namespace {

// String stream: the next character, and the end of the text when a limit was set.
constinit const char* g_text = nullptr;
constinit const char* g_textEnd = nullptr;

using ConsoleTap = void (*)(BYTE);
constinit ConsoleTap g_consoleTap = nullptr;

void consoleByte(BYTE b) {
    OEMWriteDebugByte(b);
    if (g_consoleTap) g_consoleTap(b);
}

bool textEnded() { return !g_text || (g_textEnd && g_text >= g_textEnd) || *g_text == 0; }

// UART registers (32-bit, 16550 layout) and units.
constexpr DWORD UART_DATA = 0x00;  // receive / transmit; divisor low while LCR bit 7 is set
constexpr DWORD UART_IER = 0x04;   // interrupt enable; divisor high while LCR bit 7 is set
constexpr DWORD UART_FCR = 0x08;
constexpr DWORD UART_LCR = 0x0C;
constexpr DWORD UART_MCR = 0x10;
constexpr DWORD UART_LSR = 0x14;
constexpr DWORD LSR_DATA_READY = 0x01;
constexpr DWORD LSR_TX_EMPTY = 0x40;
constexpr DWORD LCR_DIVISOR_ACCESS = 0x80;
constexpr DWORD LCR_8N1 = 0x03;
constexpr DWORD IER_UNIT_ENABLE = 0x40;
constexpr DWORD UART_CLOCK_DIV16 = 921600;  // the units' clock / 16: divisor 1 is 921600 baud
constexpr DWORD TX_POLLS = 100000;

constexpr DWORD COM1_BASE = 0xBFD17000;  // UART1, physical 0xD4017000, uncached window
constexpr DWORD COM2_BASE = 0xBFD18000;  // UART2, physical 0xD4018000
constexpr DWORD COM3_BASE = 0xBFD26000;  // UART3, physical 0xD4026000

DWORD lsr(DWORD base) { return hal::read32(base + UART_LSR); }
void waitReceived(DWORD base) {
    while (!(lsr(base) & LSR_DATA_READY)) {
    }
}
DWORD receive(DWORD base) { return hal::read32(base + UART_DATA) & 0xFF; }
DWORD receiveWaiting(DWORD base) {
    waitReceived(base);
    return receive(base);
}

// Bounded wait for the transmitter; the byte is written even when it never empties.
void transmit(DWORD base, DWORD ch) {
    if (!(lsr(base) & LSR_TX_EMPTY))
        for (DWORD i = 0; i < TX_POLLS && !(lsr(base) & LSR_TX_EMPTY); ++i) {
        }
    hal::write32(base + UART_DATA, ch & 0xFF);
}

void uartInit(DWORD base) {
    if (base == COM1_BASE) {
        PXA_ClockChange(0, 1, 7, 1);
        PMX_ActivateGroup(16, TRUE);
    } else if (base == COM2_BASE) {
        PXA_ClockChange(1, 1, 7, 1);
        PMX_ActivateGroup(17, TRUE);
    } else if (base == COM3_BASE) {
        PXA_ClockChange(28, 1, 7, 1);
        PMX_ActivateGroup(18, TRUE);
    }
    hal::write32(base + UART_LCR, 0);
    hal::write32(base + UART_IER, 0);
    hal::write32(base + UART_LCR, LCR_DIVISOR_ACCESS);
    hal::write32(base + UART_DATA, 24);  // 921600 / 24 = 38400 baud
    hal::write32(base + UART_IER, 0);
    hal::write32(base + UART_LCR, 0);
    hal::write32(base + UART_LCR, LCR_8N1);
    hal::write32(base + UART_FCR, 6);  // reset both FIFOs
    hal::write32(base + UART_IER, 0);
    hal::write32(base + UART_MCR, 0);
    hal::modify32(base + UART_IER, 0, IER_UNIT_ENABLE);
    (void)hal::read32(base + UART_DATA);
}

void uartBaud(DWORD base, DWORD rate) {
    // A rate of 0 would divide by zero, one above 921600 programs divisor 0: refused.
    if (rate == 0 || rate > UART_CLOCK_DIV16) return;
    const DWORD divisor = UART_CLOCK_DIV16 / rate;
    hal::write32(base + UART_LCR, LCR_DIVISOR_ACCESS);
    hal::write32(base + UART_DATA, divisor & 0xFF);
    hal::write32(base + UART_IER, (divisor >> 8) & 0xFF);
    hal::write32(base + UART_LCR, 0);
    hal::write32(base + UART_LCR, LCR_8N1);
}

DWORD mapKey(DWORD ch, const char* from, const BYTE* to) {
    for (DWORD i = 0; from[i]; ++i)
        if (ch == BYTE(from[i])) return to[i];
    return ch;
}

// Up to 1 ms for the byte after an ESC. INIT leaves the FIFOs off, so the unit holds a
// single byte: at 38400 baud the two bytes after an ESC arrive within 0.6 ms, and sitting
// out the whole millisecond would let the third overwrite the second. The wait ends at the
// first byte.
bool byteWithin1ms(DWORD base) {
    PXA_OST_TIMEOUT t{};
    PXA_OST_TimeoutStart(&t, 1000);
    while (!(lsr(base) & LSR_DATA_READY))
        if (PXA_OST_TimeoutExpired(&t, 0)) return (lsr(base) & LSR_DATA_READY) != 0;
    return true;
}

// A key: ESC [ x and 0xE0 x sequences of terminals and PC keyboards become the line
// editor's cursor (17, 18), history (19, 20) and delete (127) codes.
DWORD uartKey(DWORD base) {
    DWORD ch = receiveWaiting(base);
    if (ch == 27) {
        if (byteWithin1ms(base)) {
            ch = receive(base);
            if (ch == '[') {
                static constexpr BYTE to[] = {127, 20, 19, 18, 17};
                ch = mapKey(receiveWaiting(base), "4ABCD", to);
            }
        }
    }
    if (ch == 0xE0) {
        static constexpr BYTE to[] = {20, 17, 18, 19, 127};
        ch = mapKey(receiveWaiting(base), "HKMPS", to);
    }
    return ch;
}

void uartWord(ForthContext* ctx, ForthEntry*) {
    const DWORD base = ForthPop(ctx);
    const DWORD op = ForthPop(ctx);
    switch (op) {
        case FORTH_OP_INIT:
            uartInit(base);
            break;
        case FORTH_OP_BAUD:
            uartBaud(base, ForthPop(ctx));
            break;
        case FORTH_OP_IN:
            ForthPush(ctx, uartKey(base));
            break;
        case FORTH_OP_OUT:
            transmit(base, ForthPop(ctx));
            break;
        case FORTH_OP_OUTS:
            for (const char* s = ForthPtr<const char>(ForthPop(ctx)); s && *s; ++s) transmit(base, BYTE(*s));
            break;
        case FORTH_OP_PEEK:
            ForthPush(ctx, (lsr(base) & LSR_TX_EMPTY) ? 1 : 0);
            break;
        case 0:
        case 170:
        case 255:
            // Test patterns: the byte 20 times, each after the transmitter emptied.
            for (int i = 0; i < 20; ++i) {
                while (!(lsr(base) & LSR_TX_EMPTY)) {
                }
                hal::write32(base + UART_DATA, op);
            }
            break;
        default:
            break;
    }
}

void com(ForthContext* ctx, ForthEntry* e, DWORD base) {
    ForthPush(ctx, base);
    uartWord(ctx, e);
}
void com1(ForthContext* ctx, ForthEntry* e) { com(ctx, e, COM1_BASE); }
void com2(ForthContext* ctx, ForthEntry* e) { com(ctx, e, COM2_BASE); }
void com3(ForthContext* ctx, ForthEntry* e) { com(ctx, e, COM3_BASE); }

constexpr ForthName kUart{"uart"};
constexpr ForthName kCom1{"com1"};
constexpr ForthName kCom2{"com2"};
constexpr ForthName kCom3{"com3"};
constexpr ForthName kBaud{"BAUD"};

}  // namespace

void ForthPutChar(ForthContext* ctx, DWORD ch) {
    ForthPush(ctx, ch);
    ForthPush(ctx, FORTH_OP_OUT);
    ForthCallStream(ctx, ForthVarCell(FORTH_ROOT_STDOUT));
}

extern "C" {

constinit ForthEntry g_ForthUartTable[] = {
    ForthCode(kUart, uartWord),
    ForthCode(kCom1, com1),
    ForthCode(kCom2, com2),
    ForthCode(kCom3, com3),
    ForthConst(kBaud, FORTH_OP_BAUD),
    ForthEnd(),
};

void ForthStringStream(ForthContext* ctx, ForthEntry*) {
    switch (ForthPop(ctx)) {
        case FORTH_OP_INIT:
            g_text = ForthPtr<const char>(ForthPop(ctx));
            g_textEnd = nullptr;
            break;
        case FORTH_OP_IN:
            if (textEnded()) {
                ForthPush(ctx, 0);
                ForthVarCell(FORTH_ROOT_RUNNING) = FORTH_STOPPED;
            } else {
                // Signed, as the text's bytes are: 128-255 come out negative.
                ForthPush(ctx, static_cast<DWORD>(static_cast<LONG>(static_cast<int8_t>(*g_text++))));
            }
            break;
        case FORTH_OP_OUT:
        case FORTH_OP_OUTS:
            ForthPop(ctx);
            break;
        case FORTH_OP_PEEK:
            ForthPush(ctx, textEnded() ? 0 : 1);
            break;
        default:
            break;
    }
}

void ForthStringStreamLimit(DWORD bytes) {
    if (g_text) g_textEnd = g_text + bytes;
}

void ForthConsoleStream(ForthContext* ctx, ForthEntry*) {
    switch (ForthPop(ctx)) {
        case FORTH_OP_IN:
            ForthPush(ctx, static_cast<DWORD>(OEMReadDebugByte()));
            break;
        case FORTH_OP_OUT:
            consoleByte(static_cast<BYTE>(ForthPop(ctx)));
            break;
        case FORTH_OP_OUTS:
            // The monitor's texts are 8-bit: byte by byte, never read as UTF-16.
            for (const char* s = ForthPtr<const char>(ForthPop(ctx)); s && *s; ++s) consoleByte(BYTE(*s));
            break;
        case FORTH_OP_PEEK:
            ForthPush(ctx, 0);
            break;
        default:
            break;
    }
}

void ForthSetConsoleTap(void (*tap)(BYTE ch)) { g_consoleTap = tap; }

void ForthDropStreamArgs(ForthContext* ctx, DWORD op) {
    DWORD cells = 0;
    if (op == FORTH_OP_INB || op == FORTH_OP_OUTB) {
        cells = 3;  // buffer, first block or sector, count
    } else if (op == FORTH_OP_OUT || op == FORTH_OP_OUTS || op == FORTH_OP_SEEK) {
        cells = 1;
    }
    while (cells--) ForthPop(ctx);
}

}  // extern "C"
