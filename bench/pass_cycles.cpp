// Times the real Plugin.dll's Pass as a host calls it, under the Windows loader: each call with the
// caller's HeapFree of the block, since a host pays both. Prints "dll SIZE CYCLES_PER_CALL", then
// "heap SIZE CYCLES": what the heap alone costs for the three blocks of SIZE bytes a call holds at
// once (the working copy, the result, the caller's block), each written once, for comparison.
//   pass_cycles.exe PLUGIN_DLL
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "cycle_timing.h"
#include "plugin.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: pass_cycles PLUGIN_DLL\n");
    return 2;
  }
  HMODULE dll = LoadLibraryA(argv[1]);
  if (dll == nullptr) {
    std::printf("cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  const auto pass = reinterpret_cast<PassFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "Pass")));
  HANDLE heap = GetProcessHeap();
  cycle_timing::TimeEverySize("dll", [&](const uint8_t* data, size_t size) {
    void* block = nullptr;
    int32_t length = 0;
    pass(data, static_cast<int32_t>(size), &block, &length);
    HeapFree(heap, 0, block);
  });
  cycle_timing::TimeEverySize("heap", [&](const uint8_t* data, size_t size) {
    void* blocks[3];
    for (void*& block : blocks) {
      block = HeapAlloc(heap, 0, size);
      std::memcpy(block, data, size);
    }
    for (void* block : blocks) HeapFree(heap, 0, block);
  });
  return 0;
}
