// Pass may run on many threads at once, so a call must write nothing into the DLL's image: a counter
// or an end pointer kept in writable static data is shared by every call running. While enabled
// (during calls, not while the entry point initialises the image) the watch reports each
// instruction that writes into the image, once per call.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

class ImageWriteWatch {
 public:
  using Report = std::function<void(const std::string& problem)>;
  using ProgramCounter = std::function<uint64_t()>;

  void Attach(uc_engine* uc, uint64_t begin, uint64_t end, ProgramCounter pc, Report report);
  void Enable(bool enabled);

 private:
  static void OnWrite(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);

  uint64_t begin_ = 0;
  ProgramCounter pc_;
  Report report_;
  bool enabled_ = false;
  std::set<uint64_t> reported_;  // instructions already reported in this call
};
