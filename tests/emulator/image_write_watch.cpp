/*
 * Reports writes into the watched image range through a Unicorn memory-write hook. While enabled,
 * each writing instruction is reported at most once; Enable also forgets the instructions already
 * reported.
 */
#include "image_write_watch.h"

#include "hex.h"

void ImageWriteWatch::Attach(uc_engine* uc, uint64_t begin, uint64_t end, ProgramCounter pc, Report report) {
  begin_ = begin;
  pc_ = std::move(pc);
  report_ = std::move(report);
  uc_hook hook;
  // Unicorn's hook range is inclusive at both ends, so the last watched byte is end - 1.
  uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&OnWrite), this, begin, end - 1);
}

void ImageWriteWatch::Enable(bool enabled) {
  enabled_ = enabled;
  reported_.clear();
}

void ImageWriteWatch::OnWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
  auto* watch = static_cast<ImageWriteWatch*>(self);
  if (!watch->enabled_) return;
  const uint64_t pc = watch->pc_();
  if (!watch->reported_.insert(pc).second) return;
  watch->report_("write into the DLL's image at rva " + Hex(address - watch->begin_) + " (" + std::to_string(size) +
                 " bytes) by the instruction at rva " + Hex(pc - watch->begin_));
}
