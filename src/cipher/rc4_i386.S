/* RC4's two loops for 32-bit x86, hand-scheduled. The C++ loops in rc4_steps.h are the reference: */
/* the tests run both and compare. On i386, C++ compilers run out of registers in these loops and */
/* spill; here every value lives in a register and the byte registers do the modulo-256 arithmetic: */
/* i, j and the table indices are kept in CL, DL and BL with the rest of their registers zero. */

/* cdecl; EBX, ESI, EDI and EBP are saved and restored; nothing assumes more than a 4-byte-aligned */
/* stack. */

    .text

/* void Rc4ScheduleAsm(uint8_t* s, const uint8_t* t) */
/* Fills S with the identity, then runs the key schedule with the key expanded into T. */
    .globl _Rc4ScheduleAsm
_Rc4ScheduleAsm:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %ebp
    movl 24(%esp), %edi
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
    xorl %eax, %eax
    xorl %ebx, %ebx
    xorl %edx, %edx  /* j */
1:
    .irp m, 0, 1, 2, 3, 4, 5, 6, 7
    movb \m(%ebp,%ecx), %al  /* si = S[i] */
    addb %al, %dl
    addb \m(%edi,%ecx), %dl  /* j += si + T[i] */
    movb -256(%ebp,%edx), %bl  /* sj = S[j] */
    movb %bl, \m(%ebp,%ecx)  /* S[i] = sj */
    movb %al, -256(%ebp,%edx)  /* S[j] = si */
    .endr
    addl $8, %ecx
    jnz 1b
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

/* One keystream byte XORed into the data byte at (EDI + ESI). */
.macro SINGLE_BYTE
    incb %cl
    movb (%ebp,%ecx), %al  /* si */
    addb %al, %dl  /* j += si */
    movb (%ebp,%edx), %bl  /* sj */
    movb %bl, (%ebp,%ecx)
    movb %al, (%ebp,%edx)  /* swapped */
    addb %al, %bl
    movb (%ebp,%ebx), %bl  /* S[si + sj] */
    xorb %bl, (%edi,%esi)
.endm

/* Keystream byte m of an eight-byte group into register r; CL holds the group's first i, a */
/* multiple of 8, so i + m needs no wrap. */
.macro GROUP_BYTE m, r
    movb \m(%ebp,%ecx), \r
    addb \r, %dl
    movb (%ebp,%edx), %bl
    movb %bl, \m(%ebp,%ecx)
    movb \r, (%ebp,%edx)
    addb \r, %bl
    movb (%ebp,%ebx), \r
.endm

/* void Rc4XorInPlace(Rc4Stream* stream, uint8_t* data, uint32_t n) */
/* XORs the next n keystream bytes into data and moves the stream on. Single bytes until the next i */
/* is a multiple of 8, then groups of eight (two keystream bytes per 16-bit XOR), then single bytes. */
    .globl _Rc4XorInPlace
_Rc4XorInPlace:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl 24(%esp), %edi
    movl 28(%esp), %esi
    movl (%eax), %ebp  /* S */
    movzbl 4(%eax), %ecx  /* i, the last one used */
    movzbl 5(%eax), %edx  /* j */
    xorl %ebx, %ebx
    addl %esi, %edi  /* the data's end; ESI runs from -n up to 0 */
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

3:  movl %esi, %eax  /* -remaining */
    negl %eax
    movl %eax, %ebx
    andl $7, %ebx
    pushl %ebx  /* the tail, after the groups */
    subl %ebx, %edi  /* the groups' end */
    andl $-8, %eax
    jz 5f
    negl %eax
    movl %eax, %esi
    xorl %ebx, %ebx
    incb %cl  /* CL: the first i of the group */
4:
    .irp p, 0, 2, 4, 6
    GROUP_BYTE \p, %al
    GROUP_BYTE (\p + 1), %ah
    xorw %ax, \p(%edi,%esi)
    .endr
    addb $8, %cl
    addl $8, %esi
    jnz 4b
    decb %cl  /* back to the last i used */

5:  popl %esi
    xorl %ebx, %ebx
    addl %esi, %edi
    negl %esi
    jz 9f
6:  SINGLE_BYTE
    incl %esi
    jnz 6b

9:  movl 20(%esp), %eax
    movb %cl, 4(%eax)
    movb %dl, 5(%eax)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
