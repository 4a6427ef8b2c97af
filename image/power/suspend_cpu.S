@ The CPU's side of suspend to RAM: the CPU save (OALCpuSleep), the resume entry the boot
@ loader calls with the MMU off (OALCpuResume), the routine copied into on-chip SRAM that
@ cuts the power (OALSramPowerOff, 112 bytes at most, position-independent: its only
@ constant is in its own literal pool) and the jump into its copy (OALCallSramPowerOff).
@ Offsets into OAL_SUSPEND_SAVE_AREA are those power/suspend.h asserts.

        .syntax unified
        .arm
        .text

        .equ    AREA_CHECKSUM, 0x00
        .equ    AREA_WORDCOUNT, 0x04
        .equ    AREA_VA, 0x08
        .equ    AREA_MODEMASK, 0x0C
        .equ    AREA_CPSR, 0x10
        .equ    AREA_SPSR, 0x14
        .equ    AREA_R0, 0x18
        .equ    AREA_R1, 0x1C
        .equ    AREA_SYS, 0x54
        .equ    AREA_FIQ, 0x5C
        .equ    AREA_IRQ, 0x7C
        .equ    AREA_ABT, 0x88
        .equ    AREA_UND, 0x94
        .equ    AREA_SVC, 0xA0
        .equ    AREA_CTRL, 0xAC
        .equ    AREA_AUX, 0xB0
        .equ    AREA_TTB, 0xB4
        .equ    AREA_DOMAIN, 0xB8
        .equ    AREA_PID, 0xBC
        .equ    AREA_CPACCESS, 0xC0
        .equ    AREA_EXTRA, 0xC4
        .equ    HEADER_BYTES, 0xC8
        .equ    SAVE_WORDS, 3166

@ Stores SPSR, sp and lr of the mode just entered into the slot at [r0, #slot].
        .macro  SAVE3 slot
        mrs     r1, spsr
        str     r1, [r0, #\slot]
        str     sp, [r0, #\slot + 4]
        str     lr, [r0, #\slot + 8]
        .endm
        .macro  LOAD3 slot
        ldr     r1, [r4, #\slot]
        msr     spsr_cxsf, r1
        ldr     sp, [r4, #\slot + 4]
        ldr     lr, [r4, #\slot + 8]
        .endm

@ void OALCpuSleep(OAL_SUSPEND_SAVE_AREA *area, DWORD 0): never returns by itself.
        .global OALCpuSleep
        .type   OALCpuSleep, %function
        .align  2
OALCpuSleep:
        stmfd   sp!, {r0-r12, lr}
        str     r0, [r0, #AREA_R0]
        add     r0, r0, #AREA_R1
        stmia   r0, {r1-r12, sp, lr}
        sub     r0, r0, #AREA_R1
        mrs     r1, cpsr
        str     r1, [r0, #AREA_CPSR]
        and     r2, r1, #0x1F
        cmp     r2, #0x1F
        mrsne   r3, spsr
        strne   r3, [r0, #AREA_SPSR]
        ldr     r4, [r0, #AREA_MODEMASK]
        tst     r4, #0x01                       @ SYS
        beq     1f
        msr     cpsr_c, #0xDF
        str     sp, [r0, #AREA_SYS]
        str     lr, [r0, #AREA_SYS + 4]
1:      tst     r4, #0x04                       @ FIQ
        beq     2f
        msr     cpsr_c, #0xD1
        mrs     r1, spsr
        str     r1, [r0, #AREA_FIQ]
        add     r2, r0, #AREA_FIQ + 4
        stmia   r2, {r8-r12, sp, lr}
2:      tst     r4, #0x02                       @ IRQ
        beq     3f
        msr     cpsr_c, #0xD2
        SAVE3   AREA_IRQ
3:      tst     r4, #0x08                       @ ABT
        beq     4f
        msr     cpsr_c, #0xD7
        SAVE3   AREA_ABT
4:      tst     r4, #0x10                       @ UND
        beq     5f
        msr     cpsr_c, #0xDB
        SAVE3   AREA_UND
5:      msr     cpsr_c, #0xD3                   @ SVC, IRQ and FIQ off from here on
        tst     r4, #0x20
        beq     6f
        SAVE3   AREA_SVC
6:      mrc     p15, 0, r1, c1, c0, 0
        str     r1, [r0, #AREA_CTRL]
        mrc     p15, 0, r1, c1, c0, 1
        str     r1, [r0, #AREA_AUX]
        mrc     p15, 0, r1, c2, c0, 0
        str     r1, [r0, #AREA_TTB]
        mrc     p15, 0, r1, c3, c0, 0
        str     r1, [r0, #AREA_DOMAIN]
        mrc     p15, 0, r1, c13, c0, 0
        str     r1, [r0, #AREA_PID]
        mrc     p15, 0, r1, c15, c1, 0
        str     r1, [r0, #AREA_CPACCESS]
        ldr     r1, [r0, #AREA_EXTRA]
        add     r1, r1, #HEADER_BYTES
        mov     r1, r1, lsr #2
        str     r1, [r0, #AREA_WORDCOUNT]
        mov     r4, r0
        add     r0, r0, #AREA_WORDCOUNT
        bl      OALSaveAreaChecksum
        str     r0, [r4, #AREA_CHECKSUM]
        mov     r0, r4
        b       OALCpuSleepFinish               @ the record, the clean, SRAM: no return
        .size   OALCpuSleep, . - OALCpuSleep
        .ltorg

@ DWORD OALCpuResume(void): entered by the boot loader with a branch-with-link, MMU off.
@ Returns r0 = 1 to the loader when the save area is not this image's whole, intact area;
@ otherwise returns from OALCpuSleep into OALSuspend.
        .global OALCpuResume
        .type   OALCpuResume, %function
        .align  2
OALCpuResume:
        mov     r10, lr                         @ the loader's return address
        msr     cpsr_c, #0xD3
        mov     r0, #0
        ldr     r4, [r0, #4]                    @ the save area (physical)
        @ Only this image's own area, with its own word count, is summed.
        adr     r5, OALCpuResume
        ldr     r6, =OALCpuResume
        ldr     r7, =g_oalSaveArea
        sub     r8, r7, r6
        add     r8, r8, r5                      @ where this image's area lies
        cmp     r4, r8
        bne     resume_refused
        ldr     r1, [r4, #AREA_WORDCOUNT]
        ldr     r2, =SAVE_WORDS
        cmp     r1, r2
        bne     resume_refused
        ldr     r2, [r4, #AREA_VA]
        cmp     r2, r7
        bne     resume_refused
        mov     r0, #0x5A00
        orr     r0, r0, #0x72
        add     r2, r4, #AREA_WORDCOUNT
7:      ldr     r3, [r2], #4
        add     r0, r0, r3
        mov     r0, r0, ror #31
        subs    r1, r1, #1
        bne     7b
        ldr     r3, [r4, #AREA_CHECKSUM]
        cmp     r0, r3
        bne     resume_refused

        mov     r0, #0
        mcr     p15, 0, r0, c7, c7, 0           @ both caches
        mcr     p15, 0, r0, c7, c10, 4          @ drain
        mcr     p15, 0, r0, c8, c7, 0           @ both TLBs
        ldr     r1, [r4, #AREA_CPACCESS]
        mcr     p15, 0, r1, c15, c1, 0
        ldr     r1, [r4, #AREA_PID]
        mcr     p15, 0, r1, c13, c0, 0
        ldr     r1, [r4, #AREA_DOMAIN]
        mcr     p15, 0, r1, c3, c0, 0
        ldr     r1, [r4, #AREA_TTB]
        mcr     p15, 0, r1, c2, c0, 0
        ldr     r1, [r4, #AREA_AUX]
        mcr     p15, 0, r1, c1, c0, 1

        @ Identity mapping of this code's section and the table's section.
        ldr     r5, [r4, #AREA_TTB]
        bic     r5, r5, #0xFF
        adr     r6, OALCpuResume
        mov     r6, r6, lsr #20
        mov     r7, r5, lsr #20
        ldr     r8, [r5, r6, lsl #2]
        ldr     r9, [r5, r7, lsl #2]
        ldr     r2, =0x40E
        orr     r3, r2, r6, lsl #20
        str     r3, [r5, r6, lsl #2]
        orr     r3, r2, r7, lsl #20
        str     r3, [r5, r7, lsl #2]
        ldr     r11, [r4, #AREA_VA]             @ the area through its virtual address later

        ldr     r1, [r4, #AREA_CTRL]
        bic     r1, r1, #0x04000000             @ L2 off until the post-wake fixup
        ldr     r2, =resume_mapped
        mcr     p15, 0, r1, c1, c0, 0           @ the MMU comes on
        mrc     p15, 0, r3, c2, c0, 0
        mov     r3, r3
        mov     pc, r2
resume_mapped:
        @ The kept entries back through the identity mapping, out of the cache, and the
        @ TLBs rid of the identity entries.
        add     r3, r5, r6, lsl #2
        str     r8, [r3]
        mcr     p15, 0, r3, c7, c10, 1
        add     r3, r5, r7, lsl #2
        str     r9, [r3]
        mcr     p15, 0, r3, c7, c10, 1
        mov     r3, #0
        mcr     p15, 0, r3, c7, c10, 4
        mcr     p15, 0, r3, c8, c7, 0
        mov     r4, r11
        ldr     r5, [r4, #AREA_MODEMASK]
        tst     r5, #0x20
        beq     1f
        msr     cpsr_c, #0xD3
        LOAD3   AREA_SVC
1:      tst     r5, #0x10
        beq     2f
        msr     cpsr_c, #0xDB
        LOAD3   AREA_UND
2:      tst     r5, #0x08
        beq     3f
        msr     cpsr_c, #0xD7
        LOAD3   AREA_ABT
3:      tst     r5, #0x02
        beq     4f
        msr     cpsr_c, #0xD2
        LOAD3   AREA_IRQ
4:      tst     r5, #0x04
        beq     5f
        msr     cpsr_c, #0xD1
        ldr     r1, [r4, #AREA_FIQ]
        msr     spsr_cxsf, r1
        add     r2, r4, #AREA_FIQ + 4
        ldmia   r2, {r8-r12, sp, lr}
5:      tst     r5, #0x01
        beq     6f
        msr     cpsr_c, #0xDF
        ldr     sp, [r4, #AREA_SYS]
        ldr     lr, [r4, #AREA_SYS + 4]
6:      ldr     r1, [r4, #AREA_CPSR]
        msr     cpsr_cxsf, r1
        and     r2, r1, #0x1F
        cmp     r2, #0x1F
        ldrne   r3, [r4, #AREA_SPSR]
        msrne   spsr_cxsf, r3
        add     r0, r4, #AREA_R1
        ldmia   r0, {r1-r12, sp, lr}
        ldr     r0, [r0, #-4]
        ldmfd   sp!, {r0-r12, lr}               @ what OALCpuSleep pushed
        bx      lr                              @ back into OALSuspend
resume_refused:
        mov     r0, #1
        mov     pc, r10
        .size   OALCpuResume, . - OALCpuResume
        .ltorg

@ void OALSramPowerOff(DWORD dmcuVa): runs from its SRAM copy on the SRAM stack.
        .global OALSramPowerOff
        .type   OALSramPowerOff, %function
        .align  2
OALSramPowerOff:
        mov     r1, #1
        str     r1, [r0, #0x7E0]
        mov     r1, #0x40
        str     r1, [r0, #0x120]                @ DRAM into self-refresh
        mov     r2, #0x100000
1:      subs    r2, r2, #1
        bne     1b
        ldr     r3, sram_cpld_power_off
        mov     r1, #1
        strh    r1, [r3]                        @ the board logic removes the power
2:      nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        b       2b
sram_cpld_power_off:
        .word   0xBF7F0008
OALSramPowerOff_end:
        .size   OALSramPowerOff, . - OALSramPowerOff
        .if     (OALSramPowerOff_end - OALSramPowerOff) > 112
        .error  "OALSramPowerOff does not fit in its 112 bytes of SRAM"
        .endif

@ void OALCallSramPowerOff(DWORD entryVa, DWORD dmcuVa, DWORD stackTop)
        .global OALCallSramPowerOff
        .type   OALCallSramPowerOff, %function
        .align  2
OALCallSramPowerOff:
        mov     sp, r2
        mov     r3, r0
        mov     r0, r1
        mov     pc, r3
        .size   OALCallSramPowerOff, . - OALCallSramPowerOff

        .section .note.GNU-stack, "", %progbits
