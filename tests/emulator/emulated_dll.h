// A DLL's own machine code, run in Unicorn: the image mapped at a base of our choosing with its
// relocations applied, its imports bound to a small stand-in Windows (process heap with a ledger,
// USER32's message box as GetProcAddress finds it, process exit), and its functions called by its
// architecture's convention. The CPU layer (cpu_layer.h), chosen by the image's machine type, holds
// what differs by architecture;
// everything here is shared.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cpu_layer.h"
#include "heap_ledger.h"
#include "image_write_watch.h"
#include "pe_image.h"
#include "stack_scribble.h"

struct MessageBoxCall {
  uint64_t owner;
  std::u16string text;
  std::u16string caption;
  uint32_t type;
};

struct CallOutcome {
  bool returned = false;              // came back to the caller
  std::optional<uint32_t> exitCode;   // set when the process was ended through ExitProcess
  uint64_t result = 0;                // the return value register
  std::vector<std::string> problems;  // faults, unexpected imports, broken calling convention, writes
                                      // into the image, reads below the stack pointer
};

class EmulatedDll {
 public:
  explicit EmulatedDll(const std::string& path, HeapLayout heapLayout = HeapLayout::kGapped);
  ~EmulatedDll();
  EmulatedDll(const EmulatedDll&) = delete;
  EmulatedDll& operator=(const EmulatedDll&) = delete;

  const PeImage& Image() const { return image_; }
  const CpuLayer& Cpu() const { return *cpu_; }
  uint64_t Base() const { return base_; }

  // Absolute addresses of exports, through the export table; 0 if there is none.
  uint64_t ExportByName(const std::string& name) const;
  uint64_t ExportByOrdinal(uint32_t ordinal) const;

  // Runs the entry point with a DLL_PROCESS_* reason; the only call allowed to write into the image.
  CallOutcome CallEntry(uint32_t reason, uint32_t stackOffset = 0);

  // Calls `function` with word-sized `arguments` (a 32-bit CPU takes their low halves), SP at the
  // call 16n + `stackOffset` (one of Cpu().StackOffsets()). The CPU layer checks that the callee
  // keeps what its convention says it keeps, at this call and at every call it makes inside the
  // image; the shared watches report any write into the image and any read below the stack pointer.
  CallOutcome Call(uint64_t function, const std::vector<uint64_t>& arguments, uint32_t stackOffset = 0);

  // Memory of the host program, outside the heap: for arguments and out-variables. Each allocation
  // ends flush against an unmapped page, so a read or write one byte past it is a CPU fault.
  uint64_t HostAllocate(uint32_t size);
  void HostReset();  // forget every host allocation
  void Write(uint64_t address, const void* bytes, size_t size);
  std::vector<uint8_t> Read(uint64_t address, size_t size);
  uint32_t ReadUint32(uint64_t address);
  uint64_t ReadPointer(uint64_t address);  // the CPU's pointer size

  // Calls `onWrite` with the address of each write the emulated code makes into [begin, end), until
  // the watch is removed; `onWrite` must outlive the watch.
  uc_hook WatchWrites(uint64_t begin, uint64_t end, std::function<void(uint64_t address)>* onWrite);
  void RemoveWatch(uc_hook watch);

  HeapLedger& Heap() { return *heap_; }
  // Whether LoadLibraryExW finds USER32 (a process that may not use the window manager cannot).
  void LetUser32Load(bool loads) { user32Loads_ = loads; }
  const std::vector<MessageBoxCall>& MessageBoxes() const { return messageBoxes_; }
  std::vector<std::string> MisalignedAccesses() const { return cpu_->MisalignedAccesses(); }
  std::vector<std::string> StandInCalls() const { return standInCalls_; }

 private:
  static void OnStandIn(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnImageInstruction(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  CallOutcome Run(uint64_t function, const std::vector<uint64_t>& arguments, uint32_t stackOffset,
                  bool mayWriteImage);
  uint64_t AddStandIn(const std::string& dll, const std::string& function);
  void RunStandIn(uint64_t address);
  std::u16string ReadAnsiString(uint64_t address);
  std::u16string ReadWideString(uint64_t address);
  void Fail(const std::string& problem);

  PeImage image_;
  std::unique_ptr<CpuLayer> cpu_;
  uc_engine* uc_ = nullptr;
  uint64_t high_;  // where this CPU's address space starts: above 4 GiB for 64-bit code
  uint64_t base_;
  std::unique_ptr<HeapLedger> heap_;
  StackScribble scribble_;
  ImageWriteWatch imageWrites_;
  std::vector<std::string> standInNames_;  // by thunk index
  std::vector<std::string> standInCalls_;
  std::vector<MessageBoxCall> messageBoxes_;
  bool user32Loads_ = true;
  uint64_t hostNext_;
  std::vector<std::pair<uint64_t, uint64_t>> hostMappings_;  // address, size; in address order
  size_t hostUsed_ = 0;                                       // how many of them are in use
  CallOutcome* current_ = nullptr;
};
