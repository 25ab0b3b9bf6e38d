// A Windows host, built for 32-bit x86 and for x64 Windows, that loads the real Plugin.dll of its
// architecture and checks it the way hosts use it, over the contract's cases (pass_contract.h):
//   host_test.exe TEST_KEY_DLL PLUGIN_DLL [OTHER_DLL...]
//                               every check below, OTHER_DLL being other architectures' Plugin.dll,
//                               which must be refused; prints "N passed, M failed"
//   host_test.exe --fatal DLL   makes the library's working memory fail; the process must end with
//                               exit code -1 inside Pass and never come back
//   host_test.exe --fatal-without-user32 DLL
//                               the same where USER32 cannot be loaded: no box, the same exit code
//   host_test.exe --cookie DLL  checks that the loader seeded the DLL's stack cookie, then runs
//                               itself with --overwrite-cookie and checks that the child ended with
//                               STATUS_STACK_BUFFER_OVERRUN; prints "N passed, M failed"
//   host_test.exe --overwrite-cookie DLL
//                               overwrites the cookie while Pass runs (from inside its HeapAlloc);
//                               Pass must not return
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "check_count.h"
#include "import_patch.h"
#include "pass_contract.h"
#include "plugin.h"
#include "rfc6229_vectors.h"
#include "stack_cookie_check.h"
#include "test_bytes.h"
#include "textbook_rc4.h"

void CheckPrint(const char* text) { std::fputs(text, stdout); }

namespace {

using ::Check;

// A check whose failure is worth a number: an offset, a size, an error code.
void Check(bool ok, const char* what, long detail) {
  if (!ok) std::printf("(%ld) ", detail);
  Check(ok, what);
}

#if !defined(_WIN64)
// Calls `pass` with ESP at the call instruction equal to 16n + offset, as a host with only a
// 4-byte-aligned stack may. Returns false if the callee did not pop its 16 bytes of arguments.
extern "C" int __cdecl CallAtStackOffset(PassFunction pass, const void* data, int32_t length, void** outData,
                                         int32_t* outLength, uint32_t offset);
asm(R"(
    .text
    .globl _CallAtStackOffset
_CallAtStackOffset:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    andl $-16, %esp
    movl $16, %ecx
    subl 28(%ebp), %ecx
    andl $15, %ecx
    subl %ecx, %esp
    movl %esp, %ebx
    pushl 24(%ebp)
    pushl 20(%ebp)
    pushl 16(%ebp)
    pushl 12(%ebp)
    call *8(%ebp)
    xorl %eax, %eax
    cmpl %esp, %ebx
    sete %al
    movl -4(%ebp), %ebx
    movl %ebp, %esp
    popl %ebp
    ret
)");
#endif

struct Block {
  void* address = nullptr;
  int32_t length = -1;
};

Block Run(PassFunction pass, const std::vector<uint8_t>& data) {
  Block block;
  pass(data.data(), static_cast<int32_t>(data.size()), &block.address, &block.length);
  return block;
}

PassFunction LookUpPass(HMODULE dll) {
  return reinterpret_cast<PassFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "Pass")));
}

bool Release(void* block) { return HeapFree(GetProcessHeap(), 0, block) != FALSE; }

void CheckExports(HMODULE dll) {
  FARPROC byName = GetProcAddress(dll, "Pass");
  FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(1));
  Check(byName != nullptr, "Pass found by name");
  Check(byName == byOrdinal, "Pass by name and by ordinal 1 are the same function");
}

void CheckRfc6229(PassFunction pass) {
  const Block block = Run(pass, std::vector<uint8_t>(RFC6229_SPAN, 0));
  Check(block.length == RFC6229_SPAN, "keystream length", block.length);
  const auto* bytes = static_cast<const uint8_t*>(block.address);
  for (const Rfc6229Row& row : kRfc6229Rows)
    Check(std::memcmp(bytes + row.offset, row.keystream, 16) == 0, "RFC 6229 keystream row", row.offset);
  Check(HeapSize(GetProcessHeap(), 0, block.address) == RFC6229_SPAN, "HeapSize of the block is its length");
  Check(Release(block.address), "HeapFree on the process heap releases the block");
}

std::vector<uint8_t> Bytes(const Block& block) {
  const auto* bytes = static_cast<const uint8_t*>(block.address);
  if (bytes == nullptr || block.length <= 0) return {};
  return std::vector<uint8_t>(bytes, bytes + block.length);
}

// The contract's cases (pass_contract.h): each length gives RC4 in a block of the process heap of
// exactly that size, a new one each call, and passed again the input back; lengths of 0 and below
// give 0 and a null block.
void CheckContract(PassFunction pass) {
  for (int32_t length : kPassLengths) {
    const auto data = TestBytes(static_cast<size_t>(length), static_cast<uint32_t>(length));
    const Block first = Run(pass, data);
    const Block second = Run(pass, data);
    Check(first.length == length && Bytes(first) == TextbookRc4(kRfc6229Key, 16, data), "RC4 of a contract length",
          length);
    Check(first.address != second.address && Bytes(first) == Bytes(second), "a new block each call, the same bytes",
          length);
    Check(HeapSize(GetProcessHeap(), 0, first.address) == static_cast<SIZE_T>(length),
          "HeapSize of the block is its length", length);
    const Block back = Run(pass, Bytes(first));
    Check(Bytes(back) == data, "the result passed again gives the input back", length);
    for (const Block& block : {first, second, back}) Release(block.address);
  }
  for (int32_t length : kPassNonPositiveLengths) {
    Block block{reinterpret_cast<void*>(1), 123};
    pass(nullptr, length, &block.address, &block.length);
    Check(block.address == nullptr && block.length == 0, "a length of 0 or below gives 0 and a null block", length);
  }
}

void CheckRandomSizes(PassFunction pass) {
  for (uint32_t k = 0; k < 40; ++k) {
    const size_t size = 1 + TestBytes(4, k)[0] * 37 + (k % 7) * 251;
    const auto data = TestBytes(size, k);
    const Block block = Run(pass, data);
    const auto* bytes = static_cast<const uint8_t*>(block.address);
    Check(block.length == static_cast<int32_t>(size) &&
              std::vector<uint8_t>(bytes, bytes + size) == TextbookRc4(kRfc6229Key, 16, data),
          "random size matches reference RC4", static_cast<long>(size));
    Check(HeapSize(GetProcessHeap(), 0, block.address) == size, "HeapSize equals the length", static_cast<long>(size));
    Release(block.address);
  }
}

#if !defined(_WIN64)
void CheckStackOffsets(PassFunction pass) {
  const auto data = TestBytes(1000, 99);
  const auto expected = TextbookRc4(kRfc6229Key, 16, data);
  for (uint32_t offset = 0; offset < 16; offset += 4) {
    Block block;
    const int popped = CallAtStackOffset(pass, data.data(), 1000, &block.address, &block.length, offset);
    Check(popped == 1, "Pass pops its 16 bytes of arguments", static_cast<long>(offset));
    const auto* bytes = static_cast<const uint8_t*>(block.address);
    Check(std::vector<uint8_t>(bytes, bytes + 1000) == expected, "result with the stack at 16n+offset",
          static_cast<long>(offset));
    Release(block.address);
  }
}
#endif

struct ThreadWork {
  PassFunction pass;
  int seed;
  int wrong;
};

DWORD WINAPI Hammer(LPVOID parameter) {
  auto* work = static_cast<ThreadWork*>(parameter);
  for (int call = 0; call < 300; ++call) {
    const size_t size = 1 + (call * 131 + work->seed * 17) % 3000;
    const auto data = TestBytes(size, static_cast<uint32_t>(work->seed * 1000 + call));
    const Block block = Run(work->pass, data);
    const auto* bytes = static_cast<const uint8_t*>(block.address);
    if (block.address == nullptr || block.length != static_cast<int32_t>(size) ||
        std::vector<uint8_t>(bytes, bytes + size) != TextbookRc4(kRfc6229Key, 16, data))
      ++work->wrong;
    if (!Release(block.address)) ++work->wrong;
  }
  return 0;
}

void CheckThreads(PassFunction pass) {
  constexpr int kThreads = 8;
  ThreadWork work[kThreads];
  HANDLE threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    work[t] = {pass, t + 1, 0};
    threads[t] = CreateThread(nullptr, 0, Hammer, &work[t], 0, nullptr);
  }
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  int wrong = 0;
  for (int t = 0; t < kThreads; ++t) {
    wrong += work[t].wrong;
    CloseHandle(threads[t]);
  }
  Check(wrong == 0, "8 threads x 300 calls at once, every result right", wrong);
  Check(HeapValidate(GetProcessHeap(), 0, nullptr) != FALSE, "the process heap is valid afterwards");
}

// The strings as Properties > Details finds them: under the language and code page that
// \VarFileInfo\Translation names, not under a table name known in advance. Those with a value
// here must have it; the others must be there and not empty.
void CheckVersionStrings(const std::vector<char>& info) {
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translation = nullptr;
  UINT size = 0;
  const bool translated = VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                                         reinterpret_cast<void**>(&translation), &size) &&
                          size >= sizeof(Translation);
  Check(translated, "the version resource names its translation");
  if (!translated) return;
  wchar_t table[32];
  std::swprintf(table, 32, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
  const struct {
    const char* what;
    const wchar_t* name;
    const wchar_t* value;  // nullptr: any text
  } promised[] = {
      {"FileVersion through the translation", L"FileVersion", L"" PLUGIN_VERSION},
      {"ProductVersion through the translation", L"ProductVersion", L"" PLUGIN_VERSION},
      {"OriginalFilename through the translation", L"OriginalFilename", L"Plugin.dll"},
      {"KeyId through the translation is the build's key id", L"KeyId", L"" PLUGIN_KEY_ID},
      {"FileDescription through the translation", L"FileDescription", nullptr},
      {"ProductName through the translation", L"ProductName", nullptr},
      {"CompanyName through the translation", L"CompanyName", nullptr},
      {"LegalCopyright through the translation", L"LegalCopyright", nullptr},
  };
  for (const auto& string : promised) {
    const std::wstring path = std::wstring(table) + string.name;
    wchar_t* value = nullptr;
    UINT length = 0;
    const bool found = VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) &&
                       value != nullptr && value[0] != L'\0';
    Check(found && (string.value == nullptr || std::wcscmp(value, string.value) == 0), string.what);
  }
}

void CheckVersion(const char* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  Check(size != 0, "GetFileVersionInfoSize finds a version resource");
  std::vector<char> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  const bool read = GetFileVersionInfoA(path, 0, size, info.data()) &&
                    VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize);
  // The build's project(VERSION) (tests/windows_programs.cmake).
  const DWORD high = PLUGIN_VERSION_MAJOR << 16 | PLUGIN_VERSION_MINOR;
  const DWORD low = PLUGIN_VERSION_PATCH << 16 | PLUGIN_VERSION_TWEAK;
  Check(read && fixed->dwFileVersionMS == high && fixed->dwFileVersionLS == low && fixed->dwProductVersionMS == high &&
            fixed->dwProductVersionLS == low,
        "file and product version read as the build's version");
  if (read) CheckVersionStrings(info);
}

void CheckUnloadAndReload(const char* path) {
  HMODULE dll = LoadLibraryA(path);
  auto pass = LookUpPass(dll);
  const auto data = TestBytes(64, 5);
  const Block before = Run(pass, data);
  Check(FreeLibrary(dll) != FALSE, "FreeLibrary");
  Check(Release(before.address), "a block from before the unload still frees");
  dll = LoadLibraryA(path);
  Check(dll != nullptr, "the library loads again");
  pass = LookUpPass(dll);
  const Block after = Run(pass, data);
  Check(after.length == 64 && TextbookRc4(kRfc6229Key, 16, data) ==
                                  std::vector<uint8_t>(static_cast<uint8_t*>(after.address),
                                                       static_cast<uint8_t*>(after.address) + 64),
        "Pass works after reloading");
  Release(after.address);
  FreeLibrary(dll);
}

void CheckRoundTrip(const char* path) {
  HMODULE dll = LoadLibraryA(path);
  Check(dll != nullptr, "LoadLibrary of Plugin.dll", static_cast<long>(GetLastError()));
  if (dll == nullptr) return;
  CheckExports(dll);
  auto pass = LookUpPass(dll);
  const auto data = TestBytes(5000, 7);
  const Block once = Run(pass, data);
  const Block twice = Run(pass, std::vector<uint8_t>(static_cast<uint8_t*>(once.address),
                                                     static_cast<uint8_t*>(once.address) + once.length));
  Check(std::vector<uint8_t>(static_cast<uint8_t*>(twice.address), static_cast<uint8_t*>(twice.address) + 5000) ==
            data,
        "Plugin.dll restores what it enciphered");
  Release(once.address);
  Release(twice.address);
  CheckVersion(path);
  FreeLibrary(dll);
}

struct ImagePlacement {
  uintptr_t preferredBase = 0;
  SIZE_T size = 0;
};

// The base a DLL file asks for and the size of its image, from its PE headers (PE32 or PE32+).
ImagePlacement ReadPlacement(const char* path) {
  ImagePlacement placement;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return placement;
  std::vector<uint8_t> head(4096);
  head.resize(std::fread(head.data(), 1, head.size(), file));
  std::fclose(file);
  IMAGE_DOS_HEADER dos;
  if (head.size() < sizeof dos) return placement;
  std::memcpy(&dos, head.data(), sizeof dos);
  const size_t nt = static_cast<size_t>(dos.e_lfanew);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || nt + sizeof(IMAGE_NT_HEADERS64) > head.size()) return placement;
  IMAGE_NT_HEADERS32 pe32;
  IMAGE_NT_HEADERS64 pe64;
  std::memcpy(&pe32, head.data() + nt, sizeof pe32);
  std::memcpy(&pe64, head.data() + nt, sizeof pe64);
  if (pe32.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    placement = {pe32.OptionalHeader.ImageBase, pe32.OptionalHeader.SizeOfImage};
  } else if (pe64.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    placement = {static_cast<uintptr_t>(pe64.OptionalHeader.ImageBase), pe64.OptionalHeader.SizeOfImage};
  }
  return placement;
}

// With its preferred base already taken, as it is in a host whose own modules or allocations sit
// there, the loader must move the DLL and apply its relocations; Pass must work the same there.
void CheckRelocated(const char* path) {
  const ImagePlacement placement = ReadPlacement(path);
  Check(placement.preferredBase != 0 && placement.size != 0, "the DLL's preferred base read from its headers");
  void* taken = VirtualAlloc(reinterpret_cast<void*>(placement.preferredBase), placement.size, MEM_RESERVE,
                             PAGE_NOACCESS);
  Check(taken == reinterpret_cast<void*>(placement.preferredBase), "the preferred base reserved before loading",
        static_cast<long>(GetLastError()));
  HMODULE dll = LoadLibraryA(path);
  Check(dll != nullptr, "LoadLibrary with the preferred base taken", static_cast<long>(GetLastError()));
  if (dll != nullptr) {
    Check(reinterpret_cast<uintptr_t>(dll) != placement.preferredBase, "the loader moved the DLL");
    auto pass = LookUpPass(dll);
    CheckRfc6229(pass);
    CheckRandomSizes(pass);
    FreeLibrary(dll);
  }
  if (taken != nullptr) VirtualFree(taken, 0, MEM_RELEASE);
}

#if defined(_WIN64)
LPVOID WINAPI FailingHeapAlloc(HANDLE, DWORD, SIZE_T) { return nullptr; }
#endif

HMODULE WINAPI FailingLoadLibraryExW(LPCWSTR, HANDLE, DWORD) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

int Fatal(const char* path, bool withoutUser32) {
  HMODULE dll = LoadLibraryA(path);
  if (dll == nullptr) return 2;
  auto pass = LookUpPass(dll);
  void* block = nullptr;
  int32_t length = 0;
  if (withoutUser32 &&
      PatchImport(dll, "KERNEL32.dll", "LoadLibraryExW", reinterpret_cast<void*>(&FailingLoadLibraryExW)) == nullptr) {
    std::printf("FAILED: no import of LoadLibraryExW to patch\n");
    return 3;
  }
#if defined(_WIN64)
  // A 64-bit heap grants any length Pass can be given, so the host runs the library out of memory
  // by standing in for its HeapAlloc.
  if (PatchImport(dll, "KERNEL32.dll", "HeapAlloc", reinterpret_cast<void*>(&FailingHeapAlloc)) == nullptr) {
    std::printf("FAILED: no import of HeapAlloc to patch\n");
    return 3;
  }
  static const uint8_t data[1000] = {};
  std::printf("calling Pass on 1000 bytes with every HeapAlloc failing\n");
  std::fflush(stdout);
  pass(data, sizeof data, &block, &length);
#else
  static const uint8_t tiny[1] = {0};
  std::printf("calling Pass with length 2147483632\n");
  std::fflush(stdout);
  pass(tiny, 2147483632, &block, &length);  // the input is never read: its copy cannot be allocated
#endif
  std::printf("FAILED: Pass returned to the host\n");
  return 0;
}

// A process loads only DLLs of its own architecture: the others' Plugin.dll is refused as
// ERROR_BAD_EXE_FORMAT (193), as the host guide says, and shipped by mistake shows as that.
void CheckOtherArchitecturesRefused(int count, char** paths) {
  for (int k = 0; k < count; ++k) {
    SetLastError(0);
    HMODULE dll = LoadLibraryA(paths[k]);
    const DWORD error = GetLastError();
    Check(dll == nullptr && error == ERROR_BAD_EXE_FORMAT, "another architecture's Plugin.dll is refused with 193",
          static_cast<long>(error));
    if (dll != nullptr) FreeLibrary(dll);
  }
}

int OverwriteCookie(const char* path) {
  HMODULE dll = LoadLibraryA(path);
  if (dll == nullptr || !OverwriteCookieInEveryHeapAlloc(dll)) return 3;
  const auto data = TestBytes(100, 3);
  Run(LookUpPass(dll), data);
  std::printf("FAILED: Pass returned to the host with its stack cookie overwritten\n");
  return 0;
}

int Cookie(const char* path) {
  HMODULE dll = LoadLibraryA(path);
  const ULONG_PTR* seeded = dll != nullptr ? FindStackCookie(dll) : nullptr;
  Check(seeded != nullptr, "the load configuration names the stack cookie");
  Check(seeded != nullptr && *seeded != UNSEEDED_STACK_COOKIE, "the loader seeded the cookie");
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string command = std::string("\"") + self + "\" --overwrite-cookie \"" + path + "\"";
  DWORD code = 0;
  const bool started = RunChildHost(command.data(), &code);
  Check(started, "the child host starts", static_cast<long>(GetLastError()));
  if (started) {
    Check(code == STACK_BUFFER_OVERRUN, "a cookie overwritten during Pass ends the process with 0xC0000409",
          static_cast<long>(code));
  }
  return CheckSummary() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--fatal") == 0) return Fatal(argv[2], false);
  if (argc == 3 && std::strcmp(argv[1], "--fatal-without-user32") == 0) return Fatal(argv[2], true);
  if (argc == 3 && std::strcmp(argv[1], "--cookie") == 0) return Cookie(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--overwrite-cookie") == 0) return OverwriteCookie(argv[2]);
  if (argc < 3) {
    std::printf("usage: host_test TEST_KEY_DLL PLUGIN_DLL [OTHER_DLL...] | host_test --fatal|--cookie DLL\n");
    return 2;
  }
  HMODULE dll = LoadLibraryA(argv[1]);
  Check(dll != nullptr, "LoadLibrary of the test-key DLL", static_cast<long>(GetLastError()));
  if (dll != nullptr) {
    CheckExports(dll);
    auto pass = LookUpPass(dll);
    CheckRfc6229(pass);
    CheckContract(pass);
    CheckRandomSizes(pass);
#if !defined(_WIN64)
    CheckStackOffsets(pass);
#endif
    CheckThreads(pass);
    FreeLibrary(dll);
    CheckUnloadAndReload(argv[1]);
    CheckRelocated(argv[1]);
  }
  CheckRoundTrip(argv[2]);
  CheckOtherArchitecturesRefused(argc - 3, argv + 3);
  return CheckSummary() == 0 ? 0 : 1;
}
