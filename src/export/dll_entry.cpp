// The DLL's entry point. There is no C runtime to call it through, so the linker names it directly.
#include <windows.h>

#include "buffer/platform.h"

namespace {

// The library holds nothing that needs tearing down, nor anything to set up beyond the heap handle;
// the two routines mark where such work would go.
void EndOfLibrary() {}
bool StartOfLibrary() { return true; }

// The end routine is registered as a flag, not as a pointer to call: a call through a pointer is one
// that Control Flow Guard would have to check.
bool endRegistered = false;

}  // namespace

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    PlatformStartup();
    endRegistered = true;
    StartOfLibrary();  // its result does not decide whether loading succeeds
  } else if (reason == DLL_PROCESS_DETACH && endRegistered) {
    EndOfLibrary();
  }
  return TRUE;
}
