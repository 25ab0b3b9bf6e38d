/* Stand-ins for Pass that each break one rule of the x64 Windows convention in an inner routine, */
/* under an exported part that keeps the registers itself, so that a check at the host's call */
/* alone sees nothing: only a check at the inner call's own return can. Each hands back no block */
/* (address 0, length 0). */
    .text

/* Restores RSI and RDI each from the other's slot, as a hand-written exit path with its pops */
/* swapped does. */
    .globl PassSwappingRegisters
PassSwappingRegisters:
    pushq %rsi
    pushq %rdi
    subq $40, %rsp  /* home space, RSP 16-byte aligned at the call */
    movq $0, (%r8)
    movl $0, (%r9)
    call SwapsRsiAndRdi
    addq $40, %rsp
    popq %rdi
    popq %rsi
    ret

SwapsRsiAndRdi:
    pushq %rsi
    pushq %rdi
    movl $1, %esi
    movl $2, %edi
    popq %rsi
    popq %rdi
    ret

/* Uses XMM6 as scratch, which only XMM0-XMM5 are. */
    .globl PassLosingXmm6InAnInnerCall
PassLosingXmm6InAnInnerCall:
    subq $56, %rsp
    movdqu %xmm6, 32(%rsp)
    movq $0, (%r8)
    movl $0, (%r9)
    call ClearsXmm6
    movdqu 32(%rsp), %xmm6
    addq $56, %rsp
    ret

ClearsXmm6:
    pxor %xmm6, %xmm6
    ret

    .section .drectve
    .ascii " -export:PassSwappingRegisters -export:PassLosingXmm6InAnInnerCall"
