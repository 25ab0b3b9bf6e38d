// Runs the real Plugin.dll out of memory one request at a time, under the real loader: the host
// stands in for the DLL's HeapAlloc and HeapFree through its import table and for USER32's
// MessageBoxW where the DLL looks it up (LoadLibraryExW, GetProcAddress), keeps a ledger of the
// blocks the DLL holds with a canary after each (checked when the block is released), and makes the
// K-th HeapAlloc of one Pass call fail; every request, and which fail fatally and which softly, must
// be the contract's (pass_contract.h).
//   failing_heap_host.exe K TEST_KEY_DLL
// Prints one verdict line, then "N passed, M failed":
//   "fatal: the box names the failed request of N bytes"  (the process then ends inside Pass, 255)
//   "soft: the caller's block failed"                     (Pass came back with a null block)
//   "no request K: the call made N"                       (nothing failed)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "check_count.h"
#include "import_patch.h"
#include "pass_contract.h"
#include "plugin.h"
#include "rfc6229_vectors.h"

void CheckPrint(const char* text) { std::fputs(text, stdout); }

namespace {

// The count, printed before the DLL may end the process, which flushes nothing.
int Summary() {
  const int failed = CheckSummary();
  std::fflush(stdout);
  return failed;
}

HANDLE processHeap;
int requests = 0;
int failAt = 0;
SIZE_T failedSize = 0;
std::map<void*, SIZE_T> held;  // blocks the DLL got and has not released

// Bytes after each block, which nothing may write.
constexpr SIZE_T kCanarySize = 16;
constexpr uint8_t kCanary = 0xa5;

bool CanaryIntact(void* block, SIZE_T size) {
  const auto* after = static_cast<const uint8_t*>(block) + size;
  for (SIZE_T k = 0; k < kCanarySize; ++k)
    if (after[k] != kCanary) return false;
  return true;
}

LPVOID WINAPI LedgerHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  Check(heap == processHeap, "HeapAlloc on the process heap");
  Check(flags == 0, "HeapAlloc with no flags");
  Check(requests >= PASS_REQUESTS || size == PassRequestSize(requests, RFC6229_SPAN),
        "each request is the contract's size, in its order");
  if (++requests == failAt) {
    failedSize = size;
    return nullptr;
  }
  void* block = HeapAlloc(heap, flags, size + kCanarySize);
  if (block == nullptr) return nullptr;
  std::memset(static_cast<uint8_t*>(block) + size, kCanary, kCanarySize);
  held[block] = size;
  return block;
}

BOOL WINAPI LedgerHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  Check(heap == processHeap, "HeapFree on the process heap");
  Check(flags == 0, "HeapFree with no flags");
  const auto entry = held.find(block);
  Check(entry != held.end(), "HeapFree of a block the DLL holds (no double or foreign free)");
  if (entry != held.end()) {
    Check(CanaryIntact(block, entry->second), "nothing written past a block");
    held.erase(entry);
  }
  return HeapFree(heap, flags, block);
}

int WINAPI RecordingMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  Check(failedSize != 0, "the box comes only after a failed request");
  Check(failAt - 1 != PASS_HOST_BLOCK_REQUEST, "the box comes for working memory, never for the caller's block");
  const std::wstring expected = L"发生运行时错误：分配 " + std::to_wstring(failedSize) + L" 字节内存失败。";
  Check(owner == nullptr, "the box has no owner window");
  Check(std::wstring(caption) == L"错误", "the box's caption");
  Check(std::wstring(text) == expected, "the box's text names the failed request");
  Check(type == (MB_OK | MB_ICONERROR), "the box has OK and the error icon");
  std::printf("fatal: the box names the failed request of %llu bytes\n", static_cast<unsigned long long>(failedSize));
  Summary();
  return IDOK;  // the DLL now ends the process
}

void* realLoadLibraryExW;
void* realGetProcAddress;

HMODULE WINAPI CheckedLoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  Check(lstrcmpiW(name, L"user32.dll") == 0 && file == nullptr && flags == LOAD_LIBRARY_SEARCH_SYSTEM32,
        "USER32 is loaded from the system folder only");
  return reinterpret_cast<HMODULE(WINAPI*)(LPCWSTR, HANDLE, DWORD)>(realLoadLibraryExW)(name, file, flags);
}

FARPROC WINAPI StandInGetProcAddress(HMODULE module, LPCSTR name) {
  if (std::strcmp(name, "MessageBoxW") != 0)
    return reinterpret_cast<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(realGetProcAddress)(module, name);
  Check(module == GetModuleHandleA("user32.dll"), "MessageBoxW is looked up in USER32");
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordingMessageBoxW));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[1]) < 1) {
    std::printf("usage: failing_heap_host K TEST_KEY_DLL\n");
    return 2;
  }
  failAt = std::atoi(argv[1]);
  processHeap = GetProcessHeap();
  HMODULE dll = LoadLibraryA(argv[2]);
  if (dll == nullptr) {
    std::printf("FAILED: cannot load %s\n", argv[2]);
    return 2;
  }
  realLoadLibraryExW =
      PatchImport(dll, "KERNEL32.dll", "LoadLibraryExW", reinterpret_cast<void*>(&CheckedLoadLibraryExW));
  realGetProcAddress =
      PatchImport(dll, "KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(&StandInGetProcAddress));
  const bool patched =
      PatchImport(dll, "KERNEL32.dll", "HeapAlloc", reinterpret_cast<void*>(&LedgerHeapAlloc)) != nullptr &&
      PatchImport(dll, "KERNEL32.dll", "HeapFree", reinterpret_cast<void*>(&LedgerHeapFree)) != nullptr &&
      realLoadLibraryExW != nullptr && realGetProcAddress != nullptr;
  Check(patched, "the DLL imports HeapAlloc, HeapFree, LoadLibraryExW and GetProcAddress");
  if (!patched) {
    Summary();
    return 1;
  }

  // Zero bytes under the RFC 6229 key give the published keystream.
  const std::vector<uint8_t> zeros(RFC6229_SPAN, 0);
  void* block = nullptr;
  int32_t length = -1;
  auto pass = reinterpret_cast<PassFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "Pass")));
  pass(zeros.data(), RFC6229_SPAN, &block, &length);

  // Pass came back: only the caller's block may have failed, and the DLL holds no working memory.
  Check(length == RFC6229_SPAN, "the length is set");
  if (failedSize != 0) {
    Check(failAt - 1 == PASS_HOST_BLOCK_REQUEST, "only the caller's block fails softly");
    Check(block == nullptr, "a failed caller's block comes back as a null address");
    Check(held.empty(), "every working block is released");
    std::printf("soft: the caller's block failed\n");
  } else {
    Check(block != nullptr && held.size() == 1 && held.count(block) == 1,
          "only the caller's block is still held");
    const auto* bytes = static_cast<const uint8_t*>(block);
    bool keystream = block != nullptr;
    for (const Rfc6229Row& row : kRfc6229Rows)
      keystream = keystream && std::memcmp(bytes + row.offset, row.keystream, 16) == 0;
    Check(keystream, "the block holds RFC 6229's keystream");
    Check(block != nullptr && CanaryIntact(block, RFC6229_SPAN), "nothing written past the caller's block");
    HeapFree(processHeap, 0, block);
    Check(requests == PASS_REQUESTS, "the call makes the contract's requests");
    std::printf("no request %d: the call made %d\n", failAt, requests);
  }
  return Summary() == 0 ? 0 : 1;
}
