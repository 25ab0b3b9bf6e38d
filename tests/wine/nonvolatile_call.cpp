/*
 * Defines CallWithNonvolatileMarkers in assembly. It saves the caller's callee-saved registers and
 * loads the `markers` values into them. It then loads the four PassArguments fields into RCX, RDX,
 * R8 and R9 and calls `pass`, setting the trap flag first when `trace` is non-zero. On return it
 * stores the registers into `after` and restores the caller's own.
 */
#include "nonvolatile_call.h"

// Frame: 216 bytes hold 32 of home space, the caller's XMM6-15 at 32-191, `after` at 192 and
// `trace` at 200. Entry RSP is 8 mod 16, and 8 + 64 pushed + 216 = 288 leaves it 16-aligned. The
// fifth argument lies past the 216, the 64 pushed, the return address and the caller's 32-byte
// home space.
asm(R"(
    .text
    .globl CallWithNonvolatileMarkers
    .globl CallWithNonvolatileMarkersReturnSite
CallWithNonvolatileMarkers:
    pushq %rbx
    pushq %rbp
    pushq %rdi
    pushq %rsi
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $216, %rsp                   # home space, XMM6-15 of our caller, `after`, `trace`; 16-aligned
    .irp k, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movdqu %xmm\k, (32 + 16 * (\k - 6))(%rsp)
    .endr
    movq %r9, 192(%rsp)
    movq 8 + 64 + 216 + 32(%rsp), %rax  # the fifth argument: trace
    movq %rax, 200(%rsp)
    movq %rcx, %rax
    movq %rdx, %r10
    movq %r8, %r11
    movq 0(%r11), %rbx
    movq 8(%r11), %rbp
    movq 16(%r11), %rdi
    movq 24(%r11), %rsi
    movq 32(%r11), %r12
    movq 40(%r11), %r13
    movq 48(%r11), %r14
    movq 56(%r11), %r15
    .irp k, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movdqu (64 + 16 * (\k - 6))(%r11), %xmm\k
    .endr
    movq 0(%r10), %rcx
    movq 8(%r10), %rdx
    movq 16(%r10), %r8
    movq 24(%r10), %r9
    cmpq $0, 200(%rsp)
    je 1f
    pushfq
    orq $0x100, (%rsp)
    popfq                             # the trap comes after the next instruction: at the callee
1:  call *%rax
CallWithNonvolatileMarkersReturnSite:
    movq 192(%rsp), %rax
    movq %rbx, 0(%rax)
    movq %rbp, 8(%rax)
    movq %rdi, 16(%rax)
    movq %rsi, 24(%rax)
    movq %r12, 32(%rax)
    movq %r13, 40(%rax)
    movq %r14, 48(%rax)
    movq %r15, 56(%rax)
    .irp k, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movdqu %xmm\k, (64 + 16 * (\k - 6))(%rax)
    movdqu (32 + 16 * (\k - 6))(%rsp), %xmm\k
    .endr
    addq $216, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbp
    popq %rbx
    ret
)");
