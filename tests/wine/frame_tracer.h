// Runs a function of a loaded x64 DLL one instruction at a time (the trap flag and a vectored
// exception handler) and checks, where each property lives:
//   - every call from the DLL into the DLL keeps the nonvolatile registers: at the callee's first
//     instruction RBX, RBP, RDI, RSI and R12-R15 are given distinct values (the caller's own are
//     put back on return) and must come back unchanged, XMM6-XMM15 likewise;
//   - at every instruction, walking the stack by the DLL's unwind data (RtlLookupFunctionEntry,
//     RtlVirtualUnwind) reaches the host's frame, with the host's stack pointer and the registers
//     the host had, through every call above it with the registers that call had.
// Calls out of the DLL (its imports) run at full speed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nonvolatile_call.h"

struct TraceReport {
  uint64_t steps = 0;           // instructions run inside the DLL
  uint64_t walksToHost = 0;     // unwinds that reached the host's frame
  uint64_t innerCalls = 0;      // calls from the DLL into the DLL that returned
  std::vector<std::string> problems;  // the first few, each once
  uint64_t problemCount = 0;
  Nonvolatile after{};          // the registers as the host got them back
};

// Calls `pass` on `arguments` from CallWithNonvolatileMarkers with Markers(0), tracing it through
// `dll`'s image.
TraceReport TraceCall(HMODULE dll, PassFunction pass, const PassArguments& arguments);
