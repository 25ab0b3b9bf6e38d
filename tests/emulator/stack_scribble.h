// Windows gives a thread no red zone: at any instruction an exception, an APC or a debugger may
// write over the memory below the stack pointer. The scribble does so at every instruction boundary
// it sees (each instruction of the DLL's image and each stand-in import): whatever a frame held
// once it is released, and whatever is written below SP, is overwritten before the next
// instruction, so code that still reads it computes with other bytes. Each instruction that reads
// below the stack pointer is also reported once per call.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class StackScribble {
 public:
  using Report = std::function<void(const std::string& problem)>;

  // Watches the stack [begin, end), all of which is scribbled over now; `imageBegin` is where the
  // reports count their RVAs from.
  void Attach(uc_engine* uc, uint64_t begin, uint64_t end, uint64_t imageBegin, Report report);

  // At the start of a call, with SP as the callee finds it; at each instruction boundary; and once
  // the call has ended, with SP as it was left.
  void Begin(uint64_t sp);
  void AtBoundary(uint64_t pc, uint64_t sp);
  void End(uint64_t sp);

 private:
  static void OnAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  void Scribble(uint64_t from, uint64_t to);

  uc_engine* uc_ = nullptr;
  uint64_t begin_ = 0;
  uint64_t imageBegin_ = 0;
  Report report_;
  bool active_ = false;
  uint64_t sp_ = 0;  // SP at the last boundary
  uint64_t pc_ = 0;  // the instruction running since then
  uint8_t fill_ = 0xe5;
  std::vector<std::pair<uint64_t, int>> writes_;  // since the last boundary: address, size
  std::set<uint64_t> reported_;                   // instructions already reported in this call
};
