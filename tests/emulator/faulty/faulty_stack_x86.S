/* A stand-in for Pass that looks its bytes up in a table built in its own frame, and goes on */
/* reading the table after releasing the frame, from below ESP. The table maps each byte to itself, */
/* so as long as nothing writes below ESP the result is the input: only an interruption between */
/* the release and the reads, which Windows may make at any instruction, changes it. */
    .text
    .globl _PassReadingBelowItsStack@16
_PassReadingBelowItsStack@16:
    pushl %ebx
    pushl %esi
    pushl %edi  /* the arguments from 16(%esp): data, length, block, blockLength */
    call *__imp__GetProcessHeap@0
    pushl 20(%esp)
    pushl $0
    pushl %eax
    call *__imp__HeapAlloc@12
    movl %eax, %edi
    movl 24(%esp), %ecx
    movl %eax, (%ecx)
    movl 20(%esp), %edx
    movl 28(%esp), %ecx
    movl %edx, (%ecx)

    subl $256, %esp  /* the table, T[k] = k */
    xorl %ecx, %ecx
1:  movb %cl, (%esp,%ecx)
    incl %ecx
    cmpl $256, %ecx
    jne 1b
    addl $256, %esp  /* the frame released too early */

    movl 16(%esp), %esi
    movl 20(%esp), %ecx
    xorl %edx, %edx
2:  cmpl %ecx, %edx
    jge 3f
    movzbl (%esi,%edx), %eax
    movb -256(%esp,%eax), %al
    movb %al, (%edi,%edx)
    incl %edx
    jmp 2b
3:  popl %edi
    popl %esi
    popl %ebx
    ret $16

    .section .drectve
    .ascii " -export:PassReadingBelowItsStack@16"
