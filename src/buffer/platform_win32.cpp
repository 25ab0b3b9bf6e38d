// The platform on Windows: the process's default heap, a message box and ExitProcess. Nothing here
// needs a C runtime.
#include <windows.h>

#include "platform.h"

// Control Flow Guard's check of a call through a pointer, which the loader fills in when the process
// enforces CFG (load_config.S). 32-bit x86 passes the target in ECX, x64 in RCX, ARM64 in X15.
#if defined(__i386__)
extern "C" void(__fastcall* const __guard_check_icall_fptr)(const void*);
#else
extern "C" void (*const __guard_check_icall_fptr)(const void*);
#endif

namespace {

// Written once while the library loads, before any call can allocate; only read afterwards.
HANDLE processHeap;

// Returns only if `target` may be called; where CFG is enforced, the process ends otherwise. The
// compiler cannot add this check itself (g++ has no CFG), so the one call through a pointer asks it.
void CheckCallTarget(const void* target) {
#if defined(__aarch64__)
  // The check may use any register a call may (all but X15, which it keeps).
  register const void* x15 asm("x15") = target;
  asm volatile("blr %[check]"
               : "+r"(x15)
               : [check] "r"(__guard_check_icall_fptr)
               : "x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x16",
                 "x17", "x30", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21",
                 "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31", "cc", "memory");
#else
  __guard_check_icall_fptr(target);
#endif
}

}  // namespace

void PlatformStartup() { processHeap = GetProcessHeap(); }

void* PlatformAllocate(uint32_t size) { return HeapAlloc(processHeap, 0, size); }

void PlatformRelease(void* block) { HeapFree(processHeap, 0, block); }

void PlatformFatal(const char16_t* caption, const char16_t* text) {
  // USER32 is loaded here, from the system folder, and nowhere else, so that the DLL imports only
  // KERNEL32: a process that may not use the window manager (a sandboxed renderer) can still load
  // it. Where USER32 cannot be had, the process ends all the same, without the box.
  using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  const HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto messageBox = reinterpret_cast<MessageBoxFunction>(
      reinterpret_cast<void*>(user32 != nullptr ? GetProcAddress(user32, "MessageBoxW") : nullptr));
  if (messageBox != nullptr) {
    CheckCallTarget(reinterpret_cast<const void*>(messageBox));
    // The wide-character box shows the same text on every system, whatever its ANSI code page.
    messageBox(nullptr, reinterpret_cast<const wchar_t*>(text), reinterpret_cast<const wchar_t*>(caption),
               MB_OK | MB_ICONERROR);
  }
  ExitProcess(0xFFFFFFFFu);
}
