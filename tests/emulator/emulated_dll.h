// A 32-bit DLL's own machine code, run in Unicorn: the image mapped at a base of our choosing with
// its relocations applied, its imports bound to a small stand-in Windows (process heap with a
// ledger, message box, process exit), and its functions called the stdcall way.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "heap_ledger.h"
#include "pe_image.h"
#include "sse_alignment.h"

struct MessageBoxCall {
  uint32_t owner;
  std::u16string text;
  std::u16string caption;
  uint32_t type;
};

struct CallOutcome {
  bool returned = false;              // came back to the caller
  std::optional<uint32_t> exitCode;   // set when the process was ended through ExitProcess
  uint32_t eax = 0;
  uint64_t instructions = 0;          // executed inside the DLL's image
  std::vector<std::string> problems;  // faults, unexpected imports, broken calling convention
};

class EmulatedDll {
 public:
  // Where the image is mapped: deliberately not the base the linker prefers.
  static constexpr uint32_t kLoadBase = 0x30000000;

  explicit EmulatedDll(const std::string& path, HeapLayout heapLayout = HeapLayout::kGapped);
  ~EmulatedDll();
  EmulatedDll(const EmulatedDll&) = delete;
  EmulatedDll& operator=(const EmulatedDll&) = delete;

  const PeImage& Image() const { return image_; }
  uint32_t Base() const { return base_; }

  // Absolute addresses of exports, through the export table; 0 if there is none.
  uint32_t ExportByName(const std::string& name) const;
  uint32_t ExportByOrdinal(uint32_t ordinal) const;

  // Runs the entry point with a DLL_PROCESS_* reason.
  CallOutcome CallEntry(uint32_t reason);

  // Calls `function` as stdcall with 32-bit `arguments`. At the call instruction ESP is
  // 16n + `stackOffset`. Checks that the callee pops its arguments and keeps EBX, ESI, EDI and EBP,
  // and that so does every call it makes inside the image: at each callee's first instruction those
  // four registers are given distinct values, checked when it returns (the caller's own are then
  // put back), so that a routine that fails to keep them is seen even where its caller happens not
  // to depend on them.
  CallOutcome Call(uint32_t function, const std::vector<uint32_t>& arguments, uint32_t stackOffset = 0);

  // Memory of the host program, outside the heap: for arguments and out-variables. Each allocation
  // ends flush against an unmapped page, so a read or write one byte past it is a CPU fault.
  uint32_t HostAllocate(uint32_t size);
  void HostReset();  // forget every host allocation
  void Write(uint32_t address, const void* bytes, size_t size);
  std::vector<uint8_t> Read(uint32_t address, size_t size);
  uint32_t ReadWord(uint32_t address);

  HeapLedger& Heap() { return *heap_; }
  const std::vector<MessageBoxCall>& MessageBoxes() const { return messageBoxes_; }
  const std::vector<std::string>& MisalignedSseAccesses() const { return sse_.Violations(); }
  std::vector<std::string> StandInCalls() const { return standInCalls_; }

 private:
  static void OnStandIn(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnImageInstruction(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  void RunStandIn(uint32_t address);
  void CheckInnerCalls(uint32_t address, uint32_t size);
  void WriteSaved(const uint32_t (&values)[4]);
  void ReadSaved(uint32_t (&values)[4]);
  uint32_t Argument(int index);
  std::u16string ReadWideString(uint32_t address);
  void Fail(const std::string& problem);

  uc_engine* uc_ = nullptr;
  PeImage image_;
  uint32_t base_;
  std::unique_ptr<HeapLedger> heap_;
  std::vector<std::string> standInNames_;  // by thunk index
  std::vector<std::string> standInCalls_;
  std::vector<MessageBoxCall> messageBoxes_;
  SseAlignmentWatch sse_;
  uint32_t hostNext_;
  std::vector<std::pair<uint32_t, uint32_t>> hostMappings_;  // address, size; in address order
  size_t hostUsed_ = 0;                                       // how many of them are in use
  CallOutcome* current_ = nullptr;

  // Calls inside the image under way, innermost last.
  struct InnerCall {
    uint32_t returnAddress;
    uint32_t espAtEntry;  // pointing at the return address
    uint32_t caller[4];   // EBX, ESI, EDI, EBP as the caller had them
    uint32_t given[4];    // as the callee got them
  };
  std::vector<InnerCall> innerCalls_;
  uint32_t previousEip_ = 0;  // the instruction before, 0 at the start of a call
  uint32_t previousSize_ = 0;
  uint32_t previousEsp_ = 0;
};
