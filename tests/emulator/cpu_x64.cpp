#include "cpu_x64.h"

#include <stdexcept>


namespace {

// The same index into kGeneral and kKeptNames names the same register, and both constructor
// lambdas walk this array in that order.
constexpr int kGeneral[] = {UC_X86_REG_RBX, UC_X86_REG_RBP, UC_X86_REG_RDI, UC_X86_REG_RSI,
                            UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
// The general registers, then XMM6-XMM15 as low and high halves.
const std::vector<const char*> kKeptNames = {
    "RBX",        "RBP",         "RDI",        "RSI",         "R12",         "R13",        "R14",
    "R15",        "XMM6.low",    "XMM6.high",  "XMM7.low",    "XMM7.high",   "XMM8.low",   "XMM8.high",
    "XMM9.low",   "XMM9.high",   "XMM10.low",  "XMM10.high",  "XMM11.low",   "XMM11.high", "XMM12.low",
    "XMM12.high", "XMM13.low",   "XMM13.high", "XMM14.low",   "XMM14.high",  "XMM15.low",  "XMM15.high"};
constexpr int kArguments[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
constexpr uint64_t kScratch = 0x5c5c5c5c5c5c5c5c;
constexpr uint64_t kHomeSpace = 32;

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

CpuX64::CpuX64()
    : kept_(kKeptNames, 8,
            [this](KeptRegisters::Values& values) {
              for (int k = 0; k < 8; ++k) values[k] = Register(kGeneral[k]);
              // Each XMM register is read whole into slots 8 + 2k and 9 + 2k, low half first; this
              // relies on XMM6 to XMM15 being consecutive in Unicorn's register numbering.
              for (int k = 0; k < 10; ++k) uc_reg_read(uc_, UC_X86_REG_XMM6 + k, &values[8 + 2 * k]);  // 16 bytes
            },
            [this](const KeptRegisters::Values& values) {
              for (int k = 0; k < 8; ++k) uc_reg_write(uc_, kGeneral[k], &values[k]);
              for (int k = 0; k < 10; ++k) uc_reg_write(uc_, UC_X86_REG_XMM6 + k, &values[8 + 2 * k]);
            }) {}

void CpuX64::Attached(uint64_t imageEnd) { sse_.Attach(uc_, imageBegin_, imageEnd); }

std::vector<uint8_t> CpuX64::StandInReturn(uint32_t) const { return {0xc3}; }  // ret

void CpuX64::EnterCall(uint64_t stackTop, uint64_t returnAddress, const std::vector<uint64_t>& arguments,
                          uint32_t stackOffset) {
  if (stackOffset != 0) throw std::invalid_argument("x64 calls are made with RSP 16-byte aligned");
  if (arguments.size() > 4) throw std::invalid_argument("more than four arguments go on the stack");
  for (int reg : {UC_X86_REG_RAX, UC_X86_REG_R10, UC_X86_REG_R11}) uc_reg_write(uc_, reg, &kScratch);
  // Argument registers beyond arguments.size() also get the filler, so a call with two arguments
  // leaves R8 and R9 at kScratch.
  for (size_t k = 0; k < 4; ++k) uc_reg_write(uc_, kArguments[k], k < arguments.size() ? &arguments[k] : &kScratch);
  // At the call RSP is 16n and the home space of the four register arguments lies above it.
  rspAfterReturn_ = stackTop - 0x1000;
  const std::vector<uint8_t> home(kHomeSpace, 0x5c);
  Check(uc_mem_write(uc_, rspAfterReturn_, home.data(), home.size()), "write home space");
  // With the stack top at 0x7f00200000, rspAfterReturn_ is 0x7f001ff000 and RSP at entry is
  // 0x7f001feff8. That is eight below a 16-byte boundary, as right after a real call.
  const uint64_t rsp = rspAfterReturn_ - 8;
  Check(uc_mem_write(uc_, rsp, &returnAddress, 8), "push return address");
  uc_reg_write(uc_, UC_X86_REG_RSP, &rsp);
  kept_.BeginCall();
  previousRip_ = 0;
}

void CpuX64::CheckReturn() {
  const uint64_t rsp = StackPointer();
  // A ret that popped the return address lands exactly on rspAfterReturn_; the difference is
  // printed signed, so RSP left 16 bytes low shows as -16.
  if (rsp != rspAfterReturn_)
    report_("callee left RSP " + std::to_string(static_cast<int64_t>(rsp - rspAfterReturn_)) + " bytes off");
  const std::string changed = kept_.NotKeptByTheCall();
  if (!changed.empty()) report_(changed + " not preserved");
}

// As for i386: a callee's first instruction is one whose stack has just grown by the return address
// of the instruction before; its return, the arrival at that address with the stack above it.
void CpuX64::BeforeImageInstruction(uint64_t address, uint32_t size, uint64_t rsp) {
  // This applies only when the instruction is not an inner return. An inner call is a step where
  // RSP fell by exactly 8 and the new top word is the address after the previous instruction: a
  // five-byte call at base+0x100 pushes base+0x105. EnterInnerCall gets that address and the RSP
  // the return will restore.
  if (!kept_.CheckInnerReturn(address, rsp, imageBegin_, report_) && previousRip_ != 0 && rsp == previousRsp_ - 8) {
    uint64_t pushed = 0;
    Check(uc_mem_read(uc_, rsp, &pushed, 8), "read stack");
    if (pushed == previousRip_ + previousSize_) kept_.EnterInnerCall(pushed, rsp + 8);
  }
  previousRip_ = address;
  previousSize_ = size;
  previousRsp_ = rsp;
}

uint64_t CpuX64::Argument(int index) { return Register(kArguments[index]); }

void CpuX64::SetResult(uint64_t value) { uc_reg_write(uc_, UC_X86_REG_RAX, &value); }

uint64_t CpuX64::Result() { return Register(UC_X86_REG_RAX); }

uint64_t CpuX64::ProgramCounter() { return Register(UC_X86_REG_RIP); }

uint64_t CpuX64::StackPointer() { return Register(UC_X86_REG_RSP); }
