#include "emulated_dll.h"

#include <cstring>
#include <stdexcept>

#include "hex.h"

namespace {

// The guest's address space, from the CPU's `high` start: 0 for 32-bit code, above 4 GiB for
// 64-bit code, so that a pointer cut to 32 bits points at nothing.
constexpr uint64_t kHigh64 = 0x7f00000000;
// All addresses here are offsets from high_, so the image lands at 0x7f30000000 for 64-bit code
// and at 0x30000000 for 32-bit code.
constexpr uint64_t kThunks = 0x00010000;        // one small stub per import
constexpr uint64_t kReturnAddress = 0x00020000;  // where calls come back to
constexpr uint64_t kStackBase = 0x00100000;
constexpr uint64_t kStackSize = 0x00100000;
constexpr uint64_t kHostBase = 0x01000000;  // host allocations, each mapped on its own
constexpr uint64_t kHostSize = 0x10000000;
constexpr uint64_t kLoadBase = 0x30000000;  // deliberately not the base the linker prefers
constexpr uint64_t kHeapBase = 0x40000000;
constexpr uint64_t kHeapSize = 0x20000000;  // 512 MiB; host memory is only used where touched
constexpr uint64_t kPage = 0x1000;
// Each stub must fit in 16 bytes, which gives one page of stubs 256 slots.
constexpr uint64_t kThunkSpacing = 16;
constexpr uint64_t kUser32Handle = 0x00030000;  // LoadLibraryExW's handle for USER32: nothing mapped
constexpr uint32_t kLoadLibrarySearchSystem32 = 0x800;

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

uint64_t Align(uint64_t value, uint64_t to) { return (value + to - 1) / to * to; }

// Word arguments each stand-in takes.
uint32_t ArgumentCount(const std::string& function) {
  // StandInReturn reads this count; the 32-bit stub pops four bytes per argument. Unlisted names,
  // such as GetProcessHeap, take no arguments.
  if (function == "HeapAlloc" || function == "HeapFree") return 3;
  if (function == "MessageBoxW") return 4;
  if (function == "ExitProcess") return 1;
  if (function == "LoadLibraryExW") return 3;
  if (function == "GetProcAddress") return 2;
  return 0;
}

void OnWatchedWrite(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* onWrite) {
  (*static_cast<std::function<void(uint64_t)>*>(onWrite))(address);
}

}  // namespace

EmulatedDll::EmulatedDll(const std::string& path, HeapLayout heapLayout)
    : image_(PeImage::Parse(ReadFileBytes(path))), cpu_(CpuLayerFor(image_.machine)) {
  // The optional header's pointer size must match the machine's layer, so a PE32+ image marked
  // i386 is rejected.
  if (cpu_->PointerSize() != image_.pointerSize) throw std::runtime_error(path + ": PE32/PE32+ does not fit its machine");
  high_ = cpu_->PointerSize() == 8 ? kHigh64 : 0;
  base_ = high_ + kLoadBase;
  hostNext_ = high_ + kHostBase;
  Check(uc_open(cpu_->Arch(), cpu_->Mode(), &uc_), "uc_open");
  // The image span is rounded up to whole pages: a sizeOfImage of 0x5200 maps 0x6000 bytes.
  Check(uc_mem_map(uc_, base_, Align(image_.sizeOfImage, kPage), UC_PROT_ALL), "map image");
  // RebasedTo applies the relocations for base_, which differs from the preferred base.
  std::vector<uint8_t> mapped = image_.RebasedTo(base_);
  Check(uc_mem_write(uc_, base_, mapped.data(), mapped.size()), "write image");
  Check(uc_mem_map(uc_, high_ + kThunks, kPage, UC_PROT_READ | UC_PROT_EXEC), "map thunks");
  Check(uc_mem_map(uc_, high_ + kReturnAddress, kPage, UC_PROT_READ | UC_PROT_EXEC), "map return page");
  Check(uc_mem_map(uc_, high_ + kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE), "map stack");
  // Only the gapped layout maps the whole heap range up front; otherwise the ledger gets
  // memory.map to map blocks as it needs them.
  if (heapLayout == HeapLayout::kGapped)
    Check(uc_mem_map(uc_, high_ + kHeapBase, kHeapSize, UC_PROT_READ | UC_PROT_WRITE), "map heap");

  GuestMemoryAccess memory;
  memory.write = [this](uint64_t at, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) Write(at, bytes.data(), bytes.size());
  };
  memory.read = [this](uint64_t at, uint64_t size) { return Read(at, size); };
  memory.map = [this](uint64_t at, uint64_t size) {
    Check(uc_mem_map(uc_, at, size, UC_PROT_READ | UC_PROT_WRITE), "map heap block");
  };
  memory.unmap = [this](uint64_t at, uint64_t size) { Check(uc_mem_unmap(uc_, at, size), "unmap heap block"); };
  heap_ = std::make_unique<HeapLedger>(high_ + kHeapBase, kHeapSize, std::move(memory), heapLayout);

  // Bind every import to a stand-in.
  for (const PeImport& import : image_.imports) {
    const uint64_t thunk = AddStandIn(import.dll, import.function);
    Write(base_ + import.slotRva, &thunk, cpu_->PointerSize());
  }

  const uint64_t imageEnd = base_ + image_.sizeOfImage;
  const auto report = [this](const std::string& problem) { Fail(problem); };
  cpu_->Attach(uc_, base_, imageEnd, report);
  scribble_.Attach(uc_, high_ + kStackBase, high_ + kStackBase + kStackSize, base_, report);
  imageWrites_.Attach(uc_, base_, imageEnd, [this] { return cpu_->ProgramCounter(); }, report);
  uc_hook hook;
  uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnStandIn), this, high_ + kThunks,
              high_ + kThunks + kPage - 1);
  uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnImageInstruction), this, base_, imageEnd - 1);
}

// A stub that returns as its CPU does; a hook does the stand-in's work first.
uint64_t EmulatedDll::AddStandIn(const std::string& dll, const std::string& function) {
  const uint64_t thunk = high_ + kThunks + kThunkSpacing * standInNames_.size();
  const std::vector<uint8_t> stub = cpu_->StandInReturn(ArgumentCount(function));
  Write(thunk, stub.data(), stub.size());
  standInNames_.push_back(dll + "!" + function);
  return thunk;
}

EmulatedDll::~EmulatedDll() {
  if (uc_ != nullptr) uc_close(uc_);
}

uint64_t EmulatedDll::ExportByName(const std::string& name) const {
  const uint32_t rva = image_.ExportRvaByName(name);
  return rva != 0 ? base_ + rva : 0;
}

uint64_t EmulatedDll::ExportByOrdinal(uint32_t ordinal) const {
  const uint32_t rva = image_.ExportRvaByOrdinal(ordinal);
  return rva != 0 ? base_ + rva : 0;
}

CallOutcome EmulatedDll::CallEntry(uint32_t reason, uint32_t stackOffset) {
  // These are DllMain's arguments: the load base as the module handle, the reason, and a null
  // reserved pointer. Entry calls are allowed to write the image.
  return Run(base_ + image_.entryRva, {base_, reason, 0}, stackOffset, true);
}

CallOutcome EmulatedDll::Call(uint64_t function, const std::vector<uint64_t>& arguments, uint32_t stackOffset) {
  return Run(function, arguments, stackOffset, false);
}

CallOutcome EmulatedDll::Run(uint64_t function, const std::vector<uint64_t>& arguments, uint32_t stackOffset,
                             bool mayWriteImage) {
  CallOutcome outcome;
  // Points Fail at this outcome for the whole call, so reports from every hook end up here.
  current_ = &outcome;
  const uint64_t returnAddress = high_ + kReturnAddress;
  cpu_->EnterCall(high_ + kStackBase + kStackSize, returnAddress, arguments, stackOffset);
  scribble_.Begin(cpu_->StackPointer());
  // Image writes are reported only for calls other than the entry point.
  imageWrites_.Enable(!mayWriteImage);

  // Emulates until PC reaches the return page, with no timeout and no instruction limit.
  const uc_err err = uc_emu_start(uc_, function, returnAddress, 0, 0);
  const uint64_t pc = cpu_->ProgramCounter();
  outcome.result = cpu_->Result();
  if (err != UC_ERR_OK) Fail(std::string("CPU fault: ") + uc_strerror(err) + " at pc " + Hex(pc));
  for (const std::string& overrun : heap_->CheckCanaries()) Fail(overrun);
  scribble_.End(cpu_->StackPointer());
  imageWrites_.Enable(false);

  // A call counts as returned only when no exit code is set, the engine reported no error and PC
  // is on the return address. Only then are SP and the kept registers checked, because a fault or
  // ExitProcess leaves them mid-function.
  outcome.returned = !outcome.exitCode && err == UC_ERR_OK && pc == returnAddress;
  if (outcome.returned) cpu_->CheckReturn();
  current_ = nullptr;
  return outcome;
}

void EmulatedDll::Fail(const std::string& problem) {
  if (current_ != nullptr) current_->problems.push_back(problem);
}

void EmulatedDll::OnImageInstruction(uc_engine*, uint64_t address, uint32_t size, void* self) {
  auto* dll = static_cast<EmulatedDll*>(self);
  if (dll->current_ == nullptr) return;
  const uint64_t sp = dll->cpu_->StackPointer();
  dll->cpu_->BeforeImageInstruction(address, size, sp);
  dll->scribble_.AtBoundary(address, sp);
}

void EmulatedDll::OnStandIn(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* dll = static_cast<EmulatedDll*>(self);
  dll->scribble_.AtBoundary(address, dll->cpu_->StackPointer());
  dll->RunStandIn(address);
}

void EmulatedDll::RunStandIn(uint64_t address) {
  const uint64_t index = (address - high_ - kThunks) / kThunkSpacing;
  if (index >= standInNames_.size() || (address - high_ - kThunks) % kThunkSpacing != 0) return;
  const std::string& name = standInNames_[index];
  standInCalls_.push_back(name);

  uint64_t result = 0;
  if (name == "KERNEL32.dll!GetProcessHeap") {
    result = HeapLedger::kHandle;
  } else if (name == "KERNEL32.dll!HeapAlloc") {
    // The calls are HeapAlloc(heap, flags, bytes) and HeapFree(heap, flags, block); the flags are
    // a 32-bit DWORD, hence the casts.
    result = heap_->Allocate(cpu_->Argument(0), static_cast<uint32_t>(cpu_->Argument(1)), cpu_->Argument(2));
  } else if (name == "KERNEL32.dll!HeapFree") {
    result = heap_->Release(cpu_->Argument(0), static_cast<uint32_t>(cpu_->Argument(1)), cpu_->Argument(2)) ? 1 : 0;
  } else if (name == "KERNEL32.dll!LoadLibraryExW") {
    // Only USER32, only from the system folder, and only when the test lets it load.
    const std::u16string library = ReadWideString(cpu_->Argument(0));
    // LoadLibraryExW(name, file, flags) must be called with a null file handle and flags of
    // exactly LOAD_LIBRARY_SEARCH_SYSTEM32.
    const bool fromSystem =
        cpu_->Argument(1) == 0 && static_cast<uint32_t>(cpu_->Argument(2)) == kLoadLibrarySearchSystem32;
    if (library != u"user32.dll" || !fromSystem) Fail("LoadLibraryExW asked for another library or search path");
    // The name must match in exactly this case. A rejected request, or one made while user32Loads_
    // is off, gets a null handle.
    result = library == u"user32.dll" && fromSystem && user32Loads_ ? high_ + kUser32Handle : 0;
  } else if (name == "KERNEL32.dll!GetProcAddress") {
    const std::u16string function = ReadAnsiString(cpu_->Argument(1));
    if (cpu_->Argument(0) != high_ + kUser32Handle || function != u"MessageBoxW") {
      Fail("GetProcAddress of anything but USER32's MessageBoxW");
    } else {
      // Each successful lookup adds a new stub, so two lookups return two different addresses.
      result = AddStandIn("USER32.dll", "MessageBoxW");
    }
  } else if (name == "USER32.dll!MessageBoxW") {
    messageBoxes_.push_back({cpu_->Argument(0), ReadWideString(cpu_->Argument(1)), ReadWideString(cpu_->Argument(2)),
                             static_cast<uint32_t>(cpu_->Argument(3))});
    result = 1;  // IDOK: the user closed the box
  } else if (name == "KERNEL32.dll!ExitProcess") {
    // ExitProcess never returns: emulation stops with no result written, and the recorded exit
    // code makes Run treat the call as not returned.
    if (current_ != nullptr) current_->exitCode = static_cast<uint32_t>(cpu_->Argument(0));
    uc_emu_stop(uc_);
    return;
  } else {
    Fail("unexpected import called: " + name);
    uc_emu_stop(uc_);
    return;
  }
  // The result is in place before the stub's return runs, because the code hook fires first.
  cpu_->SetResult(result);
}

// Widens each byte to one UTF-16 unit without any code-page conversion. Reading stops at a NUL or
// an unreadable byte and returns what was read so far.
std::u16string EmulatedDll::ReadAnsiString(uint64_t address) {
  std::u16string text;
  for (;; ++address) {
    uint8_t c = 0;
    if (uc_mem_read(uc_, address, &c, 1) != UC_ERR_OK || c == 0) return text;
    text += static_cast<char16_t>(c);
  }
}

std::u16string EmulatedDll::ReadWideString(uint64_t address) {
  std::u16string text;
  for (;; address += 2) {
    char16_t c = 0;
    if (uc_mem_read(uc_, address, &c, 2) != UC_ERR_OK || c == 0) return text;
    text += c;
  }
}

uint64_t EmulatedDll::HostAllocate(uint32_t size) {
  // Pages of its own, with the allocation at their very end and the next page left unmapped.
  const uint64_t pages = Align(size == 0 ? 1 : size, kPage);
  if (pages + kPage > high_ + kHostBase + kHostSize - hostNext_) throw std::runtime_error("host memory exhausted");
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
  // Placing the block at the very end of its pages puts the first byte past it in the unmapped
  // page, so an overrun faults.
  const uint64_t address = hostNext_ + pages - size;
  hostNext_ += pages + kPage;
  return address;
}

uc_hook EmulatedDll::WatchWrites(uint64_t begin, uint64_t end, std::function<void(uint64_t)>* onWrite) {
  uc_hook watch;
  Check(uc_hook_add(uc_, &watch, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&OnWatchedWrite), onWrite, begin, end - 1),
        "watch writes");
  return watch;
}

void EmulatedDll::RemoveWatch(uc_hook watch) { Check(uc_hook_del(uc_, watch), "remove write watch"); }

void EmulatedDll::HostReset() {
  // Rewinds without unmapping, so the next series of allocations with the same sizes finds its
  // mappings already in place.
  hostUsed_ = 0;
  hostNext_ = high_ + kHostBase;
}

void EmulatedDll::Write(uint64_t address, const void* bytes, size_t size) {
  Check(uc_mem_write(uc_, address, bytes, size), "guest write");
}

std::vector<uint8_t> EmulatedDll::Read(uint64_t address, size_t size) {
  std::vector<uint8_t> bytes(size);
  Check(uc_mem_read(uc_, address, bytes.data(), size), "guest read");
  return bytes;
}

uint32_t EmulatedDll::ReadUint32(uint64_t address) {
  uint32_t value = 0;
  Check(uc_mem_read(uc_, address, &value, 4), "guest read");
  return value;
}

uint64_t EmulatedDll::ReadPointer(uint64_t address) {
  uint64_t value = 0;  // little-endian: a 4-byte pointer is the low half
  Check(uc_mem_read(uc_, address, &value, cpu_->PointerSize()), "guest read");
  return value;
}
