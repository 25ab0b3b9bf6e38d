#include "heap_ledger.h"

#include <cstdio>

namespace {

constexpr uint8_t kFreshByte = 0xa5;     // what a new block holds
constexpr uint8_t kReleasedByte = 0xdd;  // what a released block holds
constexpr uint8_t kCanaryByte = 0xfd;    // what the gap after a live block holds

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%#x", value);
  return text;
}

std::string Overrun(uint32_t address, uint32_t size, const char* when) {
  return "heap block " + Hex(address) + " of " + std::to_string(size) + " bytes was written past its end (seen " +
         when + ")";
}

}  // namespace

HeapLedger::HeapLedger(uint32_t base, uint32_t size, GuestMemoryAccess memory)
    : base_(base), end_(base + size), next_(base), memory_(std::move(memory)) {}

uint32_t HeapLedger::Allocate(uint32_t heap, uint32_t flags, uint32_t size) {
  requests_.push_back(size);
  if (heap != kHandle) errors_.push_back("HeapAlloc on heap " + Hex(heap));
  if (flags != 0) errors_.push_back("HeapAlloc with flags " + Hex(flags));
  if (failCountdown_ >= 0 && failCountdown_-- == 0) return 0;

  // At least 16 bytes of gap after every block, all canary, so that a write past the end lands
  // in it rather than in the next block.
  const uint64_t rounded = (uint64_t{size} + 15) / 16 * 16 + 16;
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
  memory_.fill(address, size, kFreshByte);
  memory_.fill(address + size, static_cast<uint32_t>(rounded) - size, kCanaryByte);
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
  if (!CanaryIntact(address, block->second) && overrunReported_.count(address) == 0)
    errors_.push_back(Overrun(address, block->second, "at HeapFree"));
  overrunReported_.erase(address);
  memory_.fill(address, block->second, kReleasedByte);
  freeBySize_.emplace(roundedSize_[address], address);
  roundedSize_.erase(address);
  live_.erase(block);
  return true;
}

std::vector<std::string> HeapLedger::CheckCanaries() {
  std::vector<std::string> found;
  for (const auto& [address, size] : live_) {
    if (overrunReported_.count(address) != 0 || CanaryIntact(address, size)) continue;
    overrunReported_.insert(address);
    found.push_back(Overrun(address, size, "while it was live"));
  }
  errors_.insert(errors_.end(), found.begin(), found.end());
  return found;
}

bool HeapLedger::CanaryIntact(uint32_t address, uint32_t size) {
  for (uint8_t byte : memory_.read(address + size, roundedSize_[address] - size))
    if (byte != kCanaryByte) return false;
  return true;
}
