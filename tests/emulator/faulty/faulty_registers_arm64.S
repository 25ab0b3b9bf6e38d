/* Stand-ins for Pass that each break one rule of the ARM64 Windows convention, handing back no */
/* block (address 0, length 0). */
    .text

/* Its inner routine restores x19 and x20 each from the other's slot, as a hand-written exit path */
/* with its loads swapped does. The exported part keeps x19 and x20 itself, as the DLL's compiled */
/* code around a loop would, so a check at the host's call alone sees nothing: only a check at the */
/* inner call's own return can. */
    .globl PassSwappingRegisters
    .p2align 2
PassSwappingRegisters:
    stp x29, x30, [sp, #-32]!
    stp x19, x20, [sp, #16]
    str xzr, [x2]  /* no block: address 0, length 0 */
    str wzr, [x3]
    bl SwapsX19AndX20
    ldp x19, x20, [sp, #16]
    ldp x29, x30, [sp], #32
    ret

    .p2align 2
SwapsX19AndX20:
    stp x19, x20, [sp, #-16]!
    mov x19, #1
    mov x20, #2
    ldp x20, x19, [sp], #16
    ret

/* Its inner routine uses d8 as scratch, which only the low halves of v0-v7 and v16-v31 are; the */
/* exported part keeps d8 itself. */
    .globl PassLosingD8InAnInnerCall
    .p2align 2
PassLosingD8InAnInnerCall:
    stp x29, x30, [sp, #-32]!
    str d8, [sp, #16]
    str xzr, [x2]
    str wzr, [x3]
    bl ClearsD8
    ldr d8, [sp, #16]
    ldp x29, x30, [sp], #32
    ret

    .p2align 2
ClearsD8:
    fmov d8, xzr
    ret

/* Borrows x18, which Linux code may use as scratch but Windows keeps pointing at the thread's TEB, */
/* and puts it back before returning. */
    .globl PassBorrowingX18
    .p2align 2
PassBorrowingX18:
    mov x9, x18
    mov x18, #0
    str xzr, [x2]
    str wzr, [x3]
    mov x18, x9
    ret

/* Moves SP by 8 bytes and back, leaving it misaligned for two instructions. */
    .globl PassMisaligningSp
    .p2align 2
PassMisaligningSp:
    sub sp, sp, #8
    str xzr, [x2]
    str wzr, [x3]
    add sp, sp, #8
    ret

    .section .drectve
    .ascii " -export:PassSwappingRegisters -export:PassLosingD8InAnInnerCall -export:PassBorrowingX18"
    .ascii " -export:PassMisaligningSp"
