@ The trace extension's data-abort vector while it captures. It runs as the exception entry,
@ in abort mode on the kernel's abort stack, and keeps every register of the interrupted
@ code: a trace-buffer-full debug event (fault status bit 9, method of entry 0b110 in the
@ debug control register) becomes a record and execution resumes at the interrupted
@ instruction; every other abort continues in the kernel's own handler with the registers
@ as they came.

        .text
        .arm
        .align  2
        .global XSCDBG_DataAbortHook
        .type   XSCDBG_DataAbortHook, %function
XSCDBG_DataAbortHook:
        stmfd   sp!, {r0-r3, r12, lr}
        mrc     p15, 0, r0, c5, c0, 0           @ fault status
        tst     r0, #0x200                      @ a debug event?
        beq     1f
        mrc     p14, 0, r0, c10, c0, 0          @ debug control and status
        and     r0, r0, #0x1C                   @ method of entry
        cmp     r0, #0x18                       @ trace buffer full
        bne     1f
        bl      XSCDBG_CaptureRecord
        ldmfd   sp!, {r0-r3, r12, lr}
        subs    pc, lr, #4                      @ back to the interrupted instruction
1:      ldmfd   sp!, {r0-r3, r12, lr}
        sub     sp, sp, #4                      @ a slot for the kernel handler's address
        stmfd   sp!, {r0}
        ldr     r0, =g_XscDbgDesc
        ldr     r0, [r0, #0x20]                 @ the handler kept in the descriptor
        str     r0, [sp, #4]
        ldmfd   sp!, {r0, pc}                   @ r0 as it was, into the kernel's handler
        .size   XSCDBG_DataAbortHook, . - XSCDBG_DataAbortHook
        .ltorg
        .section .note.GNU-stack,"",%progbits
