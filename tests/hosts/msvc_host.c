/* A host for the MSVC ABI with no C runtime, linked by lld-link against Plugin.lib:
 *   clang --target=i686-pc-windows-msvc -c msvc_host.c; lld-link msvc_host.obj Plugin.lib ... */
#include "host_checks.h"

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
#define HOST_STD_OUTPUT_HANDLE ((unsigned long)-11)

void CheckPrint(const char* text) {
  unsigned long size = 0;
  while (text[size] != 0) ++size;
  unsigned long written = 0;
  WriteFile(GetStdHandle(HOST_STD_OUTPUT_HANDLE), text, size, &written, 0);
}

void __cdecl HostEntry(void) { ExitProcess(RunHostChecks() == 0 ? 0 : 1); }
