/* A stand-in for Pass that looks its bytes up in a table built in its own frame, and goes on */
/* reading the table after releasing the frame, from below SP. The table maps each byte to itself, */
/* so as long as nothing writes below SP the result is the input: only an interruption between */
/* the release and the reads, which Windows may make at any instruction, changes it. */
    .text
    .globl PassReadingBelowItsStack
    .p2align 2
PassReadingBelowItsStack:
    stp x29, x30, [sp, #-48]!
    mov x29, sp
    stp x19, x20, [sp, #16]
    stp x21, x22, [sp, #32]
    mov x19, x0  /* data, length, block, blockLength */
    mov w20, w1
    mov x21, x2
    mov x22, x3
    adrp x8, __imp_GetProcessHeap
    ldr x8, [x8, :lo12:__imp_GetProcessHeap]
    blr x8
    mov w1, #0
    mov w2, w20
    adrp x8, __imp_HeapAlloc
    ldr x8, [x8, :lo12:__imp_HeapAlloc]
    blr x8
    str x0, [x21]
    str w20, [x22]

    sub sp, sp, #256  /* the table, T[k] = k */
    mov x9, #0
1:  strb w9, [sp, x9]
    add x9, x9, #1
    cmp x9, #256
    b.ne 1b
    add sp, sp, #256  /* the frame released too early */

    sub x10, sp, #256
    mov w9, #0
2:  cmp w9, w20
    b.ge 3f
    ldrb w11, [x19, w9, uxtw]
    ldrb w11, [x10, x11]
    strb w11, [x0, w9, uxtw]
    add w9, w9, #1
    b 2b
3:  ldp x21, x22, [sp, #32]
    ldp x19, x20, [sp, #16]
    ldp x29, x30, [sp], #48
    ret

    .section .drectve
    .ascii " -export:PassReadingBelowItsStack"
