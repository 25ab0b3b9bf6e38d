#include "cpu_arm64.h"

#include <stdexcept>

#include "hex.h"

namespace {

// What x18 holds throughout: where a TEB would be. Nothing is mapped there; the DLL has no reason
// to read it, and must never write the register.
constexpr uint64_t kTeb = 0x7ffde0000000;
constexpr uint64_t kScratch = 0x5c5c5c5c5c5c5c5c;
constexpr uint32_t kRet = 0xd65f03c0;

constexpr int kKept = 19;  // x19-x29, d8-d15

int KeptRegister(int k) { return k < 11 ? (k < 10 ? UC_ARM64_REG_X19 + k : UC_ARM64_REG_X29) : UC_ARM64_REG_D8 + (k - 11); }

}  // namespace

CpuArm64::CpuArm64()
    : kept_({"x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "d8", "d9", "d10", "d11",
             "d12", "d13", "d14", "d15"},
            8,
            [this](KeptRegisters::Values& values) {
              for (int k = 0; k < kKept; ++k) values[k] = Register(KeptRegister(k));
            },
            [this](const KeptRegisters::Values& values) {
              for (int k = 0; k < kKept; ++k) uc_reg_write(uc_, KeptRegister(k), &values[k]);
            }) {}

std::vector<uint8_t> CpuArm64::StandInReturn(uint32_t) const {
  return {static_cast<uint8_t>(kRet), static_cast<uint8_t>(kRet >> 8), static_cast<uint8_t>(kRet >> 16),
          static_cast<uint8_t>(kRet >> 24)};
}

void CpuArm64::EnterCall(uint64_t stackTop, uint64_t returnAddress, const std::vector<uint64_t>& arguments,
                         uint32_t stackOffset) {
  if (stackOffset != 0) throw std::invalid_argument("ARM64 calls are made with SP 16-byte aligned");
  if (arguments.size() > 8) throw std::invalid_argument("more than eight arguments go on the stack");
  for (int k = 0; k <= 17; ++k) {
    const uint64_t value = static_cast<size_t>(k) < arguments.size() ? arguments[k] : kScratch;
    uc_reg_write(uc_, UC_ARM64_REG_X0 + k, &value);
  }
  uc_reg_write(uc_, UC_ARM64_REG_X18, &kTeb);
  uc_reg_write(uc_, UC_ARM64_REG_LR, &returnAddress);
  spAtCall_ = stackTop - 0x1000;
  uc_reg_write(uc_, UC_ARM64_REG_SP, &spAtCall_);
  kept_.BeginCall();
  previousPc_ = 0;
  x18Reported_ = false;
  alignmentReported_ = false;
}

void CpuArm64::CheckReturn() {
  const uint64_t sp = StackPointer();
  if (sp != spAtCall_) report_("callee left SP " + std::to_string(static_cast<int64_t>(sp - spAtCall_)) + " bytes off");
  const std::string changed = kept_.NotKeptByTheCall();
  if (!changed.empty()) report_(changed + " not preserved");
  if (Register(UC_ARM64_REG_X18) != kTeb && !x18Reported_) report_("x18 (the TEB) was written");
}

// A callee's first instruction is one reached by a BL or BLR of the image other than the one after
// it; its return, the arrival at the address after that BL or BLR with the stack where it was at
// entry. A call through an import thunk of the image is followed like any other; a BLR straight to
// a stand-in comes back to the next instruction and is not.
void CpuArm64::BeforeImageInstruction(uint64_t address, uint32_t, uint64_t sp) {
  if (!x18Reported_ && Register(UC_ARM64_REG_X18) != kTeb) {
    x18Reported_ = true;
    report_("x18 (the TEB) was written before rva " + Hex(address - imageBegin_));
  }
  if (!alignmentReported_ && sp % 16 != 0) {
    alignmentReported_ = true;
    report_("SP " + Hex(sp) + " not 16-byte aligned at rva " + Hex(address - imageBegin_));
  }
  if (!kept_.CheckInnerReturn(address, sp, imageBegin_, report_) && previousPc_ != 0 && address != previousPc_ + 4 &&
      IsCall(previousPc_))
    kept_.EnterInnerCall(previousPc_ + 4, sp);
  previousPc_ = address;
}

bool CpuArm64::IsCall(uint64_t address) {
  uint32_t instruction = 0;
  if (uc_mem_read(uc_, address, &instruction, 4) != UC_ERR_OK) return false;
  const bool bl = (instruction & 0xfc000000u) == 0x94000000u;
  const bool blr = (instruction & 0xfffffc1fu) == 0xd63f0000u;
  return bl || blr;
}

uint64_t CpuArm64::Argument(int index) { return Register(UC_ARM64_REG_X0 + index); }

void CpuArm64::SetResult(uint64_t value) { uc_reg_write(uc_, UC_ARM64_REG_X0, &value); }

uint64_t CpuArm64::Result() { return Register(UC_ARM64_REG_X0); }

uint64_t CpuArm64::ProgramCounter() { return Register(UC_ARM64_REG_PC); }

uint64_t CpuArm64::StackPointer() { return Register(UC_ARM64_REG_SP); }
