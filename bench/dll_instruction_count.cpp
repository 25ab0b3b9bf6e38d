// Counts the x86 instructions the real Plugin.dll executes for Pass, in the emulator. The stand-in
// Windows functions are not counted; everything inside the DLL's image is.
//   dll_instruction_count [PLUGIN_DLL]
#include <cstdio>
#include <vector>

#include "pass_caller.h"

namespace {

uint64_t Count(EmulatedDll& dll, size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t k = 0; k < size; ++k) data[k] = static_cast<uint8_t>(k * 131 + 7);
  const PassResult r = CallPass(dll, data);
  if (!r.call.returned || !r.call.problems.empty() || r.length != static_cast<int32_t>(size)) {
    std::fprintf(stderr, "Pass did not complete for %zu bytes\n", size);
    return 0;
  }
  ReleaseHostBlock(dll, r.block);
  return r.call.instructions;
}

}  // namespace

int main(int argc, char** argv) {
  EmulatedDll dll(argc > 1 ? argv[1] : PLUGIN_DLL);
  if (!dll.CallEntry(1).returned) return 1;
  const uint64_t small = Count(dll, 16);
  const uint64_t large = Count(dll, 64 * 1024);
  const uint64_t larger = Count(dll, 128 * 1024);
  if (small == 0 || large == 0 || larger == 0) return 1;
  std::printf("Pass, 16 bytes:   %llu instructions for the whole call\n", static_cast<unsigned long long>(small));
  std::printf("Pass, 64 KiB:     %llu instructions, %.2f per byte (whole call)\n",
              static_cast<unsigned long long>(large), static_cast<double>(large) / 65536);
  std::printf("Pass, per byte:   %.2f instructions (the 64 KiB difference between 64 and 128 KiB)\n",
              static_cast<double>(larger - large) / 65536);
  return 0;
}
