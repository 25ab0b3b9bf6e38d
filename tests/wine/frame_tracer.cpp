#include "frame_tracer.h"

#include <cstdio>

// Where a call out of the DLL comes back to: the handler puts this address in place of the return
// address, and the breakpoint here hands control back to the trace at the real one.
extern "C" const char TraceResumePoint[];
asm(R"(
    .text
    .globl TraceResumePoint
TraceResumePoint:
    int3
    ud2
)");

namespace {

constexpr DWORD kTrapFlag = 0x100;
constexpr size_t kProblemsKept = 6;

struct InnerCall {
  uint64_t returnAddress;
  uint64_t rspAtEntry;   // pointing at the return address
  Nonvolatile caller;    // what the caller had, given back on return
  Nonvolatile given;     // what the callee was given
};

// The handler's state: one trace at a time, on the thread that runs it.
struct Trace {
  bool active = false;
  uint64_t imageBegin = 0;
  uint64_t imageEnd = 0;
  uint64_t hostReturn = 0;
  uint64_t hostRsp = 0;  // once the callee has returned
  uint64_t stackLow = 0;
  uint64_t stackHigh = 0;
  Nonvolatile host{};
  std::vector<InnerCall> calls;
  uint64_t previousRip = 0;
  uint64_t previousRsp = 0;
  uint64_t outsideReturn = 0;  // the real return address of the call out of the DLL under way
  TraceReport* report = nullptr;
} trace;

bool InImage(uint64_t address) { return address >= trace.imageBegin && address < trace.imageEnd; }

std::string Where(uint64_t address) {
  char text[40];
  if (InImage(address))
    std::snprintf(text, sizeof text, "rva %#llx", static_cast<unsigned long long>(address - trace.imageBegin));
  else
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(address));
  return text;
}

void Problem(const std::string& text) {
  TraceReport& report = *trace.report;
  ++report.problemCount;
  for (const std::string& known : report.problems)
    if (known == text) return;
  if (report.problems.size() < kProblemsKept) report.problems.push_back(text);
}

Nonvolatile Read(const CONTEXT& c) {
  Nonvolatile n;
  const DWORD64 gpr[8] = {c.Rbx, c.Rbp, c.Rdi, c.Rsi, c.R12, c.R13, c.R14, c.R15};
  for (int k = 0; k < 8; ++k) n.gpr[k] = gpr[k];
  const M128A* xmm = &c.Xmm6;
  for (int k = 0; k < 10; ++k) n.xmm[k] = xmm[k];
  return n;
}

void WriteGeneralRegisters(CONTEXT& c, const Nonvolatile& n) {
  DWORD64* gpr[8] = {&c.Rbx, &c.Rbp, &c.Rdi, &c.Rsi, &c.R12, &c.R13, &c.R14, &c.R15};
  for (int k = 0; k < 8; ++k) *gpr[k] = n.gpr[k];
}

// The walk reads the stack where a wrong unwind may point: only within the thread's own.
bool OnThreadStack(uint64_t rsp) { return rsp % 8 == 0 && rsp >= trace.stackLow && rsp + 512 <= trace.stackHigh; }

// Walks from `at` by the unwind data to the host's frame. Each call the trace stepped into is a
// frame boundary where the walk must arrive with the registers that call was given; past it, the
// walk goes on with what the caller had, as the real stack holds it.
void WalkToHost(const CONTEXT& at) {
  CONTEXT c = at;
  size_t call = trace.calls.size();
  for (int hop = 0; hop < 64; ++hop) {
    if (call > 0 && c.Rip == trace.calls[call - 1].returnAddress && c.Rsp == trace.calls[call - 1].rspAtEntry + 8) {
      const std::string wrong = Differences(trace.calls[call - 1].given, Read(c));
      if (!wrong.empty())
        Problem("unwinding from " + Where(at.Rip) + " to the call returning to " + Where(c.Rip) + " gives wrong " +
                wrong);
      WriteGeneralRegisters(c, trace.calls[call - 1].caller);
      --call;
      continue;
    }
    if (c.Rip == trace.hostReturn) {
      if (c.Rsp != trace.hostRsp) {
        Problem("unwinding from " + Where(at.Rip) + " reaches the host with the wrong stack pointer");
      } else {
        const std::string wrong = Differences(trace.host, Read(c));
        if (!wrong.empty()) Problem("unwinding from " + Where(at.Rip) + " gives the host wrong " + wrong);
      }
      ++trace.report->walksToHost;
      return;
    }
    if (!InImage(c.Rip) || !OnThreadStack(c.Rsp)) {
      Problem("unwinding from " + Where(at.Rip) + " strays to " + Where(c.Rip) + " before reaching the host");
      return;
    }
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(c.Rip, &imageBase, nullptr);
    if (function == nullptr) {  // a leaf function: the return address is on top of the stack
      c.Rip = *reinterpret_cast<const DWORD64*>(c.Rsp);
      c.Rsp += 8;
    } else {
      PVOID handlerData = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, c.Rip, function, &c, &handlerData, &establisher, nullptr);
    }
  }
  Problem("unwinding from " + Where(at.Rip) + " does not end");
}

// One instruction of the DLL, about to run.
void Step(CONTEXT& c) {
  const uint64_t rip = c.Rip;
  if (rip == trace.hostReturn) {  // back in the host: the trace is over
    c.EFlags &= ~kTrapFlag;
    trace.active = false;
    return;
  }
  if (!InImage(rip)) {
    // A call out of the DLL, or a jump that ends a function with one: let it run at full speed, and
    // come back to the trace where it returns.
    trace.outsideReturn = *reinterpret_cast<uint64_t*>(c.Rsp);
    *reinterpret_cast<uint64_t*>(c.Rsp) = reinterpret_cast<uint64_t>(TraceResumePoint);
    c.EFlags &= ~kTrapFlag;
    return;
  }
  const bool calledHere = InImage(trace.previousRip) && c.Rsp == trace.previousRsp - 8 &&
                          *reinterpret_cast<const uint64_t*>(c.Rsp) > trace.previousRip &&
                          *reinterpret_cast<const uint64_t*>(c.Rsp) <= trace.previousRip + 15;
  if (trace.hostRsp == 0) trace.hostRsp = c.Rsp + 8;  // the callee's first instruction
  ++trace.report->steps;
  if (!trace.calls.empty() && rip == trace.calls.back().returnAddress &&
      c.Rsp == trace.calls.back().rspAtEntry + 8) {
    const InnerCall& returned = trace.calls.back();
    const std::string wrong = Differences(returned.given, Read(c));
    if (!wrong.empty()) Problem("the call returning to " + Where(rip) + " did not keep " + wrong);
    WriteGeneralRegisters(c, returned.caller);
    trace.calls.pop_back();
    ++trace.report->innerCalls;
  } else if (calledHere) {
    InnerCall call{*reinterpret_cast<const uint64_t*>(c.Rsp), c.Rsp, Read(c), Markers(trace.calls.size() + 1)};
    for (int k = 0; k < 10; ++k) call.given.xmm[k] = call.caller.xmm[k];  // compared as they were
    WriteGeneralRegisters(c, call.given);
    trace.calls.push_back(call);
  }
  WalkToHost(c);
  trace.previousRip = rip;
  trace.previousRsp = c.Rsp;
  c.EFlags |= kTrapFlag;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* e) {
  if (!trace.active) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT& c = *e->ContextRecord;
  const DWORD code = e->ExceptionRecord->ExceptionCode;
  const auto at = reinterpret_cast<uint64_t>(e->ExceptionRecord->ExceptionAddress);
  const auto resume = reinterpret_cast<uint64_t>(TraceResumePoint);
  if (code == EXCEPTION_SINGLE_STEP) {
    Step(c);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (code == EXCEPTION_BREAKPOINT && (at == resume || at == resume + 1)) {
    c.Rip = trace.outsideReturn;
    trace.previousRip = 0;  // a return, not a call
    Step(c);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  char text[80];
  std::snprintf(text, sizeof text, "exception %#lx at ", static_cast<unsigned long>(code));
  Problem(text + Where(at));
  trace.active = false;
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

TraceReport TraceCall(HMODULE dll, PassFunction pass, const PassArguments& arguments) {
  static PVOID handler = AddVectoredExceptionHandler(1, OnException);
  (void)handler;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(dll);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const uint8_t*>(dll) + dos->e_lfanew);
  TraceReport report;
  trace = Trace{};
  trace.imageBegin = reinterpret_cast<uint64_t>(dll);
  trace.imageEnd = trace.imageBegin + nt->OptionalHeader.SizeOfImage;
  trace.hostReturn = reinterpret_cast<uint64_t>(CallWithNonvolatileMarkersReturnSite);
  trace.host = Markers(0);
  trace.calls.reserve(64);
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  trace.stackLow = low;
  trace.stackHigh = high;
  trace.report = &report;
  trace.active = true;
  CallWithNonvolatileMarkers(pass, &arguments, &trace.host, &report.after, 1);
  trace.active = false;
  return report;
}
