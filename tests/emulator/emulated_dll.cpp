#include "emulated_dll.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// The guest's address space.
constexpr uint32_t kThunks = 0x00010000;        // one small stub per import
constexpr uint32_t kReturnAddress = 0x00020000;  // where calls come back to
constexpr uint32_t kStackBase = 0x00100000;
constexpr uint32_t kStackSize = 0x00100000;
constexpr uint32_t kHostBase = 0x01000000;  // host allocations, each mapped on its own
constexpr uint32_t kHostSize = 0x10000000;
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kHeapBase = 0x40000000;
constexpr uint32_t kHeapSize = 0x20000000;  // 512 MiB; host memory is only used where touched

constexpr uint32_t kThunkSpacing = 16;
constexpr int kSaved[] = {UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP};
constexpr const char* kSavedNames[] = {"EBX", "ESI", "EDI", "EBP"};

// What EBX, ESI, EDI and EBP are given at a call `depth` calls deep (0: the host's call): every
// byte differs from the same byte of the other three, so a swap or a partial write shows.
void Markers(uint32_t depth, uint32_t (&values)[4]) {
  const uint32_t base[4] = {0xb0b1b2b3, 0x51525354, 0xd1d2d3d4, 0x7c7d7e7f};
  for (int k = 0; k < 4; ++k) values[k] = base[k] + 0x01010101u * (depth % 16);
}

// The names of the registers whose value is not the one expected.
std::string Changed(const uint32_t (&expected)[4], const uint32_t (&seen)[4]) {
  std::string names;
  for (int k = 0; k < 4; ++k)
    if (expected[k] != seen[k]) names += std::string(names.empty() ? "" : " ") + kSavedNames[k];
  return names;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%#x", value);
  return text;
}

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

uint32_t Align(uint32_t value, uint32_t to) { return (value + to - 1) / to * to; }

// Bytes of arguments each stand-in removes from the stack (stdcall).
uint32_t ArgumentBytes(const std::string& function) {
  if (function == "GetProcessHeap") return 0;
  if (function == "HeapAlloc" || function == "HeapFree") return 12;
  if (function == "MessageBoxW") return 16;
  if (function == "ExitProcess") return 4;
  return 0;
}

}  // namespace

EmulatedDll::EmulatedDll(const std::string& path, HeapLayout heapLayout)
    : image_(PeImage::Parse(ReadFileBytes(path))), base_(kLoadBase), hostNext_(kHostBase) {
  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "uc_open");
  Check(uc_mem_map(uc_, base_, Align(image_.sizeOfImage, 0x1000), UC_PROT_ALL), "map image");
  std::vector<uint8_t> mapped = image_.RebasedTo(base_);
  Check(uc_mem_write(uc_, base_, mapped.data(), mapped.size()), "write image");
  Check(uc_mem_map(uc_, kThunks, 0x1000, UC_PROT_READ | UC_PROT_EXEC), "map thunks");
  Check(uc_mem_map(uc_, kReturnAddress, 0x1000, UC_PROT_READ | UC_PROT_EXEC), "map return page");
  Check(uc_mem_map(uc_, kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE), "map stack");
  if (heapLayout == HeapLayout::kGapped)
    Check(uc_mem_map(uc_, kHeapBase, kHeapSize, UC_PROT_READ | UC_PROT_WRITE), "map heap");

  GuestMemoryAccess memory;
  memory.write = [this](uint32_t at, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) Write(at, bytes.data(), bytes.size());
  };
  memory.read = [this](uint32_t at, uint32_t size) { return Read(at, size); };
  memory.map = [this](uint32_t at, uint32_t size) {
    Check(uc_mem_map(uc_, at, size, UC_PROT_READ | UC_PROT_WRITE), "map heap block");
  };
  memory.unmap = [this](uint32_t at, uint32_t size) { Check(uc_mem_unmap(uc_, at, size), "unmap heap block"); };
  heap_ = std::make_unique<HeapLedger>(kHeapBase, kHeapSize, std::move(memory), heapLayout);

  // Bind every import to a stub that returns the stdcall way; a hook does the stub's work first.
  for (const PeImport& import : image_.imports) {
    const uint32_t thunk = kThunks + kThunkSpacing * static_cast<uint32_t>(standInNames_.size());
    const uint32_t pops = ArgumentBytes(import.function);
    const uint8_t stub[3] = {0xc2, static_cast<uint8_t>(pops), static_cast<uint8_t>(pops >> 8)};  // ret pops
    Check(uc_mem_write(uc_, thunk, stub, sizeof stub), "write thunk");
    Check(uc_mem_write(uc_, base_ + import.slotRva, &thunk, 4), "bind import");
    standInNames_.push_back(import.dll + "!" + import.function);
  }

  uc_hook hook;
  uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnStandIn), this, kThunks, kThunks + 0xfff);
  uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnImageInstruction), this, base_,
              base_ + image_.sizeOfImage - 1);
  sse_.Attach(uc_, base_, base_ + image_.sizeOfImage);
}

EmulatedDll::~EmulatedDll() {
  if (uc_ != nullptr) uc_close(uc_);
}

uint32_t EmulatedDll::ExportByName(const std::string& name) const {
  const uint32_t rva = image_.ExportRvaByName(name);
  return rva != 0 ? base_ + rva : 0;
}

uint32_t EmulatedDll::ExportByOrdinal(uint32_t ordinal) const {
  const uint32_t rva = image_.ExportRvaByOrdinal(ordinal);
  return rva != 0 ? base_ + rva : 0;
}

CallOutcome EmulatedDll::CallEntry(uint32_t reason) { return Call(base_ + image_.entryRva, {base_, reason, 0}); }

CallOutcome EmulatedDll::Call(uint32_t function, const std::vector<uint32_t>& arguments, uint32_t stackOffset) {
  CallOutcome outcome;
  current_ = &outcome;

  // ESP at the call instruction, once the arguments are pushed, is 16n + stackOffset.
  const uint32_t atCall = kStackBase + kStackSize - 0x1000 + (stackOffset % 16);
  uint32_t esp = atCall + 4 * static_cast<uint32_t>(arguments.size());
  const uint32_t before = esp;  // where ESP must be once the callee has returned
  for (size_t k = arguments.size(); k-- > 0;) {
    esp -= 4;
    Write(esp, &arguments[k], 4);
  }
  esp -= 4;
  Write(esp, &kReturnAddress, 4);

  uint32_t markers[4];
  Markers(0, markers);
  WriteSaved(markers);
  innerCalls_.clear();
  previousEip_ = 0;
  const uint32_t scratch = 0x5c5c5c5c;
  for (int reg : {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX}) uc_reg_write(uc_, reg, &scratch);
  uc_reg_write(uc_, UC_X86_REG_ESP, &esp);

  const uc_err err = uc_emu_start(uc_, function, kReturnAddress, 0, 0);
  uint32_t eip = 0;
  uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
  uc_reg_read(uc_, UC_X86_REG_EAX, &outcome.eax);
  if (err != UC_ERR_OK) Fail(std::string("CPU fault: ") + uc_strerror(err) + " at eip " + std::to_string(eip));
  for (const std::string& overrun : heap_->CheckCanaries()) Fail(overrun);

  outcome.returned = !outcome.exitCode && err == UC_ERR_OK && eip == kReturnAddress;
  if (outcome.returned) {
    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    if (esp != before)
      Fail("callee left ESP " + std::to_string(static_cast<int32_t>(esp - before)) +
           " bytes off (stdcall pops its arguments)");
    uint32_t after[4];
    ReadSaved(after);
    const std::string changed = Changed(markers, after);
    if (!changed.empty()) Fail(changed + " not preserved");
  }
  current_ = nullptr;
  return outcome;
}

void EmulatedDll::Fail(const std::string& problem) {
  if (current_ != nullptr) current_->problems.push_back(problem);
}

void EmulatedDll::OnImageInstruction(uc_engine*, uint64_t address, uint32_t size, void* self) {
  auto* dll = static_cast<EmulatedDll*>(self);
  if (dll->current_ == nullptr) return;
  ++dll->current_->instructions;
  dll->CheckInnerCalls(static_cast<uint32_t>(address), size);
}

// Runs before each instruction of the image. A callee's first instruction is one whose stack has
// just grown by the return address of the instruction before; its return, the arrival at that
// address with the stack above where it was at entry. Calls to the stand-ins leave the image and
// are not among them.
void EmulatedDll::CheckInnerCalls(uint32_t address, uint32_t size) {
  uint32_t esp = 0;
  uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
  if (!innerCalls_.empty() && address == innerCalls_.back().returnAddress && esp > innerCalls_.back().espAtEntry) {
    const InnerCall& call = innerCalls_.back();
    uint32_t after[4];
    ReadSaved(after);
    const std::string changed = Changed(call.given, after);
    if (!changed.empty())
      Fail("the call returning to rva " + Hex(address - base_) + " inside the DLL did not keep " + changed);
    WriteSaved(call.caller);
    innerCalls_.pop_back();
  } else if (previousEip_ != 0 && esp == previousEsp_ - 4 && ReadWord(esp) == previousEip_ + previousSize_) {
    InnerCall call{previousEip_ + previousSize_, esp, {}, {}};
    ReadSaved(call.caller);
    Markers(static_cast<uint32_t>(innerCalls_.size()) + 1, call.given);
    WriteSaved(call.given);
    innerCalls_.push_back(call);
  }
  previousEip_ = address;
  previousSize_ = size;
  previousEsp_ = esp;
}

void EmulatedDll::WriteSaved(const uint32_t (&values)[4]) {
  for (int k = 0; k < 4; ++k) uc_reg_write(uc_, kSaved[k], &values[k]);
}

void EmulatedDll::ReadSaved(uint32_t (&values)[4]) {
  for (int k = 0; k < 4; ++k) uc_reg_read(uc_, kSaved[k], &values[k]);
}

void EmulatedDll::OnStandIn(uc_engine*, uint64_t address, uint32_t, void* self) {
  static_cast<EmulatedDll*>(self)->RunStandIn(static_cast<uint32_t>(address));
}

uint32_t EmulatedDll::Argument(int index) {
  uint32_t esp = 0;
  uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
  return ReadWord(esp + 4 + 4 * index);  // past the return address
}

void EmulatedDll::RunStandIn(uint32_t address) {
  const uint32_t index = (address - kThunks) / kThunkSpacing;
  if (index >= standInNames_.size() || (address - kThunks) % kThunkSpacing != 0) return;
  const std::string& name = standInNames_[index];
  standInCalls_.push_back(name);

  uint32_t result = 0;
  if (name == "KERNEL32.dll!GetProcessHeap") {
    result = HeapLedger::kHandle;
  } else if (name == "KERNEL32.dll!HeapAlloc") {
    result = heap_->Allocate(Argument(0), Argument(1), Argument(2));
  } else if (name == "KERNEL32.dll!HeapFree") {
    result = heap_->Release(Argument(0), Argument(1), Argument(2)) ? 1 : 0;
  } else if (name == "USER32.dll!MessageBoxW") {
    messageBoxes_.push_back({Argument(0), ReadWideString(Argument(1)), ReadWideString(Argument(2)), Argument(3)});
    result = 1;  // IDOK: the user closed the box
  } else if (name == "KERNEL32.dll!ExitProcess") {
    if (current_ != nullptr) current_->exitCode = Argument(0);
    uc_emu_stop(uc_);
    return;
  } else {
    Fail("unexpected import called: " + name);
    uc_emu_stop(uc_);
    return;
  }
  uc_reg_write(uc_, UC_X86_REG_EAX, &result);
}

std::u16string EmulatedDll::ReadWideString(uint32_t address) {
  std::u16string text;
  for (;; address += 2) {
    char16_t c = 0;
    if (uc_mem_read(uc_, address, &c, 2) != UC_ERR_OK || c == 0) return text;
    text += c;
  }
}

uint32_t EmulatedDll::HostAllocate(uint32_t size) {
  // Pages of its own, with the allocation at their very end and the next page left unmapped.
  const uint32_t pages = Align(size == 0 ? 1 : size, kPage);
  if (uint64_t{pages} + kPage > kHostBase + kHostSize - hostNext_) throw std::runtime_error("host memory exhausted");
  // Calls in a row mostly ask for the same sizes: keep those mappings, since mapping and unmapping
  // cost the emulator far more than the calls themselves.
  if (hostUsed_ < hostMappings_.size() && hostMappings_[hostUsed_] != std::make_pair(hostNext_, pages)) {
    for (size_t k = hostUsed_; k < hostMappings_.size(); ++k)
      Check(uc_mem_unmap(uc_, hostMappings_[k].first, hostMappings_[k].second), "unmap host memory");
    hostMappings_.resize(hostUsed_);
  }
  if (hostUsed_ == hostMappings_.size()) {
    Check(uc_mem_map(uc_, hostNext_, pages, UC_PROT_READ | UC_PROT_WRITE), "map host memory");
    hostMappings_.emplace_back(hostNext_, pages);
  }
  ++hostUsed_;
  const uint32_t address = hostNext_ + pages - size;
  hostNext_ += pages + kPage;
  return address;
}

void EmulatedDll::HostReset() {
  hostUsed_ = 0;
  hostNext_ = kHostBase;
}

void EmulatedDll::Write(uint32_t address, const void* bytes, size_t size) {
  Check(uc_mem_write(uc_, address, bytes, size), "guest write");
}

std::vector<uint8_t> EmulatedDll::Read(uint32_t address, size_t size) {
  std::vector<uint8_t> bytes(size);
  Check(uc_mem_read(uc_, address, bytes.data(), size), "guest read");
  return bytes;
}

uint32_t EmulatedDll::ReadWord(uint32_t address) {
  uint32_t value = 0;
  Check(uc_mem_read(uc_, address, &value, 4), "guest read");
  return value;
}
