// A Windows host, built for 32-bit x86 and x64 Windows, that runs the real Plugin.dll of its architecture
// on several threads at once and checks every result:
//   threads_host.exe TEST_KEY_DLL PLUGIN_DLL     prints "N passed, M failed"
// Pass promises that calls may run on many threads at once; a loop that kept a counter, an end
// pointer or a table in writable static data would let concurrent calls corrupt each other. Each
// thread calls Pass over every length of the shared table of loop paths, one long enough that the
// long-run loop meets every stale case of its look-ahead and one of 256 KiB, with different bytes in
// each call, again and again for half a second, so that calls overlap on every core and are
// interrupted midway. The
// test-key DLL's results are checked against textbook RC4 under its key; the shipped DLL's, whose
// key this program does not know, against what it returned for the same bytes on one thread alone.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "check_count.h"
#include "plugin.h"
#include "rc4_path_lengths.h"
#include "rfc6229_vectors.h"
#include "test_bytes.h"
#include "textbook_rc4.h"

void CheckPrint(const char* text) { std::fputs(text, stdout); }

namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 2;                 // sets of different bytes per length
constexpr ULONGLONG kBusyMilliseconds = 500;  // how long every thread keeps calling

#if defined(_WIN64)
constexpr unsigned kLookahead = kRc4LookaheadX64;
#else
constexpr unsigned kLookahead = kRc4LookaheadX86;
#endif

struct Call {
  std::vector<uint8_t> input;
  std::vector<uint8_t> expected;
};

std::vector<uint8_t> RunPass(PassFunction pass, const std::vector<uint8_t>& input) {
  void* block = nullptr;
  int32_t length = -1;
  pass(input.data(), static_cast<int32_t>(input.size()), &block, &length);
  std::vector<uint8_t> result;
  if (block != nullptr && length == static_cast<int32_t>(input.size()))
    result.assign(static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + length);
  HeapFree(GetProcessHeap(), 0, block);
  return result;
}

// Every call one thread makes: each length of the path table and the long ones, kRounds times with
// different bytes, the thread's own seed making its bytes differ from every other thread's.
std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (const Rc4PathLengths& row : kRc4PathLengths)
    for (size_t k = 0; k < row.count; ++k)
      if (row.lengths[k] > 0) lengths.push_back(row.lengths[k]);
  lengths.push_back(Rc4LengthMeetingEveryStaleCase(kRfc6229Key, 16, kLookahead));
  lengths.push_back(256 << 10);
  return lengths;
}

struct Thread {
  PassFunction pass;
  HANDLE start;
  std::vector<Call> calls;
  int wrong = 0;
  int made = 0;
};

DWORD WINAPI RunCalls(LPVOID parameter) {
  auto* thread = static_cast<Thread*>(parameter);
  WaitForSingleObject(thread->start, INFINITE);  // all threads begin together, so their calls overlap
  const ULONGLONG end = GetTickCount64() + kBusyMilliseconds;
  do {
    for (const Call& call : thread->calls) {
      if (RunPass(thread->pass, call.input) != call.expected) ++thread->wrong;
      ++thread->made;
    }
  } while (GetTickCount64() < end);
  return 0;
}

// Runs every thread's calls at once; returns how many results were wrong, and in `made` how many
// calls were made.
int RunConcurrently(PassFunction pass, bool testKey, int& made) {
  const std::vector<size_t> lengths = Lengths();
  std::vector<Thread> threads(kThreads);
  HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (int t = 0; t < kThreads; ++t) {
    threads[t].pass = pass;
    threads[t].start = start;
    for (int round = 0; round < kRounds; ++round) {
      for (size_t length : lengths) {
        Call call;
        call.input = TestBytes(length, static_cast<uint32_t>(t * 7919 + round * 104729 + length));
        call.expected = testKey ? TextbookRc4(kRfc6229Key, 16, call.input) : RunPass(pass, call.input);
        threads[t].calls.push_back(call);
      }
    }
  }
  std::vector<HANDLE> handles;
  for (Thread& thread : threads) handles.push_back(CreateThread(nullptr, 0, RunCalls, &thread, 0, nullptr));
  SetEvent(start);
  WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
  int wrong = 0;
  made = 0;
  for (size_t t = 0; t < handles.size(); ++t) {
    wrong += threads[t].wrong;
    made += threads[t].made;
    CloseHandle(handles[t]);
  }
  CloseHandle(start);
  return wrong;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: threads_host TEST_KEY_DLL PLUGIN_DLL\n");
    return 2;
  }
  for (int k = 1; k <= 2; ++k) {
    HMODULE dll = LoadLibraryA(argv[k]);
    const auto pass =
        dll ? reinterpret_cast<PassFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "Pass"))) : nullptr;
    if (!Check(pass != nullptr, "Pass loads from each DLL")) continue;
    int made = 0;
    const int wrong = RunConcurrently(pass, k == 1, made);
    std::printf("%s: %d calls on %d threads at once, %d results wrong\n", k == 1 ? "test-key DLL" : "shipped DLL",
                made, kThreads, wrong);
    Check(wrong == 0, k == 1 ? "concurrent calls of the test-key DLL" : "concurrent calls of the shipped DLL");
    FreeLibrary(dll);
  }
  return CheckSummary() == 0 ? 0 : 1;
}
