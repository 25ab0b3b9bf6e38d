// The DLL's entry point. There is no C runtime to call it through, so the linker names it directly.
#include <windows.h>

#include "buffer/platform.h"

namespace {

using EndRoutine = void (*)();

// The library holds nothing that needs tearing down, nor anything to set up beyond the heap handle;
// the two routines mark where such work would go.
void EndOfLibrary() {}
bool StartOfLibrary() { return true; }

EndRoutine registeredEnd = nullptr;

}  // namespace

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    PlatformStartup();
    registeredEnd = EndOfLibrary;
    StartOfLibrary();  // its result does not decide whether loading succeeds
  } else if (reason == DLL_PROCESS_DETACH && registeredEnd != nullptr) {
    registeredEnd();
  }
  return TRUE;
}
