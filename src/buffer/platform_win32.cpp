// The platform on Windows: the process's default heap, a message box and ExitProcess. Nothing here
// needs a C runtime.
#include <windows.h>

#include "platform.h"

namespace {

// Written once while the library loads, before any call can allocate; only read afterwards.
HANDLE processHeap;

}  // namespace

void PlatformStartup() { processHeap = GetProcessHeap(); }

void* PlatformAllocate(uint32_t size) { return HeapAlloc(processHeap, 0, size); }

void PlatformRelease(void* block) { HeapFree(processHeap, 0, block); }

void PlatformFatal(const char16_t* caption, const char16_t* text) {
  // The wide-character box shows the same text on every system, whatever its ANSI code page.
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text), reinterpret_cast<const wchar_t*>(caption),
              MB_OK | MB_ICONERROR);
  ExitProcess(0xFFFFFFFFu);
}
