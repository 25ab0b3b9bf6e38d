// The real Plugin.dll's Pass in core cycles, as a host calls it under the Windows loader (here Wine
// of the DLL's architecture), for calls of 16 bytes to 16 MiB; bench/report.sh --dll64 and --dll32
// set it beside OpenSSL. Built for x86 and x64 (bench/CMakeLists.txt says why).
//   pass_cycles PLUGIN_DLL [JSON_FILE]
// Cases:
//   pass        Pass on the process heap, with the host's HeapFree of the result: what a host pays
//   host_block  the process heap alone giving a fresh block, each of its pages written once, and
//               taking it back: what a host doing Pass's job with OpenSSL pays beyond OpenSSL's RC4
//               itself, since RC4's stores fault the pages in as the writes here do
//   pass_warm   Pass with the DLL's HeapAlloc and HeapFree pointed (through its import table) at a
//               stand-in that hands back blocks already used: the DLL's own work, RC4 and its copies
// This program has no OpenSSL (none is built for Windows here), so it records a digest of Pass's
// output per size, and the report checks it against OpenSSL's, from rc4_cycles, before it prints.
#include <windows.h>

#include <map>

#include "cycle_timing.h"
#include "import_patch.h"
#include "plugin.h"

namespace {

struct Host {
  PassFunction pass;
  HANDLE heap;
  BOOL(WINAPI* release)(HANDLE, DWORD, LPVOID);
  std::vector<uint8_t> input;
};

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

// Calls Pass and releases the result as the host would; returns the digest of the result if asked.
uint64_t CallPass(Host& h, bool digest) {
  void* block = nullptr;
  int32_t length = 0;
  h.pass(h.input.data(), static_cast<int32_t>(h.input.size()), &block, &length);
  uint64_t result = 0;
  if (digest)
    result = block && length == static_cast<int32_t>(h.input.size())
                 ? cycle_timing::Digest(static_cast<const uint8_t*>(block), h.input.size())
                 : 0;
  h.release(h.heap, 0, block);
  return result;
}

void TimedPass(Host& h) { CallPass(h, false); }

void HostBlock(Host& h) {
  const size_t size = h.input.size();
  auto* block = static_cast<volatile uint8_t*>(HeapAlloc(h.heap, 0, size));
  for (size_t k = 0; k < size; k += 4096) block[k] = 1;
  block[size - 1] = 1;
  HeapFree(h.heap, 0, const_cast<uint8_t*>(block));
}

// Times `cases` at every size, after checking that Pass's output has the digest recorded in `run`
// for that size (the first time, recording it).
bool TimeEverySize(Host& h, const std::vector<cycle_timing::Case<Host>>& cases, cycle_timing::Run& run) {
  const std::vector<size_t> sizes = cycle_timing::CallSizes(16 << 20);
  for (size_t s = 0; s < sizes.size(); ++s) {
    h.input = cycle_timing::TestData(sizes[s]);
    const uint64_t digest = CallPass(h, true);
    if (run.digests.size() == s) run.digests.emplace_back(sizes[s], digest);
    if (digest == 0 || digest != run.digests[s].second) {
      std::printf("Pass gave no result at %zu bytes, or not the one it gave on the process heap\n", sizes[s]);
      return false;
    }
    const auto perCall = cycle_timing::TimeInterleaved(cases, h, run.rounds, run.cyclesPerTick);
    for (size_t c = 0; c < cases.size(); ++c)
      run.figures.push_back(cycle_timing::Summarize(cases[c].name, sizes[s], perCall[c], nullptr));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::printf("usage: pass_cycles PLUGIN_DLL [JSON_FILE]\n");
    return 2;
  }
  HMODULE dll = LoadLibraryA(argv[1]);
  if (dll == nullptr) {
    std::printf("cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  Host host{reinterpret_cast<PassFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "Pass"))),
            GetProcessHeap(),
            &HeapFree,
            {}};
  cycle_timing::Run run{cycle_timing::CpuDescription(), cycle_timing::CoreCyclesPerTscTick(),
                        cycle_timing::WindowsPerCase(), {}, {}, {}};
  const std::vector<cycle_timing::Case<Host>> onProcessHeap = {
      {"pass", "Pass on the process heap, with the host's HeapFree", TimedPass, nullptr},
      {"host_block", "the process heap alone: a fresh block, each page written once, freed", HostBlock, nullptr}};
  const std::vector<cycle_timing::Case<Host>> onWarmHeap = {
      {"pass_warm", "Pass with its heap calls on blocks already used: its own work", TimedPass, nullptr}};
  for (const auto* cases : {&onProcessHeap, &onWarmHeap})
    for (const auto& c : *cases) run.cases.emplace_back(c.name, c.what);

  if (!TimeEverySize(host, onProcessHeap, run)) return 1;
  if (PatchImport(dll, "KERNEL32.dll", "HeapAlloc", reinterpret_cast<void*>(&WarmHeapAlloc)) == nullptr ||
      PatchImport(dll, "KERNEL32.dll", "HeapFree", reinterpret_cast<void*>(&WarmHeapFree)) == nullptr) {
    std::printf("cannot stand in for the DLL's heap functions\n");
    return 1;
  }
  host.release = &WarmHeapFree;
  if (!TimeEverySize(host, onWarmHeap, run)) return 1;

  std::printf("CPU: %s\ncore cycles per call, median of %d interleaved windows\n%9s", run.cpu.c_str(), run.rounds,
              "size");
  for (const auto& c : run.cases) std::printf(" %12s", c.first.c_str());
  std::printf("\n");
  for (const auto& sizeAndDigest : run.digests) {
    std::printf("%9zu", sizeAndDigest.first);
    for (const auto& c : run.cases)
      for (const auto& f : run.figures)
        if (f.size == sizeAndDigest.first && f.name == c.first) std::printf(" %12.0f", f.median);
    std::printf("\n");
  }
  if (argc == 3 && !cycle_timing::WriteJson(argv[2], run)) {
    std::printf("cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
