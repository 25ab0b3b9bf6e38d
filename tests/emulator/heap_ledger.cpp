#include "heap_ledger.h"

#include <cstdio>

namespace {

constexpr uint8_t kFreshByte = 0xa5;     // what a new block holds
constexpr uint8_t kReleasedByte = 0xdd;  // what a released block holds

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%#x", value);
  return text;
}

}  // namespace

HeapLedger::HeapLedger(uint32_t base, uint32_t size, std::function<void(uint32_t, uint32_t, uint8_t)> fill)
    : base_(base), end_(base + size), next_(base), fill_(std::move(fill)) {}

uint32_t HeapLedger::Allocate(uint32_t heap, uint32_t flags, uint32_t size) {
  requests_.push_back(size);
  if (heap != kHandle) errors_.push_back("HeapAlloc on heap " + Hex(heap));
  if (flags != 0) errors_.push_back("HeapAlloc with flags " + Hex(flags));
  if (failCountdown_ >= 0 && failCountdown_-- == 0) return 0;

  const uint64_t rounded = (uint64_t{size} + 15) / 16 * 16 + 16;  // a gap between blocks
  uint32_t address;
  const auto reusable = freeBySize_.find(static_cast<uint32_t>(rounded));
  if (rounded <= end_ - base_ && reusable != freeBySize_.end()) {
    address = reusable->second;
    freeBySize_.erase(reusable);
  } else if (rounded <= end_ - next_) {
    address = next_;
    next_ += static_cast<uint32_t>(rounded);
  } else {
    return 0;  // more than the heap can hold, as a 32-bit process's heap would say
  }
  fill_(address, size, kFreshByte);
  live_[address] = size;
  roundedSize_[address] = static_cast<uint32_t>(rounded);
  return address;
}

bool HeapLedger::Release(uint32_t heap, uint32_t flags, uint32_t address) {
  if (heap != kHandle) errors_.push_back("HeapFree on heap " + Hex(heap));
  if (flags != 0) errors_.push_back("HeapFree with flags " + Hex(flags));
  const auto block = live_.find(address);
  if (block == live_.end()) {
    errors_.push_back("HeapFree of " + Hex(address) + ", which is not a live block (double or foreign free)");
    return false;
  }
  fill_(address, block->second, kReleasedByte);
  freeBySize_.emplace(roundedSize_[address], address);
  roundedSize_.erase(address);
  live_.erase(block);
  return true;
}
