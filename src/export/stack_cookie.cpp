// The stack cookie that the compiler's stack protector (-fstack-protector-strong) checks in every
// function with an array or an address-taken local, and what happens when a check fails. A C runtime
// would bring both; this DLL has none.
#include <windows.h>

#include <cstdint>

extern "C" {

// The loader gives every image a fresh random cookie, but only when the image still holds the
// value Windows' own tools give it; the load configuration (load_config.S) says where it is.
#if defined(_WIN64)
uintptr_t __stack_chk_guard = 0x00002B992DDFA232;
#else
uintptr_t __stack_chk_guard = 0xBB40E64E;
#endif

// A check found the cookie overwritten: the stack is no longer to be trusted, so nothing more runs
// in this process, not even exception handlers. __fastfail ends it at once with
// STATUS_STACK_BUFFER_OVERRUN, as Windows' own code does, which crash reports then show.
[[noreturn]] void __stack_chk_fail() {
#if defined(__aarch64__)
  register uintptr_t code asm("x0") = FAST_FAIL_STACK_COOKIE_CHECK_FAILURE;
  asm volatile("brk #0xf003" : : "r"(code));
#else
  asm volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE));
#endif
  __builtin_unreachable();
}

}  // extern "C"
