/* Stand-ins for the x64 DLL's Pass that each make one mistake a hand-written routine could make with */
/* the Microsoft x64 convention or its unwind data. Each exported function takes Pass's arguments and */
/* calls one inner routine, which makes the mistake; the exported one keeps every register itself, so */
/* a check at the host's call alone would see nothing of the first two. frames_host.exe --faulty */
/* requires each mistake to be reported. */

    .text

/* The exported part: keeps RDI, RSI and XMM6 (where the host could not tell), calls \inner. */
.macro OUTER name, inner
    .globl \name
    .seh_proc \name
\name:
    pushq %rdi
    .seh_pushreg %rdi
    pushq %rsi
    .seh_pushreg %rsi
    subq $56, %rsp
    .seh_stackalloc 56
    movdqu %xmm6, 32(%rsp)
    .seh_savexmm %xmm6, 32
    .seh_endprologue
    movq %rcx, %rdi
    movq %rdx, %rsi
    call \inner
    movdqu 32(%rsp), %xmm6
    addq $56, %rsp
    popq %rsi
    popq %rdi
    ret
    .seh_endproc
.endm

/* Restores RDI and RSI each from the other's slot. */
    .seh_proc SwapsRdiAndRsi
SwapsRdiAndRsi:
    pushq %rdi
    .seh_pushreg %rdi
    pushq %rsi
    .seh_pushreg %rsi
    .seh_endprologue
    movq $1, %rdi
    movq $2, %rsi
    popq %rdi
    popq %rsi
    ret
    .seh_endproc
OUTER PassSwappingRegisters, SwapsRdiAndRsi

/* Uses XMM6 as scratch, as if it were volatile. */
    .seh_proc ClobbersXmm6
ClobbersXmm6:
    .seh_endprologue
    pxor %xmm6, %xmm6
    ret
    .seh_endproc
OUTER PassClobberingXmm6, ClobbersXmm6

/* Saves and restores RDI and RSI correctly, but its unwind codes name them the other way round. */
    .seh_proc UnwindCodesSwapped
UnwindCodesSwapped:
    pushq %rdi
    .seh_pushreg %rsi
    pushq %rsi
    .seh_pushreg %rdi
    .seh_endprologue
    movq $1, %rdi
    movq $2, %rsi
    popq %rsi
    popq %rdi
    ret
    .seh_endproc
OUTER PassWithUnwindCodesSwapped, UnwindCodesSwapped

/* Ends its prologue before the pushes, so its unwind data is wrong while they run. */
    .seh_proc PrologueEndedEarly
PrologueEndedEarly:
    .seh_endprologue
    pushq %rdi
    pushq %rsi
    movq $1, %rdi
    movq $2, %rsi
    popq %rsi
    popq %rdi
    ret
    .seh_endproc
OUTER PassWithPrologueEndedEarly, PrologueEndedEarly

    .globl FaultyFramesEntry
FaultyFramesEntry:  /* DllMain: nothing to set up */
    movl $1, %eax
    ret

    .section .drectve
    .ascii " -export:PassSwappingRegisters -export:PassClobberingXmm6"
    .ascii " -export:PassWithUnwindCodesSwapped -export:PassWithPrologueEndedEarly"
