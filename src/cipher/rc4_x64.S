/* RC4's keystream loop for x86-64: the native library and the 64-bit DLL. rc4_x64_glue.cpp */
/* hands it whole groups of sixteen bytes, with S widened to 32-bit entries and i a multiple of 16. */

/* Each step loads S[i + LOOKAHEAD] before its own swap's stores, so that no S[i] load waits for the */
/* address of a recent S[j] store. Loaded after the stores (the natural order), the next S[i] may */
/* wait for the store to S[j], whose address comes from j, and the next j waits for that load: j's */
/* chain then runs through a store, a load and an addition every byte, and some cores do wait so */
/* (docs/performance.md). Loaded one byte ahead, the load still waits for the previous step's store */
/* addresses; several bytes ahead, only j's additions remain on the chain. */

/* A preloaded S[i + d] is stale when a swap in between stored to it, that is when some step's j */
/* equals i + d for a value it holds. Each step therefore checks whether j - (i + 1), modulo 256, is */
/* below LOOKAHEAD and, when it is (LOOKAHEAD times in 256 bytes), branches out of line to put this */
/* step's S[i], just stored at S[j], in the register for S[j]. The check needs only j and a register */
/* kept at -(the group's first i), so it stays off j's chain, and it is one compare and one branch */
/* however far ahead the loads are: comparing S[j] with each preloaded value instead takes a compare */
/* and a branch per value, which measured markedly slower (docs/performance.md). A conditional move */
/* instead of the branch would put the check on j's chain. */

/* Registers in the loop: RDI = S, RBX = the group's first i, R14 = the next group's (i + 16 may */
/* wrap to 0), R11D = -RBX, RCX = j, EAX, EBP, R13D and R15D = S[i] and the preloaded S[i + 1] to */
/* S[i + 3] (their roles rotate every step), EDX = S[j] and then the keystream index, R12D = the */
/* check, XMM0 and XMM1 = sixteen keystream bytes as words (PINSRW loads each entry's low word, the */
/* value, into place; PACKUSWB makes them bytes), R8 = input, R9 = output - input, R10 = bytes */
/* left, RSI = indices. Byte-register arithmetic does the modulo 256; the upper bits of RBX, RCX, */
/* RDX and R14 stay zero. Only SSE2, the x86-64 baseline, is used. */

#include "rc4_loop_bounds.h"

#if RC4_WIDE_GROUP != 16
#error "the groups below are written out as sixteen steps"
#endif

/* How far ahead S[i] is loaded: 1, 2 or 3 (four registers rotate, so a group of 16 fits each); */
/* docs/performance.md has the measurements behind the choice. A benchmark may assemble this file */
/* with another distance; the product takes the one its tests are built for. */
#ifndef LOOKAHEAD
#define LOOKAHEAD RC4_LOOKAHEAD_X64
#endif

#if defined(_WIN64)
#define SEH(directive) directive  /* unwind data, so that Windows can walk the stack through the loop */
#else
#define SEH(directive)
    .section .note.GNU-stack, "", @progbits  /* no executable stack */
#endif

/* Step m of a group (i = RBX + m): CUR holds S[i] (CURB its low byte), P1 to P3 S[i + 1] to S[i + 3] */
/* as far as they are loaded; S[i + LOOKAHEAD] is loaded into P<LOOKAHEAD>. FIXUPS = 1 emits the */
/* step's out-of-line fix-up instead: R12B = j - (i + 1) tells which preloaded value is stale. */
.macro STEP fixups, m, cur, curb, p1, p2, p3
    .if \fixups
.Lstale\m:
    cmpb $0, %r12b
    jne 1f
    movl \cur, \p1
    jmp .Lchecked\m
1:
    .if LOOKAHEAD >= 3
    cmpb $1, %r12b
    jne 1f
    movl \cur, \p2
    jmp .Lchecked\m
1:  movl \cur, \p3
    .elseif LOOKAHEAD == 2
    movl \cur, \p2
    .endif
    jmp .Lchecked\m
    .else
    addb \curb, %cl  /* j += S[i] */
    movl (%rdi,%rcx,4), %edx  /* S[j] */
    .if \m + LOOKAHEAD < 16
    .set .Lahead, 4 * (\m + LOOKAHEAD)
    LOAD_AHEAD .Lahead, %rbx, \p1, \p2, \p3
    .else
    .set .Lahead, 4 * (\m + LOOKAHEAD - 16)
    LOAD_AHEAD .Lahead, %r14, \p1, \p2, \p3
    .endif
    movl %edx, 4*\m(%rdi,%rbx,4)  /* S[i] = S[j] */
    movl \cur, (%rdi,%rcx,4)  /* S[j] = S[i]: either order of the two stores gives the same result */
    leal -(\m + 1)(%rcx,%r11), %r12d  /* j - (i + 1), modulo 256 in R12B */
    cmpb $LOOKAHEAD, %r12b
    jb .Lstale\m
.Lchecked\m:
    addb \curb, %dl
    .if \m == 0
    movd (%rdi,%rdx,4), %xmm0  /* keystream bytes 0 to 7 as words of XMM0, 8 to 15 of XMM1 */
    .elseif \m == 8
    movd (%rdi,%rdx,4), %xmm1
    .elseif \m < 8
    pinsrw $\m, (%rdi,%rdx,4), %xmm0
    .else
    pinsrw $(\m - 8), (%rdi,%rdx,4), %xmm1
    .endif
    .endif
.endm

/* Loads S[i + LOOKAHEAD], at OFFSET from S[BASE], into the register that is to hold it. */
.macro LOAD_AHEAD offset, base, p1, p2, p3
    .if LOOKAHEAD == 1
    movl \offset(%rdi,\base,4), \p1
    .elseif LOOKAHEAD == 2
    movl \offset(%rdi,\base,4), \p2
    .else
    movl \offset(%rdi,\base,4), \p3
    .endif
.endm

/* The sixteen steps of a group, or (FIXUPS = 1) their fix-ups. */
.macro GROUP fixups
    STEP \fixups, 0, %eax, %al, %ebp, %r13d, %r15d
    STEP \fixups, 1, %ebp, %bpl, %r13d, %r15d, %eax
    STEP \fixups, 2, %r13d, %r13b, %r15d, %eax, %ebp
    STEP \fixups, 3, %r15d, %r15b, %eax, %ebp, %r13d
    STEP \fixups, 4, %eax, %al, %ebp, %r13d, %r15d
    STEP \fixups, 5, %ebp, %bpl, %r13d, %r15d, %eax
    STEP \fixups, 6, %r13d, %r13b, %r15d, %eax, %ebp
    STEP \fixups, 7, %r15d, %r15b, %eax, %ebp, %r13d
    STEP \fixups, 8, %eax, %al, %ebp, %r13d, %r15d
    STEP \fixups, 9, %ebp, %bpl, %r13d, %r15d, %eax
    STEP \fixups, 10, %r13d, %r13b, %r15d, %eax, %ebp
    STEP \fixups, 11, %r15d, %r15b, %eax, %ebp, %r13d
    STEP \fixups, 12, %eax, %al, %ebp, %r13d, %r15d
    STEP \fixups, 13, %ebp, %bpl, %r13d, %r15d, %eax
    STEP \fixups, 14, %r13d, %r13b, %r15d, %eax, %ebp
    STEP \fixups, 15, %r15d, %r15b, %eax, %ebp, %r13d
.endm

/* void Rc4XorGroupsWide(uint32_t* s, uint32_t* indices, const uint8_t* in, uint8_t* out, size_t n) */
/* indices = { the next i, a multiple of 16; j }, both moved on; n a multiple of 16, at least 16. */
/* out[k] = in[k] XOR keystream, sixteen bytes at a time; in and out may be the same. */
    .text
    .globl Rc4XorGroupsWide
    .p2align 4
Rc4XorGroupsWide:
#if defined(_WIN64)
    /* Microsoft x64: RCX, RDX, R8, R9, then n on the stack; RDI and RSI belong to the caller. */
    SEH(.seh_proc Rc4XorGroupsWide)
    pushq %rdi
    SEH(.seh_pushreg %rdi)
    pushq %rsi
    SEH(.seh_pushreg %rsi)
    pushq %rbx
    SEH(.seh_pushreg %rbx)
    pushq %rbp
    SEH(.seh_pushreg %rbp)
    pushq %r12
    SEH(.seh_pushreg %r12)
    pushq %r13
    SEH(.seh_pushreg %r13)
    pushq %r14
    SEH(.seh_pushreg %r14)
    pushq %r15
    SEH(.seh_pushreg %r15)
    SEH(.seh_endprologue)
    movq 104(%rsp), %r10  /* n: above the eight saved registers, the return address and 32 bytes of home space */
    movq %rcx, %rdi
    movq %rdx, %rsi
#else
    /* System V: RDI, RSI, RDX, RCX, R8. */
    pushq %rbx
    pushq %rbp
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %r8, %r10
    movq %rdx, %r8
    movq %rcx, %r9
#endif
    subq %r8, %r9
    movl (%rsi), %ebx
    movl 4(%rsi), %ecx
    leal 16(%rbx), %r14d
    movzbl %r14b, %r14d
    movl %ebx, %r11d
    negl %r11d
    xorl %edx, %edx
    movl (%rdi,%rbx,4), %eax  /* the group's first S[i] and the values preloaded before step 0 */
    movl 4(%rdi,%rbx,4), %ebp
    movl 8(%rdi,%rbx,4), %r13d
    .p2align 4
Rc4GroupLoopWide:  /* (the labels mark the hot loop for bench/report.sh --mca) */
    GROUP 0
    packuswb %xmm1, %xmm0  /* the words are bytes: sixteen keystream bytes */
    movdqu (%r8), %xmm1
    pxor %xmm1, %xmm0
    movdqu %xmm0, (%r8,%r9)
    addq $16, %r8
    movl %r14d, %ebx
    addb $16, %r14b
    subl $16, %r11d
    subq $16, %r10
    jnz Rc4GroupLoopWide
Rc4GroupLoopWideEnd:
    movl %ebx, (%rsi)
    movl %ecx, 4(%rsi)
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rbx
#if defined(_WIN64)
    popq %rsi
    popq %rdi
#endif
    ret

/* A step's j was i + d for a preloaded S[i + d]: that entry now holds the step's S[i]. */
    GROUP 1
    SEH(.seh_endproc)
