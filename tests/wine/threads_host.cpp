// A Windows host, built for 32-bit and for 64-bit Windows, that runs the real Plugin.dll of its width
// on several threads at once and checks every result:
//   threads_host.exe TEST_KEY_DLL PLUGIN_DLL     prints "N passed, M failed"
// Pass promises that calls may run on many threads at once; a loop that kept a counter, an end
// pointer or a table in writable static data would let concurrent calls corrupt each other. Each
// thread calls Pass over every length of the shared table of loop paths and one long enough that the
// long-run loop meets every stale case of its look-ahead, with different bytes in each call. The
// test-key DLL's results are checked against textbook RC4 under its key; the shipped DLL's, whose
// key this program does not know, against what it returned for the same bytes on one thread alone.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "plugin.h"
#include "rc4_path_lengths.h"
#include "rfc6229_vectors.h"
#include "textbook_rc4.h"

namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 3;

#if defined(_WIN64)
constexpr unsigned kLookahead = kRc4LookaheadX86_64;
#else
constexpr unsigned kLookahead = kRc4LookaheadI386;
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

// Every call one thread makes: each length of the path table and the long one, kRounds times with
// different bytes, the thread's own seed making its bytes differ from every other thread's.
std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (const Rc4PathLengths& row : kRc4PathLengths)
    for (size_t k = 0; k < row.count; ++k)
      if (row.lengths[k] > 0) lengths.push_back(row.lengths[k]);
  lengths.push_back(Rc4LengthMeetingEveryStaleCase(kRfc6229Key, 16, kLookahead));
  return lengths;
}

struct Thread {
  PassFunction pass;
  HANDLE start;
  std::vector<Call> calls;
  int wrong = 0;
};

DWORD WINAPI RunCalls(LPVOID parameter) {
  auto* thread = static_cast<Thread*>(parameter);
  WaitForSingleObject(thread->start, INFINITE);  // all threads begin together, so their calls overlap
  for (const Call& call : thread->calls)
    if (RunPass(thread->pass, call.input) != call.expected) ++thread->wrong;
  return 0;
}

// Runs every thread's calls at once; returns how many results were wrong.
int RunConcurrently(PassFunction pass, bool testKey) {
  const std::vector<size_t> lengths = Lengths();
  std::vector<Thread> threads(kThreads);
  HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (int t = 0; t < kThreads; ++t) {
    threads[t].pass = pass;
    threads[t].start = start;
    for (int round = 0; round < kRounds; ++round) {
      for (size_t length : lengths) {
        Call call;
        call.input = SeededBytes(length, static_cast<uint32_t>(t * 7919 + round * 104729 + length));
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
  for (size_t t = 0; t < handles.size(); ++t) {
    wrong += threads[t].wrong;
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
  int passed = 0;
  int failed = 0;
  for (int k = 1; k <= 2; ++k) {
    HMODULE dll = LoadLibraryA(argv[k]);
    const auto pass =
        dll ? reinterpret_cast<PassFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "Pass"))) : nullptr;
    if (pass == nullptr) {
      std::printf("FAILED: cannot load Pass from %s (error %lu)\n", argv[k], GetLastError());
      ++failed;
      continue;
    }
    const int wrong = RunConcurrently(pass, k == 1);
    std::printf("%s: %d threads x %zu calls at once, %d results wrong\n", k == 1 ? "test-key DLL" : "shipped DLL",
                kThreads, Lengths().size() * kRounds, wrong);
    if (wrong == 0) {
      ++passed;
    } else {
      ++failed;
      std::printf("FAILED: concurrent calls of %s\n", argv[k]);
    }
    FreeLibrary(dll);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
