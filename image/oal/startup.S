@ Reset entry of the image. The boot loader jumps here with the MMU and caches off and
@ r1 = physical address of the boot command line. Nothing of C++ can run before the stack
@ exists, and the image's data must be addressed relative to where the code executes.

        .text
        .arm
        .align  2
        .global StartUp
        .type   StartUp, %function
StartUp:
        @ Physical address of a data word: link address - link(StartUp) + where StartUp runs.
        ldr     r2, =g_CmdLinePA
        ldr     r3, =StartUp
        adr     r4, StartUp
        sub     r2, r2, r3
        add     r2, r2, r4
        str     r1, [r2]                        @ keep the command line's address as given

        msr     cpsr_c, #0xD3                   @ supervisor, IRQ and FIQ masked

        ldr     r0, =0x3FFF
        mcr     p15, 0, r0, c15, c1, 0          @ coprocessors 0-13 accessible
        mrc     p15, 0, r0, c2, c0, 0           @ wait for CP15
        mov     r0, r0
        sub     pc, pc, #4
        mov     r0, #0x78
        mcr     p15, 0, r0, c1, c0, 0           @ MMU, caches, alignment, prediction off
        mrc     p15, 0, r0, c2, c0, 0
        mov     r0, r0
        sub     pc, pc, #4
        mov     r0, #0
        mcr     p15, 0, r0, c8, c7, 0           @ invalidate both TLBs
        mcr     p15, 0, r0, c7, c7, 0           @ both caches and the BTB
        mcr     p15, 0, r0, c7, c10, 4          @ drain the write buffer
        nop
        nop
        nop
        mvn     r0, #0
        mcr     p15, 0, r0, c3, c0, 0           @ all domains manager

        ldr     r0, =0xD405000C                 @ pmum_pocr
        ldr     r1, =0x80E50FFF
        str     r1, [r0]
        ldr     r0, =0xD4051024                 @ pmum_acgr: all clocks on
        mvn     r1, #0
        str     r1, [r0]
        ldr     r0, =0xD4015034                 @ APB clock of the OS-timer unit
        mov     r1, #0x33
        str     r1, [r0]
        mov     r1, #4                          @ unit in reset
        str     r1, [r0]
        mov     r1, #0x33                       @ clocks on, reset released
        str     r1, [r0]

        ldr     sp, =0x076E0000

        bl      OALClearCiuBit4
        bl      OALArgsCheckL2Enable
        cmp     r0, #0
        movne   r0, #1
        movne   r1, #0
        blne    OALL2Enable

        @ Row 0 of the address table starts at the megabyte this code runs in.
        adr     r0, StartUp
        mov     r0, r0, lsr #20
        mov     r0, r0, lsl #20
        ldr     r2, =OEMAddressTable
        ldr     r3, =StartUp
        adr     r4, StartUp
        sub     r2, r2, r3
        add     r2, r2, r4
        str     r0, [r2, #4]

        mov     r0, r2
        bl      KernelStart
1:      b       1b
        .size   StartUp, . - StartUp
        .ltorg

@ The command line's physical address as the loader passed it in r1. It lives in the
@ image's initialised data (not in bss): the kernel start-up library copies the data
@ section from the image after StartUp stored into the image's physical copy, and a bss
@ clear would lose the store.
        .data
        .align  2
        .global g_CmdLinePA
        .type   g_CmdLinePA, %object
g_CmdLinePA:
        .word   0
        .size   g_CmdLinePA, 4
        .section .note.GNU-stack,"",%progbits
