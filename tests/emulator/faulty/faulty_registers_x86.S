/* A stand-in for Pass whose inner routine restores ESI and EDI each from the other's slot, as a */
/* hand-written exit path with its pops swapped does. The exported part keeps ESI and EDI itself, */
/* as the DLL's compiled code around its assembly does, so a check at the host's call alone sees */
/* nothing: only a check at the inner call's own return can. */
    .text
    .globl _PassSwappingRegisters@16
_PassSwappingRegisters@16:
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax  /* no block: length 0, address 0 */
    movl $0, (%eax)
    movl 24(%esp), %eax
    movl $0, (%eax)
    call SwapsEsiAndEdi
    popl %edi
    popl %esi
    ret $16

SwapsEsiAndEdi:
    pushl %esi
    pushl %edi
    movl $1, %esi
    movl $2, %edi
    popl %esi
    popl %edi
    ret

    .section .drectve
    .ascii " -export:PassSwappingRegisters@16"
