/* RC4's two loops for 32-bit x86, hand-scheduled. The C++ loops in rc4_portable.cpp are the */
/* reference: the tests run both and compare. On i386, C++ compilers run out of registers in these */
/* loops and spill; here every value lives in a register and the byte registers do the modulo-256 */
/* arithmetic: i, j and the table indices are kept in CL, DL and BL with the rest of their registers */
/* zero. */

/* Every value a later step depends on is loaded with MOVZBL, which writes the whole register. A */
/* byte load into AL or BL would merge into the old EAX or EBX, and AMD cores wait for that old */
/* value: each step's S[i] would wait for the previous step's loads, and the loop would run at the */
/* speed of chained memory reads (17 cycles a byte instead of 5 on a Zen 5). Merging writes remain */
/* only where nothing waits on them: DL and BL (the rest of EDX and EBX is the same chain, and */
/* zero), and AH, which collects the second keystream byte of a pair. */

/* The DLL's build is the 32-bit one: cdecl; EBX, ESI, EDI and EBP are saved and restored; nothing */
/* assumes more than a 4-byte-aligned stack. The benchmark also assembles this file for x86-64, to */
/* time these very instructions natively: in 64-bit mode the memory operands below, which name */
/* 32-bit registers, address the low 4 GiB, where the benchmark maps S and the data. Only the entry */
/* and exit macros below differ between the two. */

#if defined(__x86_64__)
#define FUNCTION(name) name
    .section .note.GNU-stack, "", @progbits  /* no executable stack */
/* System V arguments: RDI, RSI, RDX; RBX and RBP belong to the caller. */
.macro SAVE_REGISTERS
    pushq %rbp
    pushq %rbx
.endm
.macro RESTORE_REGISTERS_AND_RETURN
    popq %rbx
    popq %rbp
    ret
.endm
.macro ENTER_SCHEDULE  /* EBP = S, EDI = T */
    SAVE_REGISTERS
    movl %edi, %ebp
    movl %esi, %edi
.endm
/* The stream is { uint8_t* s; uint8_t i; uint8_t j; }: i and j at 8 and 9 here. R8 keeps its address. */
.macro ENTER_XOR  /* EBP = S, EDI = data, ESI = n, ECX = i, EDX = j */
    SAVE_REGISTERS
    movq %rdi, %r8
    movl %esi, %edi
    movl %edx, %esi
    movl (%r8), %ebp
    movzbl 8(%r8), %ecx
    movzbl 9(%r8), %edx
.endm
.macro LEAVE_XOR
    movb %cl, 8(%r8)
    movb %dl, 9(%r8)
    RESTORE_REGISTERS_AND_RETURN
.endm
#else
#define FUNCTION(name) _##name
/* cdecl: the arguments on the stack, above the return address and the four saved registers. */
.macro SAVE_REGISTERS
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
.endm
.macro RESTORE_REGISTERS_AND_RETURN
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
.endm
.macro ENTER_SCHEDULE
    SAVE_REGISTERS
    movl 20(%esp), %ebp
    movl 24(%esp), %edi
.endm
/* The stream is { uint8_t* s; uint8_t i; uint8_t j; }: i and j at 4 and 5. */
.macro ENTER_XOR
    SAVE_REGISTERS
    movl 20(%esp), %eax
    movl 24(%esp), %edi
    movl 28(%esp), %esi
    movl (%eax), %ebp
    movzbl 4(%eax), %ecx
    movzbl 5(%eax), %edx
.endm
.macro LEAVE_XOR
    movl 20(%esp), %eax
    movb %cl, 4(%eax)
    movb %dl, 5(%eax)
    RESTORE_REGISTERS_AND_RETURN
.endm
#endif

    .text

/* void Rc4ScheduleAsm(uint8_t* s, const uint8_t* t) */
/* Fills S with the identity, then runs the key schedule with the key expanded into T. */
    .globl FUNCTION(Rc4ScheduleAsm)
FUNCTION(Rc4ScheduleAsm):
    ENTER_SCHEDULE
    addl $256, %ebp  /* S and T are indexed by ECX from -256 up to 0 */
    addl $256, %edi
    movl $-256, %ecx
    movl $0x03020100, %eax      /* S[k] = k, four entries a store */
0:
    .irp q, 0, 4, 8, 12, 16, 20, 24, 28
    movl %eax, \q(%ebp,%ecx)
    addl $0x04040404, %eax
    .endr
    addl $32, %ecx
    jnz 0b
    movl $-256, %ecx
    xorl %edx, %edx  /* j */
1:
    .irp m, 0, 1, 2, 3, 4, 5, 6, 7
    movzbl \m(%ebp,%ecx), %eax  /* si = S[i] */
    movzbl \m(%edi,%ecx), %ebx
    addl %eax, %ebx
    addb %bl, %dl  /* j += si + T[i]: one addition on j's chain */
    movzbl -256(%ebp,%edx), %ebx  /* sj = S[j] */
    movb %bl, \m(%ebp,%ecx)  /* S[i] = sj */
    movb %al, -256(%ebp,%edx)  /* S[j] = si */
    .endr
    addl $8, %ecx
    jnz 1b
    RESTORE_REGISTERS_AND_RETURN

/* One keystream step at i = CL + m: swaps S[i] and S[j] and loads S[si + sj] into r. */
.macro STEP m, r
    movzbl \m(%ebp,%ecx), %eax  /* si */
    addb %al, %dl  /* j += si */
    movzbl (%ebp,%edx), %ebx  /* sj */
    movb %bl, \m(%ebp,%ecx)
    movb %al, (%ebp,%edx)  /* swapped */
    addb %al, %bl
    movzbl (%ebp,%ebx), \r  /* S[si + sj] */
.endm

/* One keystream byte XORed into the data byte at (EDI + ESI). */
.macro SINGLE_BYTE
    incb %cl
    STEP 0, %ebx
    xorb %bl, (%edi,%esi)
.endm

/* Keystream bytes m and m + 1 of an eight-byte group into AX, XORed into the data at (EDI + ESI + m). */
/* ECX holds the address of the group's first S[i] (i a multiple of 8, so i + m needs no wrap). S[i] */
/* and S[j] are loaded through an address computed first by LEA into the register being loaded: on */
/* AMD cores measured here (Zen 5) a load from a lone register is markedly faster in this loop than */
/* one with an index or a displacement (4.2 against 5.0 cycles a byte); llvm-mca's Skylake model shows */
/* no difference. The second step keeps si in EBX and sj in AH: AL already holds the first keystream */
/* byte, and no other register is free. */
.macro GROUP_PAIR m
    leal \m(%ecx), %eax
    movzbl (%eax), %eax  /* si */
    addb %al, %dl  /* j += si */
    leal (%ebp,%edx), %ebx
    movzbl (%ebx), %ebx  /* sj */
    movb %al, (%ebp,%edx)  /* swapped: S[j] first, a little faster on Zen 5 */
    movb %bl, \m(%ecx)
    addb %al, %bl
    movzbl (%ebp,%ebx), %eax  /* S[si + sj]: the first keystream byte, in AL */
    leal (\m + 1)(%ecx), %ebx
    movzbl (%ebx), %ebx  /* si */
    addb %bl, %dl  /* j += si */
    movb (%ebp,%edx), %ah  /* sj */
    movb %ah, (\m + 1)(%ecx)
    movb %bl, (%ebp,%edx)  /* swapped */
    addb %ah, %bl
    movzbl (%ebp,%ebx), %ebx  /* S[si + sj] */
    movb %bl, %ah
    xorw %ax, \m(%edi,%esi)
.endm

/* void Rc4XorInPlace(Rc4Stream* stream, uint8_t* data, uint32_t n) */
/* XORs the next n keystream bytes into data and moves the stream on. Single bytes until the next i */
/* is a multiple of 8, then groups of eight (two keystream bytes per 16-bit XOR), then single bytes. */
/* EDI points at the data's end and ESI runs from -n up to 0. */
    .globl FUNCTION(Rc4XorInPlace)
FUNCTION(Rc4XorInPlace):
    ENTER_XOR
    addl %esi, %edi
    negl %esi
    jz 9f
2:  movl %ecx, %eax  /* head: single bytes while the next i is not a multiple of 8 */
    andl $7, %eax
    cmpl $7, %eax
    je 3f
    SINGLE_BYTE
    incl %esi
    jnz 2b
    jmp 9f

3:  cmpl $-8, %esi  /* groups while eight bytes or more are left */
    jg 6f
    incb %cl  /* the group's first i */
    addl %ebp, %ecx  /* ... and the address of S[i] */
Rc4GroupLoop:  /* (the labels mark the hot loop for bench/llvm_mca.sh) */
    .irp p, 0, 2, 4, 6
    GROUP_PAIR \p
    .endr
    addl $8, %esi
    leal -248(%ecx), %eax  /* after S[255] comes S[0] */
    addl $8, %ecx
    cmpl %eax, %ebp
    cmove %ebp, %ecx
    cmpl $-8, %esi
    jle Rc4GroupLoop
Rc4GroupLoopEnd:
    subl %ebp, %ecx
    decb %cl  /* back to the last i used */

6:  testl %esi, %esi  /* the tail */
    jz 9f
7:  SINGLE_BYTE
    incl %esi
    jnz 7b

9:  LEAVE_XOR
