@ The frequency-change sequence (IPM_DFM_FcsSequence). Between the self-refresh request and
@ its release DRAM cannot be read, so the body and its literal pool are first loaded into
@ locked instruction and data cache lines (run from the uncached alias of this code while
@ that happens) and the TLB entries of the PMUA, PMUM and DRAM-controller blocks are locked.
@ The parameters are loaded into registers before DRAM goes to sleep; the caller's
@ registers are kept on the stack, which is touched again only after DRAM is back.
@
@ void IPM_DFM_FcsSequence(const IPM_FCS_PARAMS *params)
@   params: fccr, ccr, pll2cr, pll2_reg1, PMUA va, PMUM va, DRAM controller va

        .syntax unified
        .arm
        .text

        .equ    PMUM_FCCR,              0x08
        .equ    PMUM_PLL2CR,            0x34
        .equ    PMUM_PLL2_REG1,         0x60
        .equ    PMUM_PLL2_REG2,         0x64
        .equ    PMUA_CCR,               0x04
        .equ    PMUA_ISR,               0xA0
        .equ    PMUA_MC_SLP_REQ_AP,     0xB4
        .equ    PMUA_MC_SW_SLP_TYPE,    0xC0

        .global IPM_DFM_FcsSequence
        .type   IPM_DFM_FcsSequence, %function
        .align  5
IPM_DFM_FcsSequence:
        stmfd   sp!, {r0-r12, lr}
        ldmia   r0, {r4-r10}            @ r4 fccr, r5 ccr, r6 pll2cr, r7 reg1, r8 PMUA, r9 PMUM, r10 DMCU

        @ 1. Continue through the uncached alias of the lock code while the caches are filled.
        adr     r0, fcs_lock
        bl      OALVAtoPA
        mov     r1, #0
        bl      OALPAtoVA
        mov     pc, r0
fcs_lock:
        mrc     p15, 0, r0, c9, c0, 1
        orr     r0, r0, #0xF
        mcr     p15, 0, r0, c9, c0, 1   @ instruction lockdown on
        mrc     p15, 0, r11, c9, c0, 0  @ s: data lockdown
        bic     r0, r11, #8
        orr     r0, r0, #7
        mcr     p15, 0, r0, c9, c0, 0
        ldr     r1, =fcs_body
        bic     r1, r1, #0x7F
        ldr     r2, =fcs_body_end
1:      mcr     p15, 0, r1, c7, c5, 1   @ invalidate the instruction line
        mcr     p15, 0, r1, c7, c13, 1  @ prefetch it
        mcr     p15, 0, r1, c7, c6, 1   @ invalidate the data line
        ldr     r0, [r1]                @ and load it
        add     r1, r1, #32
        cmp     r1, r2
        blo     1b
        bic     r0, r11, #0xF
        mcr     p15, 0, r0, c9, c0, 1
        orr     r0, r11, #8
        mcr     p15, 0, r0, c9, c0, 0
        ldr     pc, =fcs_body           @ back at the cached address
        .ltorg

        .macro  tlb_lock reg
        mcr     p15, 0, \reg, c8, c7, 1
        mrc     p15, 0, r0, c10, c0, 0
        orr     r0, r0, #1
        mcr     p15, 0, r0, c10, c0, 0
        ldr     r1, [\reg]
        bic     r0, r0, #1
        mcr     p15, 0, r0, c10, c0, 0
        .endm

        .align  7
fcs_body:
        @ 2. TLB entries of the three blocks.
        tlb_lock r8
        tlb_lock r9
        tlb_lock r10
        @ 3. DRAM into self-refresh.
        mov     r0, #0
        str     r0, [r8, #PMUA_MC_SW_SLP_TYPE]
        mov     r0, #1
        str     r0, [r8, #PMUA_MC_SLP_REQ_AP]
2:      ldr     r0, [r8, #PMUA_MC_SLP_REQ_AP]
        tst     r0, #2
        beq     2b
        @ 4. The intermediate point.
        ldr     r0, =0x00004290
        str     r0, [r9, #PMUM_FCCR]
        ldr     r0, =0x00C48001
        str     r0, [r8, #PMUA_CCR]
        orr     r0, r0, #0x0F000000
        str     r0, [r8, #PMUA_CCR]
3:      ldr     r0, [r8, #PMUA_ISR]
        tst     r0, #2
        beq     3b
        mov     r0, #0
        str     r0, [r8, #PMUA_ISR]
        @ 5. PLL2.
        orr     r0, r6, #0x200
        bic     r0, r0, #0x100
        str     r0, [r9, #PMUM_PLL2CR]
        tst     r4, #0x41000000
        beq     4f
        str     r7, [r9, #PMUM_PLL2_REG1]
        ldr     r0, =0x84000070
        str     r0, [r9, #PMUM_PLL2_REG2]
        ldr     r0, [r9, #PMUM_PLL2CR]
        orr     r0, r0, #0x300
        str     r0, [r9, #PMUM_PLL2CR]
4:      @ 6. The target point.
        str     r4, [r9, #PMUM_FCCR]
        bic     r0, r5, #0x0F000000
        str     r0, [r8, #PMUA_CCR]
        orr     r0, r5, #0x0F000000
        str     r0, [r8, #PMUA_CCR]
5:      ldr     r0, [r8, #PMUA_ISR]
        tst     r0, #2
        beq     5b
        mov     r0, #0
        str     r0, [r8, #PMUA_ISR]
        @ 7. The DRAM controller.
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        mov     r0, #0x80000000
        str     r0, [r10, #0x240]
        mov     r0, #0x40
        str     r0, [r10, #0x80]
        ldr     r0, =0x03000100
        str     r0, [r10, #0x120]
        mov     r0, #0
        str     r0, [r10, #0x80]
        ldr     r0, [r10, #0x230]
        bic     r0, r0, #0xF0000000
        orr     r0, r0, #0x80000000
        str     r0, [r10, #0x230]
        mov     r0, #0x20000000
        str     r0, [r10, #0x240]
        mov     r0, #0x08000000
        str     r0, [r10, #0x240]
        mov     r1, #0x200
6:      subs    r1, r1, #2
        bne     6b
        str     r0, [r10, #0x240]
        @ 8. DRAM back.
        mov     r0, #0
        str     r0, [r8, #PMUA_MC_SW_SLP_TYPE]
        str     r0, [r8, #PMUA_MC_SLP_REQ_AP]
7:      ldr     r0, [r8, #PMUA_MC_SLP_REQ_AP]
        tst     r0, #2
        bne     7b
        @ 9. Unlock the data lines, drop the instruction cache.
        mrc     p15, 0, r0, c9, c0, 0
        bic     r0, r0, #8
        mcr     p15, 0, r0, c9, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 0
        ldmfd   sp!, {r0-r12, pc}
        .ltorg
fcs_body_end:
        .size   IPM_DFM_FcsSequence, . - IPM_DFM_FcsSequence

        .section .note.GNU-stack, "", %progbits
