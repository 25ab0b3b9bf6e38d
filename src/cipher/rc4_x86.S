/* RC4's two loops for 32-bit x86, hand-scheduled. The C++ loops in rc4_loops.h are the */
/* reference: the tests run both and compare. On i386, C++ compilers run out of registers in these */
/* loops and spill; here every value lives in a register and the byte registers do the modulo-256 */
/* arithmetic: i, j and the table indices are kept in CL, DL and BL with the rest of their registers */
/* zero. */

/* Every value a later step depends on is loaded with MOVZBL, which writes the whole register. A */
/* byte load into AL or BL would merge into the old EAX or EBX, and AMD cores wait for that old */
/* value: each step's S[i] would wait for the previous step's loads, and the loop would run at the */
/* speed of chained memory reads, several times slower. Merging writes remain */
/* only where nothing waits on them: DL and BL (the rest of EDX and EBX is the same chain, and */
/* zero), and AH, which collects the second keystream byte of a pair. */

/* The DLL's build is the 32-bit one: cdecl; EBX, ESI, EDI and EBP are saved and restored; nothing */
/* assumes more than a 4-byte-aligned stack. The benchmark also assembles this file for x86-64, to */
/* time these very instructions natively: in 64-bit mode the memory operands below, which name */
/* 32-bit registers, address the low 4 GiB, where the benchmark maps S and the data. Only the entry */
/* and exit macros below differ between the two. */

/* Runs of 512 bytes or more (RC4_WIDE_FROM_X86) take a second XOR loop, on a copy of S widened to */
/* 32-bit entries on the stack. Its step loads S[i + 2] before its own stores, so that no S[i] load */
/* waits for the address of a recent S[j] store, and only the additions to j form a chain from step */
/* to step. Loaded after the stores, the next S[i] may wait for the store to S[j], whose address */
/* comes from j, and some cores do wait so: j's chain would then run through a store, a load and an */
/* addition every byte. 32-bit entries also keep each store from being a byte written into a word */
/* that is loaded soon after. The keystream collects in SSE2 registers (the DLL requires SSE2, as */
/* Windows 8 and later do), which leaves the seven general registers to the loop. Widening S and */
/* narrowing it back costs about as much as the loop saves on a few hundred bytes, so shorter runs */
/* stay on the byte table. docs/performance.md has the measurements behind these choices. */

#include "rc4_loop_bounds.h"

#if RC4_SHORT_GROUP != 8 || RC4_WIDE_GROUP != 16 || RC4_LOOKAHEAD_X86 != 2
#error "the loops below are written out for groups of 8 and 16 and loads two steps ahead"
#endif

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
/* The long-run loop addresses its table through ESP, so here the function runs on a stack below */
/* 4 GiB, whose top the caller passes as a fourth argument; R9 keeps the caller's stack. */
.macro ENTER_XOR  /* EBP = S, EDI = data, ESI = n, ECX = i, EDX = j */
    SAVE_REGISTERS
    movq %rdi, %r8
    movq %rsp, %r9
    movq %rcx, %rsp
    movl %esi, %edi
    movl %edx, %esi
    movl (%r8), %ebp
    movzbl 8(%r8), %ecx
    movzbl 9(%r8), %edx
.endm
.macro LEAVE_XOR
    movb %cl, 8(%r8)
    movb %dl, 9(%r8)
    movq %r9, %rsp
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

/* The schedule has a section of its own, so that a link that never calls it (the DLL, whose key */
/* was scheduled when it was built) can leave it out. */
#if defined(_WIN32)
    .section .text$Rc4ScheduleAsm, "x"
#else
    .section .text.Rc4ScheduleAsm, "ax", @progbits
#endif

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

    .text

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
/* the AMD cores measured, a load from a lone register is markedly faster in this loop than one with */
/* an index or a displacement, and on other cores it costs nothing (docs/performance.md). The second */
/* step keeps si in EBX and sj in AH: AL already holds the first keystream */
/* byte, and no other register is free. */
.macro GROUP_PAIR m
    leal \m(%ecx), %eax
    movzbl (%eax), %eax  /* si */
    addb %al, %dl  /* j += si */
    leal (%ebp,%edx), %ebx
    movzbl (%ebx), %ebx  /* sj */
    movb %al, (%ebp,%edx)  /* the swap, S[j] first: either order gives the same result */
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

/* One keystream step of the long-run loop, at i = EBP + m (EBP the group's first i, a multiple of */
/* 16). The table is 256 32-bit entries at ESP. CUR holds S[i] (CURB its low byte), P1 the preloaded */
/* S[i + 1], and S[i + 2] is loaded into P2 before this step's stores, so that it never waits for */
/* the address of a recent S[j] store: only the additions to j form a chain from step to step. A */
/* preloaded value is stale when this step's j is its index; before the stores S is a permutation, */
/* so that is exactly when S[j] (EDI) equals it: two compares, and a branch out of line (taken twice */
/* in 256 bytes) that puts this step's S[i], just stored at S[j], in its place. A conditional move */
/* instead would put the compares on j's chain. The keystream byte S[S[i] + S[j]] is loaded as the */
/* low word of its entry into word m of XMM0 (m < 8) or XMM1, which frees a general register. */
.macro WIDE_STEP m, cur, curb, p1, p2
    .if \m >= 14  /* S[i + 2] lies in the next group, whose first i may wrap to 0 */
    leal 16(%ebp), %edi
    andl $255, %edi
    movl (4 * (\m - 14))(%esp,%edi,4), \p2
    .endif
    addb \curb, %cl  /* j += S[i] */
    movl (%esp,%ecx,4), %edi  /* S[j] */
    .if \m < 14
    movl (4 * (\m + 2))(%esp,%ebp,4), \p2
    .endif
    movl %edi, (4 * \m)(%esp,%ebp,4)  /* S[i] = S[j] */
    movl \cur, (%esp,%ecx,4)  /* S[j] = S[i]: either order of the two stores gives the same result */
    cmpl %edi, \p1
    je 8f
    cmpl %edi, \p2
    je 9f
7:  addl %edi, \cur
    movzbl \curb, \cur  /* S[i] + S[j], modulo 256 */
    .if \m == 0
    movd (%esp,\cur,4), %xmm0
    .elseif \m == 8
    movd (%esp,\cur,4), %xmm1
    movdqu (%esi), %xmm2  /* the group's data, loaded well before the XOR needs it */
    .elseif \m < 8
    pinsrw $\m, (%esp,\cur,4), %xmm0
    .else
    pinsrw $(\m - 8), (%esp,\cur,4), %xmm1
    .endif
    .text 1  /* out of line, after the function */
8:  movl \cur, \p1
    jmp 7b
9:  movl \cur, \p2
    jmp 7b
    .text 0
.endm

/* After sixteen steps: the sixteen keystream bytes XORed into the data at ESI (in XMM2 since step */
/* 8), and on to the next group, or out of the loop when fewer than sixteen bytes are left. */
.macro WIDE_GROUP_END
    packuswb %xmm1, %xmm0  /* the words are bytes: sixteen keystream bytes */
    pxor %xmm2, %xmm0
    movdqu %xmm0, (%esi)
    addl $16, %esi
    addl $16, %ebp
    andl $255, %ebp  /* after S[255] comes S[0] */
    cmpl 1024(%esp), %esi
    ja Rc4GroupLoopExit
.endm

/* Sixteen steps and the group's end. S[i], S[i + 1] and S[i + 2] start in A, B and C and rotate */
/* one register a step: sixteen steps leave S[i] in B, where the next group starts. */
.macro WIDE_GROUP a, ab, b, bb, c, cb
    WIDE_STEP 0, \a, \ab, \b, \c
    WIDE_STEP 1, \b, \bb, \c, \a
    WIDE_STEP 2, \c, \cb, \a, \b
    WIDE_STEP 3, \a, \ab, \b, \c
    WIDE_STEP 4, \b, \bb, \c, \a
    WIDE_STEP 5, \c, \cb, \a, \b
    WIDE_STEP 6, \a, \ab, \b, \c
    WIDE_STEP 7, \b, \bb, \c, \a
    WIDE_STEP 8, \c, \cb, \a, \b
    WIDE_STEP 9, \a, \ab, \b, \c
    WIDE_STEP 10, \b, \bb, \c, \a
    WIDE_STEP 11, \c, \cb, \a, \b
    WIDE_STEP 12, \a, \ab, \b, \c
    WIDE_STEP 13, \b, \bb, \c, \a
    WIDE_STEP 14, \c, \cb, \a, \b
    WIDE_STEP 15, \a, \ab, \b, \c
    WIDE_GROUP_END
.endm

/* void Rc4XorInPlace(Rc4Stream* stream, uint8_t* data, uint32_t n) */
/* XORs the next n keystream bytes into data and moves the stream on. */
/* Short runs: single bytes until the next i is a multiple of 8, then groups of eight on the byte */
/* table (two keystream bytes per 16-bit XOR), then single bytes. EDI points at the data's end and ESI */
/* runs from -n up to 0. */
/* Long runs: single bytes until the next i is a multiple of 16, then S is copied to the stack as */
/* 32-bit entries (1 KiB, addressed through ESP, which leaves the other seven registers to the loop), */
/* groups of sixteen run there, S is copied back and the tail is done as for short runs. */
    .globl FUNCTION(Rc4XorInPlace)
FUNCTION(Rc4XorInPlace):
    ENTER_XOR
    addl %esi, %edi
    negl %esi
    jz 9f
    cmpl $-RC4_WIDE_FROM_X86, %esi  /* runs this long or longer take the wide path */
    jle 10f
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
4:  .irp p, 0, 2, 4, 6
    GROUP_PAIR \p
    .endr
    addl $8, %esi
    leal -248(%ecx), %eax  /* after S[255] comes S[0] */
    addl $8, %ecx
    cmpl %eax, %ebp
    cmove %ebp, %ecx
    cmpl $-8, %esi
    jle 4b
    subl %ebp, %ecx
    decb %cl  /* back to the last i used */

6:  testl %esi, %esi  /* the tail */
    jz 9f
5:  SINGLE_BYTE
    incl %esi
    jnz 5b

9:  LEAVE_XOR

/* The long-run path: the groups run on a copy of S widened to 32-bit entries, on the stack. */
10: movl %ecx, %eax  /* head: single bytes while the next i is not a multiple of 16 */
    andl $15, %eax
    cmpl $15, %eax
    je 11f
    SINGLE_BYTE
    incl %esi
    jmp 10b
11: addl %edi, %esi  /* ESI = the data pointer */
    subl $16, %edi
    subl $1032, %esp
    movl %edi, 1024(%esp)  /* the groups run while ESI <= end - 16 */
    movl %ebp, 1028(%esp)  /* S, for the copy back */
    xorl %ebx, %ebx
12: .irp k, 0, 1, 2, 3, 4, 5, 6, 7  /* widen */
    movzbl \k(%ebp,%ebx), %eax
    movl %eax, (4 * \k)(%esp,%ebx,4)
    .endr
    addl $8, %ebx
    cmpl $256, %ebx
    jne 12b
    incb %cl
    movl %ecx, %ebp  /* the group's first i */
    movl %edx, %ecx  /* j */
    movl (%esp,%ebp,4), %eax  /* S[i] and S[i + 1], preloaded for the first step */
    movl 4(%esp,%ebp,4), %ebx
Rc4GroupLoop:  /* (the labels mark the hot loop for bench/report.sh --mca) */
    /* Three registers rotate S[i], S[i + 1] and S[i + 2], so the loop is three groups of sixteen. */
    WIDE_GROUP %eax, %al, %ebx, %bl, %edx, %dl
    WIDE_GROUP %ebx, %bl, %edx, %dl, %eax, %al
    WIDE_GROUP %edx, %dl, %eax, %al, %ebx, %bl
    jmp Rc4GroupLoop
Rc4GroupLoopEnd:
Rc4GroupLoopExit:
    movl %ecx, %edx  /* j */
    leal -1(%ebp), %ecx
    movzbl %cl, %ecx  /* the last i used */
    movl 1028(%esp), %ebp
    xorl %ebx, %ebx
13: .irp k, 0, 1, 2, 3, 4, 5, 6, 7  /* narrow back into S */
    movzbl (4 * \k)(%esp,%ebx,4), %eax
    movb %al, \k(%ebp,%ebx)
    .endr
    addl $8, %ebx
    cmpl $256, %ebx
    jne 13b
    movl 1024(%esp), %edi
    addl $16, %edi  /* the data's end */
    subl %edi, %esi  /* ESI = -(bytes left), the tail's count */
    addl $1032, %esp
    jmp 6b
