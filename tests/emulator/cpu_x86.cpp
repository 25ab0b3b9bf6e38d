#include "cpu_x86.h"

#include <stdexcept>

namespace {

constexpr int kSaved[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

CpuX86::CpuX86()
    : kept_({"EBX", "ESI", "EDI", "EBP"}, 4,
            [this](KeptRegisters::Values& values) {
              for (int k = 0; k < 4; ++k) values[k] = Register(kSaved[k]);
            },
            [this](const KeptRegisters::Values& values) {
              for (int k = 0; k < 4; ++k) {
                const uint32_t value = static_cast<uint32_t>(values[k]);
                uc_reg_write(uc_, kSaved[k], &value);
              }
            }) {}

void CpuX86::Attached(uint64_t imageEnd) { sse_.Attach(uc_, imageBegin_, imageEnd); }

std::vector<uint8_t> CpuX86::StandInReturn(uint32_t argumentCount) const {
  const uint32_t pops = 4 * argumentCount;
  return {0xc2, static_cast<uint8_t>(pops), static_cast<uint8_t>(pops >> 8)};  // ret pops
}

void CpuX86::EnterCall(uint64_t stackTop, uint64_t returnAddress, const std::vector<uint64_t>& arguments,
                        uint32_t stackOffset) {
  // ESP at the call instruction, once the arguments are pushed, is 16n + stackOffset.
  const uint32_t atCall = static_cast<uint32_t>(stackTop) - 0x1000 + stackOffset % 16;
  uint32_t esp = atCall + 4 * static_cast<uint32_t>(arguments.size());
  espAfterReturn_ = esp;
  for (size_t k = arguments.size(); k-- > 0;) {
    esp -= 4;
    const uint32_t word = static_cast<uint32_t>(arguments[k]);  // a 32-bit caller passes the low half
    Check(uc_mem_write(uc_, esp, &word, 4), "push argument");
  }
  esp -= 4;
  const uint32_t back = static_cast<uint32_t>(returnAddress);
  Check(uc_mem_write(uc_, esp, &back, 4), "push return address");

  kept_.BeginCall();
  previousEip_ = 0;
  const uint32_t scratch = 0x5c5c5c5c;
  for (int reg : {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX}) uc_reg_write(uc_, reg, &scratch);
  uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
}

void CpuX86::CheckReturn() {
  const uint32_t esp = static_cast<uint32_t>(StackPointer());
  if (esp != espAfterReturn_)
    report_("callee left ESP " + std::to_string(static_cast<int32_t>(esp - espAfterReturn_)) +
            " bytes off (stdcall pops its arguments)");
  const std::string changed = kept_.NotKeptByTheCall();
  if (!changed.empty()) report_(changed + " not preserved");
}

// A callee's first instruction is one whose stack has just grown by the return address of the
// instruction before; its return, the arrival at that address with the stack above where it was at
// entry. Calls to the stand-ins leave the image and are not among them.
void CpuX86::BeforeImageInstruction(uint64_t address64, uint32_t size, uint64_t sp) {
  const uint32_t address = static_cast<uint32_t>(address64);
  const uint32_t esp = static_cast<uint32_t>(sp);
  if (!kept_.CheckInnerReturn(address, esp, imageBegin_, report_) && previousEip_ != 0 && esp == previousEsp_ - 4 &&
      ReadWord(esp) == previousEip_ + previousSize_)
    kept_.EnterInnerCall(previousEip_ + previousSize_, esp + 4);
  previousEip_ = address;
  previousSize_ = size;
  previousEsp_ = esp;
}

uint32_t CpuX86::ReadWord(uint32_t address) {
  uint32_t value = 0;
  Check(uc_mem_read(uc_, address, &value, 4), "read stack");
  return value;
}

uint64_t CpuX86::Argument(int index) {
  return ReadWord(static_cast<uint32_t>(StackPointer()) + 4 + 4 * index);  // past the return address
}

void CpuX86::SetResult(uint64_t value) {
  const uint32_t eax = static_cast<uint32_t>(value);
  uc_reg_write(uc_, UC_X86_REG_EAX, &eax);
}

uint64_t CpuX86::Result() { return Register(UC_X86_REG_EAX); }

uint64_t CpuX86::ProgramCounter() { return Register(UC_X86_REG_EIP); }

uint64_t CpuX86::StackPointer() { return Register(UC_X86_REG_ESP); }
