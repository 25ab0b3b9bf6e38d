// The x64 DLL's registers and unwind data, under 64-bit Wine, for every path of its RC4 loops:
//   frames_host.exe TEST_KEY_DLL          Pass over each path's lengths, traced (frame_tracer.h) and
//                                         at full speed: the nonvolatile registers kept by every call
//                                         and at the host, the stack walkable to the host from every
//                                         instruction, the results right; prints "N passed, M failed"
//   frames_host.exe --faulty FAULTY_DLL   each deliberately faulty stand-in in FAULTY_DLL must be
//                                         reported for its fault
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check_count.h"
#include "frame_tracer.h"
#include "rc4_path_lengths.h"
#include "rfc6229_vectors.h"
#include "test_bytes.h"
#include "textbook_rc4.h"

void CheckPrint(const char* text) { std::fputs(text, stdout); }

namespace {

void Check(bool ok, const std::string& what) { ::Check(ok, what.c_str()); }

PassFunction LookUp(HMODULE dll, const char* name) {
  return reinterpret_cast<PassFunction>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

std::string Describe(const TraceReport& report) {
  std::string text = std::to_string(report.problemCount) + " problem(s)";
  for (const std::string& problem : report.problems) text += "\n    " + problem;
  return text;
}

// The block Pass handed back holds `expected`; released as a host would.
bool ResultIs(void* block, int32_t length, const std::vector<uint8_t>& expected) {
  if (expected.empty()) return block == nullptr && length == 0;
  const auto* bytes = static_cast<const uint8_t*>(block);
  const bool right = block != nullptr && length == static_cast<int32_t>(expected.size()) &&
                     std::vector<uint8_t>(bytes, bytes + length) == expected;
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
  return right;
}

int CheckDll(const char* path) {
  HMODULE dll = LoadLibraryA(path);
  Check(dll != nullptr, std::string("LoadLibrary of ") + path);
  if (dll == nullptr) return 1;
  const PassFunction pass = LookUp(dll, "Pass");
  for (const Rc4PathLengths& row : kRc4PathLengths) {
    for (size_t k = 0; k < row.count; ++k) {
      const size_t size = row.lengths[k];
      const std::string name = std::string(row.path) + ", " + std::to_string(size) + " bytes";
      const auto data = TestBytes(size, static_cast<uint32_t>(size));
      const auto expected = TextbookRc4(kRfc6229Key, 16, data);

      void* block = reinterpret_cast<void*>(1);
      int32_t length = -1;
      const PassArguments arguments{data.data(), static_cast<int64_t>(size), &block, &length};
      const TraceReport report = TraceCall(dll, pass, arguments);
      Check(report.problemCount == 0, name + ", traced: " + Describe(report));
      Check(report.steps > 0 && report.walksToHost == report.steps,
            name + ": every one of " + std::to_string(report.steps) + " instructions unwinds to the host (" +
                std::to_string(report.walksToHost) + " did)");
      Check(size == 0 || report.innerCalls > 0, name + ": calls inside the DLL were checked");
      Check(Differences(Markers(0), report.after).empty(),
            name + ", traced: the host's registers changed: " + Differences(Markers(0), report.after));
      Check(ResultIs(block, length, expected), name + ", traced: the result");

      // Untraced, as hosts run it, into out-variables set afresh: the empty call must write them too.
      block = reinterpret_cast<void*>(1);
      length = -1;
      Nonvolatile after{};
      const Nonvolatile markers = Markers(0);
      CallWithNonvolatileMarkers(pass, &arguments, &markers, &after, 0);
      Check(Differences(markers, after).empty(),
            name + ": the host's registers changed: " + Differences(markers, after));
      Check(ResultIs(block, length, expected), name + ": the result");
    }
  }
  FreeLibrary(dll);
  return 0;
}

// Each stand-in in the faulty DLL makes one mistake; the trace must report it.
struct Fault {
  const char* name;
  const char* report;
};
constexpr Fault kFaults[] = {
    {"PassSwappingRegisters", "did not keep RDI RSI"},
    {"PassClobberingXmm6", "did not keep XMM6"},
    {"PassWithUnwindCodesSwapped", "gives wrong RDI RSI"},
    {"PassWithPrologueEndedEarly", "unwinding from"},
};

int CheckFaulty(const char* path) {
  HMODULE dll = LoadLibraryA(path);
  Check(dll != nullptr, std::string("LoadLibrary of ") + path);
  if (dll == nullptr) return 1;
  for (const Fault& fault : kFaults) {
    const PassFunction pass = LookUp(dll, fault.name);
    Check(pass != nullptr, std::string(fault.name) + " is exported");
    if (pass == nullptr) continue;
    const auto data = TestBytes(16, 1);
    void* block = nullptr;
    int32_t length = 0;
    const TraceReport report = TraceCall(dll, pass, {data.data(), 16, &block, &length});
    bool reported = false;
    for (const std::string& problem : report.problems)
      reported = reported || problem.find(fault.report) != std::string::npos;
    std::printf("%s: %s\n", fault.name, Describe(report).c_str());
    Check(reported, std::string(fault.name) + " reported as \"" + fault.report + '"');
  }
  FreeLibrary(dll);
  return 0;
}

// A fault the trace did not expect (a routine reading far past its data, say) ends the run at once
// with its report, rather than waiting on a debugger.
LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* e) {
  char what[64];
  std::snprintf(what, sizeof what, "exception %#lx at %p", static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode),
                e->ExceptionRecord->ExceptionAddress);
  ::Check(false, what);
  CheckSummary();
  std::fflush(stdout);
  ExitProcess(3);
}

}  // namespace

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(OnUnhandled);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 3 && std::strcmp(argv[1], "--faulty") == 0) {
    CheckFaulty(argv[2]);
  } else if (argc == 2) {
    CheckDll(argv[1]);
  } else {
    std::printf("usage: frames_host TEST_KEY_DLL | frames_host --faulty FAULTY_DLL\n");
    return 2;
  }
  return CheckSummary() == 0 ? 0 : 1;
}
