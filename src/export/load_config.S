/* The DLL's load configuration, which a C runtime would otherwise bring: the directory through which */
/* the loader finds the stack cookie to seed and the Control Flow Guard data to use, and which hosts */
/* that insist on CFG look for before they load a DLL. The linker points the header at it (it looks */
/* for _load_config_used) and fills in the __guard_* symbols. The layout is the Windows SDK's */
/* IMAGE_LOAD_CONFIG_DIRECTORY32 or 64 up to the EH continuation table (the fields the loader reads */
/* for what this DLL carries); Debian's mingw-w64 headers stop at SEHandlerCount. */

#if defined(__i386__)
#define SYMBOL(name) _##name  /* 32-bit x86 C names carry a leading underscore */
#define POINTER .long
#else
#define SYMBOL(name) name
#define POINTER .quad
#endif

/* LOAD_LIBRARY_SEARCH_SYSTEM32: the loader looks for the DLL's own imports (KERNEL32) in the */
/* system folder only, never in the application's folder or the current one. */
#define DEPENDENT_LOAD_FLAGS 0x0800

    .section .rdata, "dr"
    .globl SYMBOL(_load_config_used)
    .balign 8
SYMBOL(_load_config_used):
    .long load_config_end - SYMBOL(_load_config_used)  /* Size */
    .long 0                                            /* TimeDateStamp */
    .short 0, 0                                        /* MajorVersion, MinorVersion */
    .long 0, 0                                         /* GlobalFlagsClear, GlobalFlagsSet */
    .long 0                                            /* CriticalSectionDefaultTimeout */
    POINTER 0, 0, 0, 0, 0                              /* DeCommitFreeBlockThreshold to VirtualMemoryThreshold */
#if defined(__i386__)
    .long 0, 0                                         /* ProcessHeapFlags, ProcessAffinityMask */
#else
    .quad 0                                            /* ProcessAffinityMask */
    .long 0                                            /* ProcessHeapFlags */
#endif
    .short 0                                           /* CSDVersion */
    .short DEPENDENT_LOAD_FLAGS                        /* DependentLoadFlags */
    POINTER 0                                          /* EditList */
    POINTER SYMBOL(__stack_chk_guard)                  /* SecurityCookie: the loader seeds it */
    POINTER 0, 0                                       /* SEHandlerTable, SEHandlerCount: no handlers (NO_SEH) */
    POINTER SYMBOL(__guard_check_icall_fptr)           /* GuardCFCheckFunctionPointer */
#if defined(__x86_64__)
    POINTER SYMBOL(__guard_dispatch_icall_fptr)        /* GuardCFDispatchFunctionPointer */
#else
    POINTER 0                                          /* (32-bit x86 and ARM64 code calls the check) */
#endif
    POINTER SYMBOL(__guard_fids_table)                 /* GuardCFFunctionTable */
    POINTER SYMBOL(__guard_fids_count)                 /* GuardCFFunctionCount */
    .long SYMBOL(__guard_flags)                        /* GuardFlags */
    .short 0, 0                                        /* CodeIntegrity: Flags, Catalog */
    .long 0, 0                                         /* CodeIntegrity: CatalogOffset, Reserved */
    POINTER SYMBOL(__guard_iat_table)                  /* GuardAddressTakenIatEntryTable */
    POINTER SYMBOL(__guard_iat_count)                  /* GuardAddressTakenIatEntryCount */
    POINTER SYMBOL(__guard_longjmp_table)              /* GuardLongJumpTargetTable */
    POINTER SYMBOL(__guard_longjmp_count)              /* GuardLongJumpTargetCount */
    POINTER 0, 0                                       /* DynamicValueRelocTable, CHPEMetadataPointer */
    POINTER 0, 0                                       /* GuardRFFailureRoutine, its FunctionPointer */
    .long 0                                            /* DynamicValueRelocTableOffset */
    .short 0, 0                                        /* DynamicValueRelocTableSection, Reserved2 */
    POINTER 0                                          /* GuardRFVerifyStackPointerFunctionPointer */
    .long 0, 0                                         /* HotPatchTableOffset, Reserved3 */
    POINTER 0, 0                                       /* EnclaveConfigurationPointer, VolatileMetadataPointer */
    POINTER SYMBOL(__guard_eh_cont_table)              /* GuardEHContinuationTable */
    POINTER SYMBOL(__guard_eh_cont_count)              /* GuardEHContinuationCount */
load_config_end:

/* Where the loader puts its CFG check (and on x64 its dispatch) when the process enforces CFG; until */
/* then, and in processes without CFG, they hold routines that let every call through. The section */
/* is merged into read-only data (cmake/Windows.cmake): only the loader may change them. */
    .section .00cfg, "dr"
    .balign 8
    .globl SYMBOL(__guard_check_icall_fptr)
SYMBOL(__guard_check_icall_fptr):
    POINTER AllowAnyCallTarget
#if defined(__x86_64__)
    .globl SYMBOL(__guard_dispatch_icall_fptr)
SYMBOL(__guard_dispatch_icall_fptr):
    POINTER DispatchAnyCallTarget
#endif

    .text
    .balign 16
AllowAnyCallTarget:  /* the target comes in ECX, RCX or X15 and is let through */
    ret
#if defined(__x86_64__)
    .balign 16
DispatchAnyCallTarget:  /* the target comes in RAX and is called */
    jmp *%rax
#endif
