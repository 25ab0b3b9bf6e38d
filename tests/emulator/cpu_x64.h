// x86-64 as Windows runs it: arguments in RCX, RDX, R8 and R9 with 32 bytes of home space above the
// return address, RSP 16-byte aligned at the call; RBX, RBP, RDI, RSI, R12-R15 and XMM6-XMM15 (all
// 128 bits) kept by a callee.
#pragma once

#include "cpu_layer.h"
#include "kept_registers.h"
#include "sse_alignment.h"

class CpuX64 : public CpuLayer {
 public:
  static constexpr uint16_t kPeMachine = 0x8664;  // IMAGE_FILE_MACHINE_AMD64

  CpuX64();
  uc_arch Arch() const override { return UC_ARCH_X86; }
  uc_mode Mode() const override { return UC_MODE_64; }
  uint32_t PointerSize() const override { return 8; }
  std::vector<uint32_t> StackOffsets() const override { return {0}; }
  std::vector<uint8_t> StandInReturn(uint32_t argumentCount) const override;
  void EnterCall(uint64_t stackTop, uint64_t returnAddress, const std::vector<uint64_t>& arguments,
                 uint32_t stackOffset) override;
  void CheckReturn() override;
  void BeforeImageInstruction(uint64_t address, uint32_t size, uint64_t sp) override;
  uint64_t Argument(int index) override;
  void SetResult(uint64_t value) override;
  uint64_t Result() override;
  uint64_t ProgramCounter() override;
  uint64_t StackPointer() override;
  std::vector<std::string> MisalignedAccesses() const override { return sse_.Violations(); }

 private:
  void Attached(uint64_t imageEnd) override;

  SseAlignmentWatch sse_{true};
  KeptRegisters kept_;
  uint64_t rspAfterReturn_ = 0;

  uint64_t previousRip_ = 0;  // the instruction before, 0 at the start of a call
  uint32_t previousSize_ = 0;
  uint64_t previousRsp_ = 0;
};
