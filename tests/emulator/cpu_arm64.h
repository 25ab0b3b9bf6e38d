// ARM64 as Windows runs it: arguments in x0-x7, the return address in LR, SP 16-byte aligned at
// every instruction; x19-x29, the low halves of v8-v15 (d8-d15) and SP kept by a callee; x18 holds
// the thread's TEB and is never written.
#pragma once

#include "cpu_layer.h"
#include "kept_registers.h"

class CpuArm64 : public CpuLayer {
 public:
  static constexpr uint16_t kPeMachine = 0xaa64;  // IMAGE_FILE_MACHINE_ARM64

  CpuArm64();
  uc_arch Arch() const override { return UC_ARCH_ARM64; }
  uc_mode Mode() const override { return UC_MODE_ARM; }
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

 private:
  bool IsCall(uint64_t address);  // BL or BLR

  KeptRegisters kept_;
  uint64_t spAtCall_ = 0;
  bool x18Reported_ = false;
  bool alignmentReported_ = false;

  uint64_t previousPc_ = 0;  // the instruction before, 0 at the start of a call
};
