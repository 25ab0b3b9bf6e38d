// What the harness needs to know of one architecture: its registers, how a function is called and
// returns, which registers a callee keeps (checked at the host's call and at every call inside the
// DLL), and how a stand-in import hands back its result. Everything else (mapping, the stand-in
// Windows, host memory, the heap, the stack and image watches) is shared in EmulatedDll.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CpuLayer {
 public:
  using Report = std::function<void(const std::string& problem)>;

  virtual ~CpuLayer() = default;

  // Unicorn's names for the architecture, and how wide a pointer is.
  virtual uc_arch Arch() const = 0;
  virtual uc_mode Mode() const = 0;
  virtual uint32_t PointerSize() const = 0;

  // Called once the engine is open: the image spans [imageBegin, imageEnd); problems go to `report`.
  void Attach(uc_engine* uc, uint64_t imageBegin, uint64_t imageEnd, Report report) {
    uc_ = uc;
    imageBegin_ = imageBegin;
    report_ = std::move(report);
    Attached(imageEnd);
  }

  // Where SP may stand at a call, as offsets from a 16-byte boundary the convention allows.
  virtual std::vector<uint32_t> StackOffsets() const = 0;

  // Machine code for a stand-in import of `argumentCount` word arguments: it returns to its caller
  // as the callee of a call does, once the harness has put the result in place.
  virtual std::vector<uint8_t> StandInReturn(uint32_t argumentCount) const = 0;

  // Sets up a call of a function with `arguments`, returning to `returnAddress`, with the stack's
  // top at `stackTop` and SP at the call 16n + `stackOffset` (one of StackOffsets()). Gives every
  // register the callee must keep a marker value.
  virtual void EnterCall(uint64_t stackTop, uint64_t returnAddress, const std::vector<uint64_t>& arguments,
                         uint32_t stackOffset) = 0;

  // Once the call has come back to the return address: reports any register it did not keep and a
  // stack pointer not where the convention leaves it.
  virtual void CheckReturn() = 0;

  // Before each instruction of the image, with SP as it stands: follows the calls inside the image,
  // giving each callee fresh markers at its first instruction and checking them at its return.
  virtual void BeforeImageInstruction(uint64_t address, uint32_t size, uint64_t sp) = 0;

  // At a stand-in's first instruction: its arguments; then its result, placed where the caller
  // reads it.
  virtual uint64_t Argument(int index) = 0;
  virtual void SetResult(uint64_t value) = 0;
  virtual uint64_t Result() = 0;

  virtual uint64_t ProgramCounter() = 0;
  virtual uint64_t StackPointer() = 0;

  // Accesses the real CPU faults on but the emulator lets through, one line each.
  virtual std::vector<std::string> MisalignedAccesses() const { return {}; }

 protected:
  // What a layer sets up once attached, beyond what Attach keeps below.
  virtual void Attached(uint64_t /*imageEnd*/) {}

  // A register of up to 64 bits, zero-extended.
  uint64_t Register(int id) {
    uint64_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
  }

  uc_engine* uc_ = nullptr;
  uint64_t imageBegin_ = 0;
  Report report_;
};

// The layer for a PE machine type; throws for one the harness does not know.
std::unique_ptr<CpuLayer> CpuLayerFor(uint16_t machine);
