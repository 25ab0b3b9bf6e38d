/* RC4's keystream loop for x86-64: the native library and the 64-bit DLL. rc4_x86_64_glue.cpp */
/* hands it whole groups of eight bytes, with S widened to 32-bit entries and i a multiple of 8. */

/* Each step loads the next step's S[i] before it stores its own swap. Loaded after the stores (the */
/* natural order), that load may have to wait for the store to S[j], whose address comes from j, and */
/* the next j waits for the load: j's chain then runs through a store, a load and an addition every */
/* byte, and some cores do wait so (docs/performance.md). The early load reads a stale value when */
/* this step's j is the next i: a compare and a branch, taken once in 256 bytes, hand the next step */
/* the value just stored there. A conditional move would put the compare on j's chain. */

/* Registers in the loop: RDI = S, RBX = the group's first i, RCX = j, EAX and EBP = this step's */
/* S[i] and the next one's (they swap roles every step), EDX = S[j] and then the keystream index, */
/* R14 = the next i, R11 = eight keystream bytes (each loaded into R12D first), R8 = input, R9 = output */
/* - input, R10 = bytes left. Byte-register arithmetic does the modulo 256; the upper bits of RBX, */
/* RCX, RDX and R14 stay zero. Keystream bytes are loaded whole by MOVZBL and shifted into place: a */
/* byte load straight into R11B would merge with R11, and AMD cores (llvm-mca's Zen 3 model among */
/* them) would chain each load on the one before it. */

#if defined(_WIN64)
#define SEH(directive) directive  /* unwind data, so that Windows can walk the stack through the loop */
#else
#define SEH(directive)
    .section .note.GNU-stack, "", @progbits  /* no executable stack */
#endif

/* void Rc4XorGroupsWide(uint32_t* s, uint32_t* indices, const uint8_t* in, uint8_t* out, size_t n) */
/* indices = { the next i, a multiple of 8; j }, both moved on; n a multiple of 8, at least 8. */
/* out[k] = in[k] XOR keystream, eight bytes at a time; in and out may be the same. */

/* Steps m of a group; T0 and T1 are the 32-bit and 8-bit names of this step's and the next step's */
/* S[i]. */
.macro STEP m, T0, T0b, T1
    addb \T0b, %cl  /* j += S[i] */
    movl (%rdi,%rcx,4), %edx  /* S[j] */
    .if \m == 7
    movl (%rdi,%r14,4), \T1  /* the next S[i], before the stores; i + 8 may wrap to 0 */
    .else
    movl 4*(\m+1)(%rdi,%rbx,4), \T1
    .endif
    movl %edx, 4*\m(%rdi,%rbx,4)  /* S[i] = S[j] */
    movl \T0, (%rdi,%rcx,4)  /* S[j] = S[i]: either order of the two stores gives the same result */
    cmpb %r14b, %cl
    je .Lnext_i_swapped\m
.Lstep_done\m:
    incb %r14b
    addb \T0b, %dl
    .if \m == 0
    movzbl (%rdi,%rdx,4), %r11d  /* keystream byte 0 */
    .else
    movzbl (%rdi,%rdx,4), %r12d  /* keystream byte m, into byte m of R11 */
    shlq $(8*\m), %r12
    orq %r12, %r11
    .endif
.endm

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
    pushq %r14
    SEH(.seh_pushreg %r14)
    SEH(.seh_endprologue)
    movq 88(%rsp), %r10  /* n: above the six saved registers, the return address and 32 bytes of home space */
    movq %rcx, %rdi
    movq %rdx, %rsi
#else
    /* System V: RDI, RSI, RDX, RCX, R8. */
    pushq %rbx
    pushq %rbp
    pushq %r12
    pushq %r14
    movq %r8, %r10
    movq %rdx, %r8
    movq %rcx, %r9
#endif
    subq %r8, %r9
    movl (%rsi), %ebx
    movl 4(%rsi), %ecx
    movl (%rdi,%rbx,4), %eax
    leal 1(%rbx), %r14d
    xorl %edx, %edx
    xorl %ebp, %ebp
    .p2align 4
Rc4GroupLoopWide:  /* (the labels mark the hot loop for bench/report.sh --mca) */
    STEP 0, %eax, %al, %ebp
    STEP 1, %ebp, %bpl, %eax
    STEP 2, %eax, %al, %ebp
    STEP 3, %ebp, %bpl, %eax
    STEP 4, %eax, %al, %ebp
    STEP 5, %ebp, %bpl, %eax
    STEP 6, %eax, %al, %ebp
    STEP 7, %ebp, %bpl, %eax
    xorq (%r8), %r11
    movq %r11, (%r8,%r9)
    addq $8, %r8
    addb $8, %bl
    subq $8, %r10
    jnz Rc4GroupLoopWide
Rc4GroupLoopWideEnd:
    movl %ebx, (%rsi)
    movl %ecx, 4(%rsi)
#if defined(_WIN64)
    popq %r14
    popq %r12
    popq %rbp
    popq %rbx
    popq %rsi
    popq %rdi
#else
    popq %r14
    popq %r12
    popq %rbp
    popq %rbx
#endif
    ret

/* This step's j was the next i: the next step's S[i] is the value just stored at S[j]. */
    .irp m, 0, 2, 4, 6
.Lnext_i_swapped\m: movl %eax, %ebp
    jmp .Lstep_done\m
    .endr
    .irp m, 1, 3, 5, 7
.Lnext_i_swapped\m: movl %ebp, %eax
    jmp .Lstep_done\m
    .endr
    SEH(.seh_endproc)
