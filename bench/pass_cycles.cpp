// Times the real Plugin.dll's Pass as a host calls it, under the Windows loader, each call with the
// caller's HeapFree of the block, since a host pays both. Prints, one line per size:
//   "dll SIZE CYCLES"       Pass on the process heap, as hosts meet it
//   "warm SIZE CYCLES"      the same DLL with its HeapAlloc and HeapFree pointed (through its import
//                           table) at a stand-in that hands back blocks already used, so the figure
//                           is the DLL's own work: key schedule, RC4, copies
//   "heap SIZE CYCLES"      the process heap alone giving, filling and taking back three blocks of
//                           SIZE bytes, as one call holds at once
//   pass_cycles.exe PLUGIN_DLL
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "import_patch.h"
#include "cycle_timing.h"
#include "plugin.h"

namespace {

HANDLE processHeap;

// Released blocks by size, handed out again for the same size: their pages stay mapped and warm.
std::multimap<SIZE_T, void*> reusable;
std::map<void*, SIZE_T> sizes;

LPVOID WINAPI WarmHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  auto found = reusable.find(size);
  if (found != reusable.end()) {
    void* block = found->second;
    reusable.erase(found);
    return block;
  }
  void* block = HeapAlloc(heap, flags, size);
  sizes[block] = size;
  return block;
}

BOOL WINAPI WarmHeapFree(HANDLE, DWORD, LPVOID block) {
  reusable.emplace(sizes[block], block);
  return TRUE;
}

void TimePass(const char* side, PassFunction pass, BOOL(WINAPI* release)(HANDLE, DWORD, LPVOID)) {
  cycle_timing::TimeEverySize(side, [&](const uint8_t* data, size_t size) {
    void* block = nullptr;
    int32_t length = 0;
    pass(data, static_cast<int32_t>(size), &block, &length);
    release(processHeap, 0, block);
  });
}

}  // namespace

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
  processHeap = GetProcessHeap();

  TimePass("dll", pass, &HeapFree);

  cycle_timing::TimeEverySize("heap", [&](const uint8_t* data, size_t size) {
    void* blocks[3];
    for (void*& block : blocks) {
      block = HeapAlloc(processHeap, 0, size);
      std::memcpy(block, data, size);
    }
    for (void* block : blocks) HeapFree(processHeap, 0, block);
  });

  if (PatchImport(dll, "KERNEL32.dll", "HeapAlloc", reinterpret_cast<void*>(&WarmHeapAlloc)) == nullptr ||
      PatchImport(dll, "KERNEL32.dll", "HeapFree", reinterpret_cast<void*>(&WarmHeapFree)) == nullptr) {
    std::printf("cannot stand in for the DLL's heap functions\n");
    return 1;
  }
  TimePass("warm", pass, &WarmHeapFree);
  return 0;
}
