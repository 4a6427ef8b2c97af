@ Deep idle from on-chip SRAM. IPM_DFM_SramIdle is copied to SRAM 0xD1020000 (at most 200
@ bytes, position-independent: its only constant is in its own literal pool), the drain and
@ wait routines to 0xD10200C8 and 0xD10200E8 (32 bytes each); the SRAM idle routine calls
@ them through the addresses it is given. DRAM is in self-refresh around the wait, so the
@ routine keeps everything in registers: the stack (in DRAM) is used only at entry and exit.

        .syntax unified
        .arm
        .text

@ void IPM_DFM_SramIdle(dmcu1D0, dmcu1E0, dmcu7E0, drain, swSlpType, slpReqAp, wait, dmcu120)
        .global IPM_DFM_SramIdle
        .type   IPM_DFM_SramIdle, %function
        .align  5
IPM_DFM_SramIdle:
        stmfd   sp!, {r4-r11, lr}
        ldr     r4, [sp, #36]           @ pmua_mc_sw_slp_type
        ldr     r6, [sp, #44]           @ wait routine
        ldr     r7, [sp, #48]           @ DRAM controller +0x120
        mov     r8, r0                  @ +0x1D0
        mov     r9, r1                  @ +0x1E0
        mov     r10, r2                 @ +0x7E0
        mov     r11, r3                 @ drain routine
        ldr     r2, [r8]                @ kept +0x1D0
        ldr     r3, [r9]                @ kept +0x1E0
        blx     r11
        mov     r0, #1
        str     r0, [r10]
        mov     r0, #0
        str     r0, [r4]
        ldr     r0, [r7]
        orr     r0, r0, #0x01000000
        orr     r0, r0, #0x40
        str     r0, [r7]
        ldr     r0, sram_sr_value
        str     r0, [r8]
        mov     r0, #0
        str     r0, [r9]
        blx     r6                      @ wait for interrupt
        mov     r0, #0
        str     r0, [r4]
        ldr     r0, [r7]
        orr     r0, r0, #0x0C
        str     r0, [r7]
        str     r2, [r8]
        str     r3, [r9]
        mov     r0, #0
        str     r0, [r10]
        blx     r11
        ldmfd   sp!, {r4-r11, pc}
sram_sr_value:
        .word   0x10000009
IPM_DFM_SramIdle_end:
        .size   IPM_DFM_SramIdle, . - IPM_DFM_SramIdle
        .if     (IPM_DFM_SramIdle_end - IPM_DFM_SramIdle) > 200
        .error  "IPM_DFM_SramIdle does not fit in its 200 bytes of SRAM"
        .endif

@ void OALDrainWriteBuffer(void)
        .global OALDrainWriteBuffer
        .type   OALDrainWriteBuffer, %function
        .align  5
OALDrainWriteBuffer:
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4
        bx      lr
        .size   OALDrainWriteBuffer, . - OALDrainWriteBuffer

@ void IPM_DFM_WaitForInterrupt(void)
        .global IPM_DFM_WaitForInterrupt
        .type   IPM_DFM_WaitForInterrupt, %function
        .align  5
IPM_DFM_WaitForInterrupt:
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4
        mcr     p15, 0, r0, c7, c0, 4
        bx      lr
        .size   IPM_DFM_WaitForInterrupt, . - IPM_DFM_WaitForInterrupt

@ void IPM_DFM_CallSram(DWORD entry, const IPM_SRAM_IDLE_ARGS *args): calls the SRAM copy
@ with the eight words of args as its arguments.
        .global IPM_DFM_CallSram
        .type   IPM_DFM_CallSram, %function
        .align  5
IPM_DFM_CallSram:
        stmfd   sp!, {r4, lr}
        mov     r12, r0
        ldr     r0, [r1, #16]
        ldr     r2, [r1, #20]
        ldr     r3, [r1, #24]
        ldr     r4, [r1, #28]
        stmfd   sp!, {r0, r2, r3, r4}   @ arguments 5 to 8
        ldmia   r1, {r0-r3}
        blx     r12
        add     sp, sp, #16
        ldmfd   sp!, {r4, pc}
        .size   IPM_DFM_CallSram, . - IPM_DFM_CallSram

        .section .note.GNU-stack, "", %progbits
