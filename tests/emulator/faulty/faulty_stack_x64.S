/* A stand-in for Pass that looks its bytes up in a table built in its own frame, and goes on */
/* reading the table after releasing the frame, from below RSP. The table maps each byte to */
/* itself, so as long as nothing writes below RSP the result is the input: only an interruption */
/* between the release and the reads, which Windows may make at any instruction, changes it. */
    .text
    .globl PassReadingBelowItsStack
PassReadingBelowItsStack:
    pushq %rbx
    pushq %rsi
    pushq %rdi
    pushq %r12
    subq $40, %rsp  /* home space, RSP 16-byte aligned at the calls */
    movq %rcx, %rsi  /* data, length, block, blockLength */
    movl %edx, %ebx
    movq %r8, %rdi
    movq %r9, %r12
    call *__imp_GetProcessHeap(%rip)
    movq %rax, %rcx
    xorl %edx, %edx
    movl %ebx, %r8d
    call *__imp_HeapAlloc(%rip)
    movq %rax, (%rdi)
    movl %ebx, (%r12)
    movq %rax, %rdi

    subq $256, %rsp  /* the table, T[k] = k */
    xorl %ecx, %ecx
1:  movb %cl, (%rsp,%rcx)
    incl %ecx
    cmpl $256, %ecx
    jne 1b
    addq $256, %rsp  /* the frame released too early */

    xorl %edx, %edx
2:  cmpl %ebx, %edx
    jge 3f
    movzbl (%rsi,%rdx), %eax
    movb -256(%rsp,%rax), %al
    movb %al, (%rdi,%rdx)
    incl %edx
    jmp 2b
3:  addq $40, %rsp
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbx
    ret

    .section .drectve
    .ascii " -export:PassReadingBelowItsStack"
