// LP3972 PMIC library: the chip-independent start-up and the chip functions. No lock of its
// own: OEMInit calls the start-up before the scheduler, and the core-voltage setting runs
// in its caller's thread (the frequency change, the monitor word); they must not overlap.
// Shadows change only after successful writes; nothing reads the chip back.
#include "drivers/pmic_lp3972.h"

#include "hal/hal.h"
#include "lib/caller_copy.h"
#include "nkservices.h"
#include "soc/soc_log.h"

namespace {

// Fixed markers passed to PXA_LogErrorAt, one for each start-up step that can fail, so a log entry
// shows whether the chip info or the prepare step went wrong.
enum : int { kLineChipInfo = 61, kLinePrepare = 70 };

// Table value for an event with no chip counterpart. It must stay at or above
// kFirstUnsupportedChipEvent, because the enable and disable calls refuse an event by that
// comparison alone.
constexpr DWORD kNoChipEvent = 0x17;
constexpr DWORD kFirstUnsupportedChipEvent = 0x16;

// Callers must check inRange first: below the minimum the unsigned subtraction wraps and the cast
// keeps a meaningless low byte. The division rounds down, so a voltage between two steps gets the
// lower one: minimum plus two and a half steps gives code 2, which millivolts() turns back into
// minimum plus two steps.
BYTE code(DWORD mv) { return static_cast<BYTE>((mv - LP3972_MIN_MV) / LP3972_STEP_MV); }
DWORD millivolts(BYTE c) { return DWORD{c} * LP3972_STEP_MV + LP3972_MIN_MV; }
bool inRange(DWORD mv) { return mv >= LP3972_MIN_MV && mv <= LP3972_MAX_MV; }

// Only id 1 maps to a real chip event, 3. Each row also carries its own id, so a lookup can check
// that the row sits at the index it claims.
constexpr PMIC_EVENT_MAP ev(DWORD id) { return PMIC_EVENT_MAP{id, id == 1 ? 3u : kNoChipEvent}; }

// The V6/V7 supplies: the select bits of register 0x39 first, then the enable of 0x12.
BOOL opV6V7(DWORD selectBits, DWORD enableBit, BOOL on, const WCHAR* const msg[5]) {
    NKDbgPrintfW(msg[0], g_V6V7);
    const BYTE v = static_cast<BYTE>(g_V6V7 | selectBits);
    DWORD s = PMICLIB_Write(LP3972_REG_V6V7, v);
    if (s != PMIC_STATUS_SUCCESS) {
        NKDbgPrintfW(msg[4], s);
        return FALSE;
    }
    // Committed before the enable write is tried, because the chip already holds these select
    // bits. If the second write then fails, this shadow still matches register 0x39 and
    // g_V6V7Enable keeps its old value.
    g_V6V7 = v;
    NKDbgPrintfW(msg[1], g_V6V7);
    NKDbgPrintfW(msg[2], g_V6V7Enable);
    // Both supplies share this register, so the new value is built from the shadow to preserve the
    // other's bit. With the shadow at 0x2 (V6 on), switching V7 on writes 0x6; switching V6 off
    // after that writes 0x4.
    const BYTE e = static_cast<BYTE>(on ? (g_V6V7Enable | enableBit) : (g_V6V7Enable & ~enableBit));
    s = PMICLIB_Write(LP3972_REG_V6V7_EN, e);
    if (s != PMIC_STATUS_SUCCESS) {
        NKDbgPrintfW(msg[4], s);
        return FALSE;
    }
    g_V6V7Enable = e;
    NKDbgPrintfW(msg[3], g_V6V7Enable);
    return TRUE;
}

// V3 and V4 need a single write, with no select step. The value comes from the shared shadow, so
// switching one supply leaves the other's bit as it was: with 0x1 stored, turning V4 on writes
// 0x5.
BOOL opV3V4(DWORD bit, BOOL on, const WCHAR* before, const WCHAR* after) {
    NKDbgPrintfW(before, g_V3V4Enable);
    const BYTE v = static_cast<BYTE>(on ? (g_V3V4Enable | bit) : (g_V3V4Enable & ~bit));
    const DWORD s = PMICLIB_Write(LP3972_REG_V3V4_EN, v);
    if (s != PMIC_STATUS_SUCCESS) {
        NKDbgPrintfW(u"[PMIC]: Op_V3V4 Failed in PMICLIB_Write (ulStatus = %d).\r\n", s);
        return FALSE;
    }
    g_V3V4Enable = v;
    NKDbgPrintfW(after, g_V3V4Enable);
    return TRUE;
}

}  // namespace

extern "C" {

// Indexed directly by event id, so the order must be 0, 1, 2 and so on. A row out of place, or
// left zero at an index other than 0, fails the eventId check in the enable and disable calls.
constinit const PMIC_EVENT_MAP g_Lp3972EventMap[PMIC_EVENT_COUNT] = {
    ev(0), ev(1), ev(2), ev(3), ev(4), ev(5), ev(6), ev(7), ev(8), ev(9), ev(10), ev(11), ev(12),
};
// Pairs of client and domain. A client may appear in several rows: client 11 needs both domain 2
// (Op_V6) and domain 3 (Op_V7).
constinit const PMIC_CLIENT_DOMAIN g_Lp3972ClientDomains[2] = {{11, 2}, {11, 3}};
// The domain number is the index, and lp3972_PMICLIB_OperatePowerDomain returns a failure if a
// row's own number differs from its position.
constinit const PMIC_DOMAIN_OP g_Lp3972Domains[PMIC_DOMAIN_COUNT] = {{0, Op_V3}, {1, Op_V4}, {2, Op_V6}, {3, Op_V7}};
// Names stand in three runs: 13 events from index 0, 9 status ids from index 13 and 12 client ids
// from index 22. Inserting a name shifts all those after it.
constinit const WCHAR* const g_Lp3972Names[34] = {
    u"PMIC_EVENT_ONKEY_Y", u"PMIC_EVENT_CHDET", u"PMIC_EVENT_VBATMON", u"PMIC_EVENT_USB_DEV",
    u"PMIC_EVENT_OTGCP_IOVER", u"PMIC_EVENT_VBUS_VALID_4_55", u"PMIC_EVENT_VBUS_VALID_3_8",
    u"PMIC_EVENT_SESSION_VALID_1_8", u"PMIC_EVENT_SRP_READY_0_6", u"PMIC_EVENT_ADC_PEN_DOWN",
    u"PMIC_EVENT_TSI_READY", u"PMIC_EVENT_HEADSET", u"PMIC_EVENT_HOOK_SWITCH",
    u"PMIC_ONKEY_STATUS_ID", u"PMIC_USB_CABLE_STATUS_ID", u"PMIC_PEN_DOWN_STATUS_ID",
    u"PMIC_USB_VALID_4_55_STATUS_ID", u"PMIC_USB_VALID_3_8_STATUS_ID", u"PMIC_USB_SESSION_VALID_STATUS_ID",
    u"PMIC_USB_SRP_STATUS_ID", u"PMIC_HEADSET_STATUS_ID", u"PMIC_LIGHT_SENSOR_VALUE_ID",
    u"PMIC_SRAM_CLIENT_ID", u"PMIC_USB_VBUS_CLIENT_ID", u"PMIC_USB_VBUSPLUS_CLIENT_ID", u"PMIC_USB_OTG_SV_ID",
    u"PMIC_LCD_CLIENT_ID", u"PMIC_TOUCH_CLIENT_ID", u"PMIC_MICROPHONE_CLIENT_ID", u"PMIC_BACKLIGHT_CLIENT_ID",
    u"PMIC_CAMERA_CLIENT_ID", u"PMIC_FFUART_TRANSCEIVER_CLIENT_ID", u"PMIC_BATTERY_CLIENT_ID",
    u"PMIC_SDHC_CLIENT_ID",
};

constinit DWORD g_PmicStarted = 0;
constinit BYTE g_PmicAddress = 0;
constinit BYTE g_VccCoreShadow = 0;
constinit BYTE g_VccSramShadow = 0;
constinit BYTE g_V6V7 = 0;
constinit DWORD g_V3V4Enable = 0;
constinit DWORD g_V6V7Enable = 0;

DWORD PMICLIB_GetChipInfo(BYTE* address, DWORD* irq) {
    const BYTE a = LP3972_I2C_ADDRESS;
    const DWORD i = 0;
    // The address is stored first, and the short-circuit skips the irq when that store fails. If
    // only the irq store fails, the address has already been written out.
    if (!CallerCopyOut(address, &a, 1) || !CallerStoreWord(irq, i)) return PMIC_STATUS_INVALID_PARAMETER;
    return PMIC_STATUS_SUCCESS;
}

DWORD PMICLIB_Prepare(BYTE address) {
    g_PmicAddress = address;
    return PMIC_STATUS_SUCCESS;
}

DWORD PMICLIB_InitIFFT() {
    // A repeated call returns success at once without touching the chip I/O or the stored address
    // again.
    if (g_PmicStarted) return PMIC_STATUS_SUCCESS;
    // The interface-table assignment and the chip-I/O start are empty for this chip.
    lp3972_PMICLIB_ChipIoStart();
    NKDbgPrintfW(u"[PMIC]: PMICLIB_InitIFFT table function pointer assign done.\r\n");
    BYTE address = 0;
    DWORD irq = 0;
    DWORD s = PMICLIB_GetChipInfo(&address, &irq);
    if (s != PMIC_STATUS_SUCCESS) {
        PXA_LogErrorAt(PMIC_CHIPCMN_SRC, kLineChipInfo);
        NKDbgPrintfW(u"[PMIC]: PMICLIB_InitIFFT Failed in PMICLIB_GetChipInfo.\r\n");
        return s;
    }
    NKDbgPrintfW(u"[PMIC]: PMICLIB_InitIFFT chip info I2Caddr[0x%x], irq[%d].\r\n", address, irq);
    s = PMICLIB_Prepare(address);
    if (s != PMIC_STATUS_SUCCESS) {
        PXA_LogErrorAt(PMIC_CHIPCMN_SRC, kLinePrepare);
        NKDbgPrintfW(u"[PMIC]: PMICLIB_InitIFFT Failed in PMICLIB_Prepare.\r\n");
        return s;
    }
    // Set only after both steps have succeeded, so a failed start-up can be tried again by calling
    // once more.
    g_PmicStarted = 1;
    NKDbgPrintfW(u"[PMIC]: PMICLIB_InitIFFT successfully initialized.\r\n");
    return PMIC_STATUS_SUCCESS;
}

// The range check comes before code(), whose subtraction relies on it. ADTV1 receives the new code
// before 1 is written to VCC1, and a failed first write returns with VCC1 untouched.
DWORD lp3972_PMICLIB_SetVccCore(DWORD mv) {
    NKDbgPrintfW(u"[PMIC] lp3972_PMICLIB_SetVccCore: %d.\r\n", mv);
    if (!inRange(mv)) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_SetVccCore Failed in Parameter Checking (ulMv = %d).\r\n", mv);
        return PMIC_STATUS_INVALID_PARAMETER;
    }
    const BYTE c = code(mv);
    DWORD s = PMICLIB_Write(LP3972_REG_ADTV1, c);
    if (s != PMIC_STATUS_SUCCESS) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_SetVccCore Failed in xxx_PMICLIB_Write  ADTV1 (ulStatus = %d).\r\n", s);
        return s;
    }
    s = PMICLIB_Write(LP3972_REG_VCC1, 1);
    if (s != PMIC_STATUS_SUCCESS) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_SetVccCore Failed in xxx_PMICLIB_Write VCC1 (ulStatus = %d).\r\n", s);
        return s;
    }
    // Reached only after both writes succeed. After a failed VCC1 write, lp3972_PMICLIB_GetVccCore
    // goes on reporting the previous setting.
    g_VccCoreShadow = c;
    return PMIC_STATUS_SUCCESS;
}

// The answer is computed from the shadow, not read from the chip. It is therefore the requested
// voltage rounded down to a step, and before the first successful set it is LP3972_MIN_MV, since
// the shadow starts at 0.
DWORD lp3972_PMICLIB_GetVccCore(DWORD* mv) {
    if (!mv) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_GetVccCore Failed in pulMv NULL pointer.\r\n");
        return PMIC_STATUS_INVALID_PARAMETER;
    }
    *mv = millivolts(g_VccCoreShadow);
    NKDbgPrintfW(u"[PMIC] lp3972_PMICLIB_GetVccCore: %d.\r\n", *mv);
    return PMIC_STATUS_SUCCESS;
}

// Same range rule and rounding as the core voltage, but a single register write is enough here.
DWORD PMICLIB_SetVccSRAM(DWORD mv) {
    if (!inRange(mv)) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_SetVccSRAM Failed in Parameter Checking (ulMv = %d).\r\n", mv);
        return PMIC_STATUS_INVALID_PARAMETER;
    }
    const BYTE c = code(mv);
    const DWORD s = PMICLIB_Write(LP3972_REG_SRAM, c);
    if (s != PMIC_STATUS_SUCCESS) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_SetVccSRAM Failed in xxx_PMICLIB_Write (ulStatus = %d).\r\n", s);
        return s;
    }
    g_VccSramShadow = c;
    return PMIC_STATUS_SUCCESS;
}

DWORD PMICLIB_GetVccSRAM(DWORD* mv) {
    if (!mv) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_GetVccSRAM Failed in pulMv NULL pointer.\r\n");
        return PMIC_STATUS_INVALID_PARAMETER;
    }
    *mv = millivolts(g_VccSramShadow);
    return PMIC_STATUS_SUCCESS;
}

// Validates only: no register is written on any path. Id 1 passes because its chip event 3 is
// below the limit, while the other mapped ids carry 0x17 and are refused as invalid parameters.
DWORD lp3972_PMICLIB_EnableEvent(DWORD id) {
    if (id >= PMIC_EVENT_COUNT) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_EnableEvent Failed in invalid enPMICPlatEventId.\r\n");
        return PMIC_STATUS_INVALID_PARAMETER;
    }
    const PMIC_EVENT_MAP& m = g_Lp3972EventMap[id];
    if (m.eventId != id) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_EnableEvent Failed in enPMICPlatEventId checking.\r\n");
        return PMIC_STATUS_INVALID_PARAMETER;
    }
    if (m.chipEvent >= kFirstUnsupportedChipEvent) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_EnableEvent Failed, the specified event %d are not supported.\r\n", id);
        return PMIC_STATUS_INVALID_PARAMETER;
    }
    if (id != 1) NKDbgPrintfW(u"[PMIC]: lp3972_PMICLIB_EnableEvent: not support !\r\n");
    return PMIC_STATUS_SUCCESS;
}

// Applies the same three checks as the enable call, but refuses an unsupported event without a log
// line. It writes no register either.
DWORD lp3972_PMICLIB_DisableEvent(DWORD id) {
    if (id >= PMIC_EVENT_COUNT) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_DisableEvent Failed in invalid enPMICPlatEventId.\r\n");
        return PMIC_STATUS_INVALID_PARAMETER;
    }
    const PMIC_EVENT_MAP& m = g_Lp3972EventMap[id];
    if (m.eventId != id) {
        NKDbgPrintfW(u"[PMIC]: PMICLIB_DisableEvent Failed in enPMICPlatEventId checking.\r\n");
        return PMIC_STATUS_INVALID_PARAMETER;
    }
    if (m.chipEvent >= kFirstUnsupportedChipEvent) return PMIC_STATUS_INVALID_PARAMETER;
    if (id != 1) NKDbgPrintfW(u"[PMIC]: lp3972_PMICLIB_DisableEvent: not support !\r\n");
    return PMIC_STATUS_SUCCESS;
}

// The bounds check must precede the table lookup. The statuses tell the cases apart: a bad number
// is an invalid parameter, an empty op is not supported, and a misplaced row or a failed register
// write is a failure.
DWORD lp3972_PMICLIB_OperatePowerDomain(DWORD domain, BOOL on) {
    if (domain >= PMIC_DOMAIN_COUNT) {
        NKDbgPrintfW(u"[PMIC]:  lp3972_PMICLIB_OperatePowerDomain failed, invalid lp3972 domain\r\n");
        return PMIC_STATUS_INVALID_PARAMETER;
    }
    const PMIC_DOMAIN_OP& row = g_Lp3972Domains[domain];
    if (row.domain != domain) {
        NKDbgPrintfW(u"[PMIC]:  lp3972_PMICLIB_OperatePowerDomain internal error, invalid lp3972 domain map\r\n");
        return PMIC_STATUS_FAILURE;
    }
    if (!row.op) {
        NKDbgPrintfW(u"[PMIC]:  lp3972_PMICLIB_OperatePowerDomain failed, unsupported domain op\r\n");
        return PMIC_STATUS_NOT_SUPPORTED;
    }
    if (!row.op(domain, on)) {
        NKDbgPrintfW(u"[PMIC]:  lp3972_PMICLIB_OperatePowerDomain error, domain op failed\r\n");
        return PMIC_STATUS_FAILURE;
    }
    return PMIC_STATUS_SUCCESS;
}

DWORD lp3972_PMICLIB_GetPowerDomainNumber(DWORD* count) {
    const DWORD n = PMIC_DOMAIN_COUNT;
    if (!CallerStoreWord(count, n)) {
        NKDbgPrintfW(u"[PMIC]:  lp3972_PMICLIB_GetPowerDomainNumber: invalid user buffer\r\n");
        return PMIC_STATUS_INVALID_PARAMETER;
    }
    return PMIC_STATUS_SUCCESS;
}

// Writes through both pointers directly, so they must be valid, and domains needs room for every
// match: two entries for client 11, giving 2 and 3. An unlisted client gets a count of 0 and still
// a success status, with domains untouched.
DWORD lp3972_PMICLIB_GetClientDomains(DWORD client, DWORD* count, DWORD* domains) {
    DWORD n = 0;
    for (const PMIC_CLIENT_DOMAIN& m : g_Lp3972ClientDomains)
        if (m.client == client && m.domain < PMIC_DOMAIN_COUNT) domains[n++] = m.domain;
    *count = n;
    return PMIC_STATUS_SUCCESS;
}

BOOL Op_V3(DWORD, BOOL on) {
    return opV3V4(0x1, on, u"PMIC: Op_V3: +++ g_V3V4Enable is 0x%x \r\n", u"PMIC: Op_V3: --- g_V3V4Enable is 0x%x \r\n");
}

BOOL Op_V4(DWORD, BOOL on) {
    return opV3V4(0x4, on, u"PMIC: Op_V4: +++ g_V3V4Enable is 0x%x \r\n", u"PMIC: Op_V4: --- g_V3V4Enable is 0x%x \r\n");
}

BOOL Op_V6(DWORD, BOOL on) {
    static constexpr const WCHAR* kMsg[5] = {
        u"PMIC: Op_V6: +++ g_V6V7 is 0x%x \r\n", u"PMIC: Op_V6: --- g_V6V7 is 0x%x \r\n",
        u"PMIC: Op_V6: +++ g_V6V7Enable is 0x%x \r\n", u"PMIC: Op_V6: --- g_V6V7Enable is 0x%x \r\n",
        u"[PMIC]: Op_V6 Failed in PMICLIB_Write (ulStatus = %d).\r\n"};
    // V6 owns select bits 0x0C and enable bit 0x2; V7 uses 0xC0 and 0x4. The masks must not
    // overlap, as both supplies share the two shadows.
    return opV6V7(0x0C, 0x2, on, kMsg);
}

BOOL Op_V7(DWORD, BOOL on) {
    static constexpr const WCHAR* kMsg[5] = {
        u"PMIC: Op_V7: +++ g_V6V7 is 0x%x \r\n", u"PMIC: Op_V7: --- g_V6V7 is 0x%x \r\n",
        u"PMIC: Op_V7: +++ g_V6V7Enable is 0x%x \r\n", u"PMIC: Op_V7: --- g_V6V7Enable is 0x%x \r\n",
        u"[PMIC]: Op_V7 Failed in PMICLIB_Write (ulStatus = %d).\r\n"};
    return opV6V7(0xC0, 0x4, on, kMsg);
}

// Clears memory only; the chip registers, the stored address and the started flag keep their
// values. The next supply switch builds on zero, so turning V4 on right afterwards writes 0x4 and
// drops a V3 bit the chip may still hold.
DWORD lp3972_PMICLIB_ResetShadows() {
    g_VccCoreShadow = 0;
    g_VccSramShadow = 0;
    g_V6V7 = 0;
    g_V3V4Enable = 0;
    g_V6V7Enable = 0;
    return PMIC_STATUS_SUCCESS;
}

DWORD lp3972_PMICLIB_GetBothTrue(DWORD* a, DWORD* b) {
    *a = 1;
    *b = 1;
    return PMIC_STATUS_SUCCESS;
}

DWORD lp3972_PMICLIB_GetZero(DWORD* out) {
    const DWORD zero = 0;
    CallerStoreWord(out, zero);
    return PMIC_STATUS_SUCCESS;
}

DWORD lp3972_PMICLIB_Nop0() { return PMIC_STATUS_SUCCESS; }
DWORD lp3972_PMICLIB_Nop1() { return PMIC_STATUS_SUCCESS; }
DWORD lp3972_PMICLIB_Unsupported(DWORD) { return PMIC_STATUS_NOT_SUPPORTED; }
DWORD lp3972_PMICLIB_ChipIoStart() {
    PMICLIB_ChipIoInit();
    return PMIC_STATUS_SUCCESS;
}

// Clears before setting, so a bit named in both masks ends up set: 0x0F with set 0x10 and clear
// 0x03 becomes 0x1C. A failed read returns before anything is written. The shadows are not
// updated, so a change made here to a supply register is overwritten by the next Op_ call that
// writes it.
DWORD PMICLIB_Modify(BYTE reg, BYTE set, BYTE clear) {
    BYTE v = 0;
    DWORD s = PMICLIB_Read(reg, &v);
    if (s != PMIC_STATUS_SUCCESS) return s;
    return PMICLIB_Write(reg, static_cast<BYTE>((v & ~clear) | set));
}

}  // extern "C"
