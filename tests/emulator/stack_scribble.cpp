/*
 * Attach fills the whole watched stack and hooks its reads and writes; Begin arms the watch for
 * one call. OnAccess only records writes, and AtBoundary overwrites them once they lie below SP,
 * along with any frame SP has released. A read below SP is reported at once, keyed by the
 * instruction then running.
 */
#include "stack_scribble.h"

#include <algorithm>
#include <stdexcept>

#include "hex.h"

void StackScribble::Attach(uc_engine* uc, uint64_t begin, uint64_t end, uint64_t imageBegin, Report report) {
  uc_ = uc;
  begin_ = begin;
  imageBegin_ = imageBegin;
  report_ = std::move(report);
  Scribble(begin, end);
  uc_hook hook;
  uc_hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&OnAccess), this, begin,
              end - 1);
}

void StackScribble::Begin(uint64_t sp) {
  active_ = true;
  sp_ = sp;
  pc_ = 0;
  writes_.clear();
  reported_.clear();
}

void StackScribble::AtBoundary(uint64_t pc, uint64_t sp) {
  if (!active_) return;
  // With sp_ at 0x1000 and SP now 0x1020, bytes [0x1000, 0x1020) are overwritten.
  if (sp > sp_) Scribble(sp_, sp);  // a frame released
  // A write straddling SP is clipped at SP, so live stack bytes stay intact.
  for (const auto& [address, size] : writes_)
    if (address < sp) Scribble(address, std::min(address + size, sp));  // written below SP
  writes_.clear();
  sp_ = sp;
  pc_ = pc;
}

void StackScribble::End(uint64_t sp) {
  // The last boundary scribbles what the call's final instructions released or wrote below SP.
  AtBoundary(0, sp);
  active_ = false;
}

void StackScribble::OnAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
  auto* scribble = static_cast<StackScribble*>(self);
  if (!scribble->active_) return;
  if (type == UC_MEM_WRITE) {
    scribble->writes_.emplace_back(address, size);
  } else if (address < scribble->sp_ && scribble->reported_.insert(scribble->pc_).second) {
    scribble->report_("read below the stack pointer, " + std::to_string(scribble->sp_ - address) +
                      " bytes below it, by the instruction at rva " + Hex(scribble->pc_ - scribble->imageBegin_));
  }
}

void StackScribble::Scribble(uint64_t from, uint64_t to) {
  if (to <= from) return;
  // Only the watched stack is written; addresses below begin_ are left alone.
  from = std::max(from, begin_);
  const std::vector<uint8_t> bytes(to - from, fill_);
  // The fill moves 0xe5, then 0x7a (0xe5 * 5 + 1, kept to a byte).
  fill_ = static_cast<uint8_t>(fill_ * 5 + 1);  // a different byte each time, as real interruptions leave
  if (uc_mem_write(uc_, from, bytes.data(), bytes.size()) != UC_ERR_OK)
    throw std::runtime_error("scribbling below the stack pointer failed");
}
