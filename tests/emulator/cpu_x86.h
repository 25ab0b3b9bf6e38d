// 32-bit x86, stdcall: arguments on the stack, popped by the callee; EBX, ESI, EDI and EBP kept.
#pragma once

#include "cpu_layer.h"
#include "kept_registers.h"
#include "sse_alignment.h"

class CpuX86 : public CpuLayer {
 public:
  static constexpr uint16_t kPeMachine = 0x14c;  // IMAGE_FILE_MACHINE_I386

  CpuX86();
  uc_arch Arch() const override { return UC_ARCH_X86; }
  uc_mode Mode() const override { return UC_MODE_32; }
  uint32_t PointerSize() const override { return 4; }
  std::vector<uint32_t> StackOffsets() const override { return {0, 4, 8, 12}; }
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
  uint32_t ReadWord(uint32_t address);

  SseAlignmentWatch sse_;
  KeptRegisters kept_;
  uint32_t espAfterReturn_ = 0;  // where stdcall leaves ESP once the arguments are popped
  uint32_t previousEip_ = 0;     // the instruction before, 0 at the start of a call
  uint32_t previousSize_ = 0;
  uint32_t previousEsp_ = 0;
};
