// Calls a function with Pass's arguments from a frame of known registers, for the x64 host under
// Wine: every register the Microsoft x64 convention says a callee keeps (RBX, RBP, RDI, RSI,
// R12-R15, XMM6-XMM15) is set to a distinct value before the call and read back after it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "plugin.h"

// The registers a callee keeps, in the order the thunk (nonvolatile_call.cpp) loads and stores them.
struct Nonvolatile {
  uint64_t gpr[8];  // RBX, RBP, RDI, RSI, R12, R13, R14, R15
  M128A xmm[10];    // XMM6 ... XMM15
};
static_assert(sizeof(Nonvolatile) == 64 + 160, "the thunk in nonvolatile_call.cpp lays it out so");

inline const char* const kNonvolatileNames[18] = {"RBX",  "RBP",   "RDI",   "RSI",   "R12",   "R13",
                                                  "R14",  "R15",   "XMM6",  "XMM7",  "XMM8",  "XMM9",
                                                  "XMM10", "XMM11", "XMM12", "XMM13", "XMM14", "XMM15"};

// Distinct values, every byte different between registers, so that a swap, a partial write or a
// register left as the callee used it all show. `depth` varies them between nested frames.
inline Nonvolatile Markers(uint32_t depth) {
  Nonvolatile m;
  for (uint64_t k = 0; k < 8; ++k) m.gpr[k] = 0x1010101010101010ull * (k + 1) + 0x0101010101010101ull * depth + 0x0f;
  for (uint64_t k = 0; k < 10; ++k) {
    m.xmm[k].Low = 0x0102030405060708ull * (k + 3) + depth;
    m.xmm[k].High = ~m.xmm[k].Low;
  }
  return m;
}

// The names of the registers that differ, empty when none does.
inline std::string Differences(const Nonvolatile& expected, const Nonvolatile& seen) {
  std::string names;
  for (int k = 0; k < 8; ++k)
    if (expected.gpr[k] != seen.gpr[k]) names += std::string(names.empty() ? "" : " ") + kNonvolatileNames[k];
  for (int k = 0; k < 10; ++k)
    if (std::memcmp(&expected.xmm[k], &seen.xmm[k], sizeof(M128A)) != 0)
      names += std::string(names.empty() ? "" : " ") + kNonvolatileNames[8 + k];
  return names;
}

struct PassArguments {
  const void* data;
  int64_t length;
  void** outData;
  int32_t* outLength;
};

// Loads `markers` into the nonvolatile registers, calls `pass` with `arguments`, stores what the
// registers hold on return into `after`, and gives the caller its own registers back. With `trace`
// non-zero it sets the trap flag just before the call, so that the first single-step exception comes
// at the callee's first instruction. The callee returns to CallWithNonvolatileMarkersReturnSite.
extern "C" void CallWithNonvolatileMarkers(PassFunction pass, const PassArguments* arguments,
                                           const Nonvolatile* markers, Nonvolatile* after, uint64_t trace);
extern "C" const char CallWithNonvolatileMarkersReturnSite[];
