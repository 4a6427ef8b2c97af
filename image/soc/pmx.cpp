// SoC pin multiplexer: pad and GPIO register access and the pin library over the board's
// tables. No lock and no interrupt masking: callers run single-threaded (start-up, the
// suspend path, monitor words) or own the pads they touch.
#include "soc/pmx.h"

#include "hal/hal.h"
#include "nkservices.h"
#include "soc/rtctx.h"
#include "soc/soc_log.h"

namespace {

// Source lines printed after the error prefix.
enum : int {
    kLineReadConfig = 61,
    kLineModCfgB = 74,
    kLineSetLevel = 112,
    kLineSetDirection = 124,
    kLineGetLevel = 136,
    kLineSetRising = 152,
    kLineClearRising = 159,
    kLineSetFalling = 166,
    kLineClearFalling = 173,
    kLineClearStatus = 200,
    kLineIsRising = 207,
    kLineIsFalling = 217,
    kLineLogicalId = 88,
    kLinePinRow = 95,
    kLineNoGpioAf = 102,
    kLineNotSwitched = 187,
    kLineDumpRange = 244,
};

void error(const WCHAR* source, int line) { PXA_LogErrorAt(source, line); }

// Logical GPIOs switched to their GPIO function (bit per logical id). The board's table
// starts with every saved configuration 0, which is no "not switched" marker: without this
// a restore of a GPIO never switched would write 0 over its pad.
constinit DWORD g_switchedGpios = 0;

// Both the bit and the saved value must agree before a saved configuration counts as real. Ids
// from 32 up have no bit in the word, so they never count as switched; the range test also keeps
// the shift within 32 bits.
bool isSwitched(PXA_PMX_GPIO_PIN_LOGIC_ID id, const PXA_PMX_GPIO_PIN_CFG* g) {
    return id < 32 && ((g_switchedGpios >> id) & 1) && g->savedMfpConfig != PMX_GPIO_NOT_SWITCHED;
}
// Ids from 32 up are ignored here, in step with isSwitched.
void markSwitched(PXA_PMX_GPIO_PIN_LOGIC_ID id, bool on) {
    if (id >= 32) return;
    g_switchedGpios = on ? (g_switchedGpios | (1u << id)) : (g_switchedGpios & ~(1u << id));
}

// The limits are byte offsets of pad registers, both ends included. In that range bits 10-11 hold
// LCD drive-type and I/O-voltage settings, which a drive-strength write would overwrite.
bool hasDriveStrength(DWORD pad) { return pad < 0xE0 || pad > 0xF8; }

// The division drops the two low bits, so offset 0x4E reaches the word at 0x4C. The range is not
// tested here; PXA_MfpReadConfig and PXA_MfpModCfgB do that before they call.
DWORD padAddress(DWORD offset) { return PXA_MfpGetBase() + (offset / 4) * 4; }

// A GPIO register bit; false (and the message) for a GPIO beyond the block.
bool gpioReg(DWORD gpio, DWORD baseOffset, int line, DWORD& addr) {
    // On failure addr stays unset, so callers may use it only after a true result.
    if (gpio >= PXA_GPIO_COUNT) {
        error(PMX_SRC_HEADER, line);
        NKDbgPrintfW(u"[PMX] invalid pin gpio_phy_id\r\n");
        return false;
    }
    // GPIO 40 with PXA_GPIO_PSR is in bank 1, giving offset 0x18 + 4 = 0x1C and bit 8; GPIO 100 is
    // in bank 3, giving 0x118 and bit 4.
    addr = PXA_GpioGetBase() + PXA_GpioBankReg(baseOffset, gpio);
    return true;
}

void writeGpioBit(DWORD gpio, DWORD baseOffset, int line) {
    DWORD a;
    // A plain write of one bit is enough: the set, clear and status registers act on the ones
    // written, so the bank's other 31 GPIOs keep their state without a read first.
    if (gpioReg(gpio, baseOffset, line, a)) hal::write32(a, PXA_GpioBit(gpio));
}

// The result is 0 both for a clear bit and for a GPIO out of range; only the message tells them
// apart.
DWORD testGpioBit(DWORD gpio, DWORD baseOffset, int line) {
    DWORD a;
    if (!gpioReg(gpio, baseOffset, line, a)) return 0;
    return (hal::read32(a) & PXA_GpioBit(gpio)) != 0 ? 1 : 0;
}

// Pull and edge fields: a negative value means "none".
void applyPull(DWORD pad, INT32 pull) {
    // PMX_FIELD_UNUSED is negative as an INT32, so this test covers it. Zero is not "none": it
    // selects the pad's own pull control with neither pull-up nor pull-down on.
    if (pull < 0)
        PXA_MfpSetPullOff(pad);
    else
        PXA_MfpSetPull(pad, static_cast<DWORD>(pull));
}
void applyEdge(DWORD pad, INT32 edge) {
    // Zero differs from "none" here too: it clears both edge bits and also the LPMED bit, while a
    // negative value sets LPMED.
    if (edge < 0)
        PXA_MfpSetEdgeOff(pad);
    else
        PXA_MfpSetEdge(pad, static_cast<DWORD>(edge));
}

// The pad settings of one pin row for activation or deactivation.
void configurePin(const PXA_PMX_MFP_PIN_CFG& pin, BOOL activate, bool bit7Step) {
    const DWORD pad = pin.mfpOffset;
    if (activate) {
        // Each setter is a read, change and write of its own, so the pad passes through mixed
        // settings, with the new function in place before its drive strength, pull and edge.
        PXA_MfpSetAF(pad, static_cast<DWORD>(pin.activeAF));
        if (hasDriveStrength(pad)) PXA_MfpSetDS(pad, static_cast<DWORD>(pin.activeDS));
        // This repeats the pad's value in one more write, because PXA_MfpModCfgB already sets bit
        // 7 each time.
        if (bit7Step) PXA_MfpSetBit7(pad);
        applyPull(pad, pin.activePull);
        applyEdge(pad, pin.activeEdge);
    } else {
        PXA_MfpSetAF(pad, static_cast<DWORD>(pin.inactiveAF));
        if (hasDriveStrength(pad)) PXA_MfpSetDS(pad, static_cast<DWORD>(pin.inactiveDS));
        applyPull(pad, pin.inactivePull);
        applyEdge(pad, pin.inactiveEdge);
    }
}

// The logical GPIO for an id, or null after the id message.
PXA_PMX_GPIO_PIN_CFG* logicalGpio(DWORD logicalId) {
    if (logicalId >= PMX_GetGpioCount()) {
        error(PMX_SRC_MFP, kLineLogicalId);
        NKDbgPrintfW(u"[PMX] invalid pin PXA_PMX_GPIO_PIN_LOGIC_ID (%d)\r\n", logicalId);
        return nullptr;
    }
    // The pointer leads into the board's own table, so a change to savedMfpConfig through it lasts
    // until the next call.
    return &PMX_GetGpioTable()[logicalId];
}

// The logical GPIO and its pin row, or null after the matching message.
PXA_PMX_GPIO_PIN_CFG* logicalGpioWithPin(DWORD logicalId, const PXA_PMX_MFP_PIN_CFG*& pin) {
    PXA_PMX_GPIO_PIN_CFG* g = logicalGpio(logicalId);
    if (!g) return nullptr;
    // The row number comes from the board's table, so it is tested apart from the logical id. The
    // pin argument is set only when both tests pass.
    if (g->mfpPinIndex >= PMX_GetPinCount()) {
        error(PMX_SRC_MFP, kLinePinRow);
        NKDbgPrintfW(u"[PMX] invalid pin PXA_PMX_MFP_PIN_IDX (%d)\r\n", g->mfpPinIndex);
        return nullptr;
    }
    pin = &PMX_GetPinTable()[g->mfpPinIndex];
    return g;
}

const WCHAR* flag(DWORD v, DWORD bit) { return (v & bit) ? u"*" : u"_"; }

}  // namespace

extern "C" {

// Both bases are fetched again for each use instead of being kept here, so RTCTX_GetUserRegister
// must be able to answer before the first pad or GPIO access.
DWORD PXA_MfpGetBase() { return RTCTX_GetUserRegister(RTCTX_MFP, 0); }
DWORD PXA_GpioGetBase() { return RTCTX_GetUserRegister(RTCTX_GPIO, 0); }

// Byte offsets up to 0x7FF pass the test. A bad offset returns 0, which a caller can't tell from a
// register that reads 0.
DWORD PXA_MfpReadConfig(DWORD offset) {
    if (offset / 4 >= PXA_MFP_PAD_COUNT) {
        error(PMX_SRC_HEADER, kLineReadConfig);
        NKDbgPrintfW(u"[PMX] PXA_MfpReadConfig: invalid pin offset 0x%x\r\n", offset);
        return 0;
    }
    return hal::read32(padAddress(offset));
}

// The single-field setters and PXA_MfpSetConfig all go through here, so the range test, the write
// mask and the read-back hold for each of them.
void PXA_MfpModCfgB(DWORD offset, DWORD clear, DWORD set) {
    if (offset / 4 >= PXA_MFP_PAD_COUNT) {
        error(PMX_SRC_HEADER, kLineModCfgB);
        NKDbgPrintfW(u"[PMX] PXA_MfpModCfgB: invalid pin offset 0x%x, clear 0x%08x, set 0x%08x\r\n", offset, clear,
                     set);
        return;
    }
    const DWORD a = padAddress(offset);
    // Set wins over clear where they overlap. The mask then drops bits 3, 7-9, 12 and 16-31, even
    // those read from the pad, and bit 7 is added last because the mask excludes it. Reading
    // 0x10C1 with clear 7 and set 2 gives 0x10C2, then 0x0042 after the mask, and 0x00C2 is
    // written.
    const DWORD v = (((hal::read32(a) & ~clear) | set) & PXA_MFP_WRITABLE) | PXA_MFP_BIT7;
    hal::write32(a, v);
    (void)hal::read32(a);  // the write has reached the pad before the next one
}

void PXA_MfpSetAF(DWORD offset, DWORD af) { PXA_MfpModCfgB(offset, PXA_MFP_AF_MASK, af & 7); }
void PXA_MfpSetDS(DWORD offset, DWORD ds) { PXA_MfpModCfgB(offset, PXA_MFP_DS_MASK, (ds & 3) << 10); }
void PXA_MfpSetBit7(DWORD offset) { PXA_MfpModCfgB(offset, 0, PXA_MFP_BIT7); }
// Clearing PULLSEL along with both pull bits hands the choice of pull back to the pad's selected
// function.
void PXA_MfpSetPullOff(DWORD offset) { PXA_MfpModCfgB(offset, PXA_MFP_PULL_MASK, 0); }
void PXA_MfpSetPull(DWORD offset, DWORD pull) {
    // Pull 1 gives 0xA000 (PULLSEL and pull-down), pull 2 gives 0xC000 (PULLSEL and pull-up).
    PXA_MfpModCfgB(offset, PXA_MFP_PULL_MASK, PXA_MFP_PULL_SEL | ((pull & 3) << 13));
}
void PXA_MfpSetEdgeOff(DWORD offset) {
    PXA_MfpModCfgB(offset, PXA_MFP_EDGE_RISE | PXA_MFP_EDGE_FALL, PXA_MFP_LPM_EDGE_OFF);
}
void PXA_MfpSetEdge(DWORD offset, DWORD edge) {
    // Edge 1 becomes 0x10 and edge 3 becomes 0x30. The LPMED bit must be cleared as well, or
    // detection would stay off whatever edges are chosen.
    PXA_MfpModCfgB(offset, PXA_MFP_EDGE_RISE | PXA_MFP_EDGE_FALL | PXA_MFP_LPM_EDGE_OFF, (edge & 3) << 4);
}
// Clearing the whole writable mask first makes the pad take the saved word as it is, with no field
// left over from its GPIO use.
void PXA_MfpSetConfig(DWORD offset, DWORD config) { PXA_MfpModCfgB(offset, PXA_MFP_WRITABLE, config); }

void PXA_GpioSetLevel(DWORD gpio, DWORD level) {
    // Any level other than 1 drives low; the direction routine below likewise treats any value
    // other than 1 as input.
    writeGpioBit(gpio, level == 1 ? PXA_GPIO_PSR : PXA_GPIO_PCR, kLineSetLevel);
}
void PXA_GpioSetDirection(DWORD gpio, DWORD dir) {
    writeGpioBit(gpio, dir == 1 ? PXA_GPIO_SDR : PXA_GPIO_CDR, kLineSetDirection);
}
DWORD PXA_GpioGetLevel(DWORD gpio) { return testGpioBit(gpio, PXA_GPIO_PLR, kLineGetLevel); }

void PXA_GpioSetRisingEdge(DWORD gpio) { writeGpioBit(gpio, PXA_GPIO_SRER, kLineSetRising); }
void PXA_GpioClearRisingEdge(DWORD gpio) { writeGpioBit(gpio, PXA_GPIO_CRER, kLineClearRising); }
void PXA_GpioSetFallingEdge(DWORD gpio) { writeGpioBit(gpio, PXA_GPIO_SFER, kLineSetFalling); }
void PXA_GpioClearFallingEdge(DWORD gpio) { writeGpioBit(gpio, PXA_GPIO_CFER, kLineClearFalling); }
DWORD PXA_GpioIsRisingEdge(DWORD gpio) { return testGpioBit(gpio, PXA_GPIO_RER, kLineIsRising); }
DWORD PXA_GpioIsFallingEdge(DWORD gpio) { return testGpioBit(gpio, PXA_GPIO_FER, kLineIsFalling); }
void PXA_GpioClearEdgeStatus(DWORD gpio) { writeGpioBit(gpio, PXA_GPIO_EDR, kLineClearStatus); }

// Returns the first entry with the id. PMX_ActivateGroup depends on that, as it walks forward from
// here to the end of the run.
const PXA_PMX_GROUP_ENTRY* PMX_FindGroup(DWORD groupId) {
    const PXA_PMX_GROUP_ENTRY* t = PMX_GetGroupTable();
    const DWORD n = PMX_GetGroupCount();
    for (DWORD i = 0; i < n; ++i)
        if (t[i].groupId == groupId) return &t[i];
    return nullptr;
}

BOOL PMX_ActivateGroup(DWORD groupId, BOOL activate) {
    const PXA_PMX_GROUP_ENTRY* e = PMX_FindGroup(groupId);
    if (!e) return FALSE;
    const PXA_PMX_GROUP_ENTRY* end = PMX_GetGroupTable() + PMX_GetGroupCount();
    const PXA_PMX_MFP_PIN_CFG* pins = PMX_GetPinTable();
    const DWORD pinCount = PMX_GetPinCount();
    // The walk ends at the first other id or at the table's end, so a group's entries must be
    // adjacent. An entry whose pin row is out of range is passed over and the result is still
    // TRUE.
    for (; e < end && e->groupId == groupId; ++e)
        if (e->pinIndex < pinCount) configurePin(pins[e->pinIndex], activate, true);
    return TRUE;
}

// Goes by the pin table rather than by groups, so pins that belong to no group are set too.
BOOL PMX_ActivateAll(BOOL activate) {
    const PXA_PMX_MFP_PIN_CFG* pins = PMX_GetPinTable();
    const DWORD n = PMX_GetPinCount();
    for (DWORD i = 0; i < n; ++i) {
        NKDbgPrintfW(u" [PMX] PMX_ActivateAll: op on offset 0x%04x, %s\r\n", pins[i].mfpOffset, pins[i].name);
        configurePin(pins[i], activate, false);
    }
    return TRUE;
}

BOOL PMX_SwitchToGpio(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId, BOOL setEdge) {
    const PXA_PMX_MFP_PIN_CFG* pin = nullptr;
    PXA_PMX_GPIO_PIN_CFG* g = logicalGpioWithPin(logicalId, pin);
    if (!g) return FALSE;
    if (pin->gpioAF < 0) {
        error(PMX_SRC_MFP, kLineNoGpioAf);
        NKDbgPrintfW(u"[PMX] pin (%d) does not have GPIO AF\r\n", logicalId);
        return FALSE;
    }
    const DWORD pad = pin->mfpOffset;
    // The save must come before the first pad change below, or PMX_RestoreFromGpio would put back
    // a half-changed pad.
    g->savedMfpConfig = PXA_MfpReadConfig(pad);
    markSwitched(logicalId, true);
    PXA_MfpSetAF(pad, static_cast<DWORD>(pin->gpioAF));
    // With setEdge FALSE the pad keeps the edge-detect bits it had in its former function.
    if (setEdge) applyEdge(pad, g->mfpEdge);
    applyPull(pad, g->mfpPull);
    PXA_GpioSetDirection(g->gpioNumber, g->direction);
    // An output gets its starting level. An input has its interrupt edges set only if the board
    // names at least one in bits 0-1.
    if (g->direction == 1)
        PXA_GpioSetLevel(g->gpioNumber, g->initialLevel);
    else if (g->gpioEdgeConfig & 3)
        OALUpdateGpioIntrCfg(g->gpioNumber, g->gpioEdgeConfig);
    return TRUE;
}

BOOL PMX_RestoreFromGpio(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId) {
    const PXA_PMX_MFP_PIN_CFG* pin = nullptr;
    PXA_PMX_GPIO_PIN_CFG* g = logicalGpioWithPin(logicalId, pin);
    if (!g) return FALSE;
    // The GPIO side is reset even if the id was never switched: input, output level cleared, no
    // interrupt edges. Only the pad write below depends on a real saved configuration.
    PXA_GpioSetDirection(g->gpioNumber, 0);
    PXA_GpioSetLevel(g->gpioNumber, 0);
    OALUpdateGpioIntrCfg(g->gpioNumber, 0);
    // This must run before the marker is written, since isSwitched reads savedMfpConfig. After the
    // two lines that follow, a second restore leaves the pad alone.
    if (isSwitched(logicalId, g)) PXA_MfpSetConfig(pin->mfpOffset, g->savedMfpConfig);
    g->savedMfpConfig = PMX_GPIO_NOT_SWITCHED;
    markSwitched(logicalId, false);
    return TRUE;
}

BOOL PMX_ActivateGpio(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId, BOOL active) {
    PXA_PMX_GPIO_PIN_CFG* g = logicalGpio(logicalId);
    if (!g) return FALSE;
    if (!isSwitched(logicalId, g)) {
        error(PMX_SRC_MFP, kLineNotSwitched);
        NKDbgPrintfW(u"[PMX] PMX_ActivateGpio: the pin is not switched to gpio %d\r\n", logicalId);
        return FALSE;
    }
    // An input has no level to drive, so the call changes nothing and still returns TRUE.
    if (g->direction == 1) {
        // For an active-low GPIO (activeLevel 0), active TRUE drives low and FALSE drives high.
        const bool high = (g->activeLevel == 1 && active) || (g->activeLevel == 0 && !active);
        PXA_GpioSetLevel(g->gpioNumber, high ? 1 : 0);
    }
    return TRUE;
}

BOOL PMX_IsGpioActive(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId) {
    PXA_PMX_GPIO_PIN_CFG* g = logicalGpio(logicalId);
    // FALSE also stands for a bad id or a GPIO not switched; the second case prints no message.
    if (!g || !isSwitched(logicalId, g)) return FALSE;
    return PXA_GpioGetLevel(g->gpioNumber) == g->activeLevel ? TRUE : FALSE;
}

DWORD PMX_GetGpioNumber(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId) {
    PXA_PMX_GPIO_PIN_CFG* g = logicalGpio(logicalId);
    // A bad id gives 0, which is also a valid GPIO number.
    return g ? g->gpioNumber : 0;
}

// GPIO interrupts are numbered from 70, so GPIO 5 gives 75.
DWORD PMX_GetGpioIrq(PXA_PMX_GPIO_PIN_LOGIC_ID logicalId) { return PMX_GetGpioNumber(logicalId) + 70; }

// Copies the raw registers of all 512 pads, so the buffer must hold 2048 bytes.
void PMX_SaveAll(DWORD* buffer) {
    const DWORD base = PXA_MfpGetBase();
    for (DWORD i = 0; i < PXA_MFP_PAD_COUNT; ++i) buffer[i] = hal::read32(base + 4 * i);
}

void PMX_RestoreAll(const DWORD* buffer) {
    const DWORD base = PXA_MfpGetBase();
    // The words go back unmasked and without read-back, unlike PXA_MfpModCfgB, so the buffer
    // should come from PMX_SaveAll.
    for (DWORD i = 0; i < PXA_MFP_PAD_COUNT; ++i) hal::write32(base + 4 * i, buffer[i]);
}

// Both ends are included: 0x4C to 0x54 prints words 19, 20 and 21. A null name prints heading and
// footer lines; with a name only the rows appear, which lets PMX_DumpAll build one table out of
// single-pad calls.
BOOL PXA_MfpDumpRange(DWORD startOffset, DWORD endOffset, LPCWSTR name) {
    const DWORD first = startOffset / 4;
    const DWORD last = endOffset / 4;
    // Testing the end alone is enough, since a start beyond it makes the loop print no rows.
    if (last >= PXA_MFP_PAD_COUNT) {
        error(PMX_SRC_MFP, kLineDumpRange);
        NKDbgPrintfW(u"[PMX] PXA_MfpDumpRange: invalid pin offset\r\n");
        return FALSE;
    }
    if (!name) {
        NKDbgPrintfW(u" ************** start dumping MFP cfg range[%d,%d]  **************\r\n", first, last);
        NKDbgPrintfW(u" * MFP@offset   config   AF DS LPMED R F PULLSEL D U name\r\n");
    }
    const DWORD base = PXA_MfpGetBase();
    for (DWORD i = first; i <= last; ++i) {
        const DWORD v = hal::read32(base + 4 * i);
        NKDbgPrintfW(u" * MFP@0x%04x 0x%08x %2d %2d %s %s %s %s %s %s %s\r\n", 4 * i, v, v & 7, (v >> 10) & 3,
                     (v & PXA_MFP_LPM_EDGE_OFF) ? u" OFF " : u" ON  ", flag(v, PXA_MFP_EDGE_RISE),
                     flag(v, PXA_MFP_EDGE_FALL), (v & PXA_MFP_PULL_SEL) ? u"  mfp  " : u"  fuc  ",
                     flag(v, PXA_MFP_PULL_DOWN), flag(v, PXA_MFP_PULL_UP), name ? name : u"");
    }
    if (!name) NKDbgPrintfW(u" ******************* end dumping MFP  cfg *************************\r\n");
    return TRUE;
}

void PMX_DumpAll() {
    NKDbgPrintfW(u" ********************* start dumping MFP cfg **********************\r\n");
    NKDbgPrintfW(u" * MFP base addr = 0x%08x \r\n", PXA_MfpGetBase());
    NKDbgPrintfW(u" * MFP@offset   config   AF DS LPMED R F PULLSEL D U name\r\n");
    const PXA_PMX_MFP_PIN_CFG* pins = PMX_GetPinTable();
    const DWORD n = PMX_GetPinCount();
    for (DWORD i = 0; i < n; ++i) PXA_MfpDumpRange(pins[i].mfpOffset, pins[i].mfpOffset, pins[i].name);
    NKDbgPrintfW(u" ******************* end dumping MFP  cfg *************************\r\n");
}

}  // extern "C"
