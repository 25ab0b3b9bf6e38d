// Real x86 CPUs fault when a legacy SSE instruction meets a 16-byte memory operand that is not
// 16-byte aligned; the emulator does not. This watch spots such accesses so tests can fail on them.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True when the instruction at `code` is a legacy-encoded SSE instruction with a memory operand
// that the CPU requires to be 16-byte aligned (movaps, movdqa, packed arithmetic, ...). In 64-bit
// code (`longMode`) a REX prefix may come before the opcode.
bool NeedsAlignedOperand(const uint8_t* code, size_t size, bool longMode = false);

class SseAlignmentWatch {
 public:
  explicit SseAlignmentWatch(bool longMode = false) : longMode_(longMode) {}

  // Watches instructions in [begin, end) and every memory access they make.
  void Attach(uc_engine* uc, uint64_t begin, uint64_t end);

  // One line per misaligned access: where the instruction is and what it touched.
  const std::vector<std::string>& Violations() const { return violations_; }

 private:
  static void OnInstruction(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);

  bool longMode_;
  bool pending_ = false;  // the instruction about to run needs its operand aligned
  uint64_t instruction_ = 0;
  std::vector<std::string> violations_;
};
