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

std::string Overrun(uint32_t address, uint32_t size, HeapLayout layout, const char* when) {
  const char* where = layout == HeapLayout::kGuardAfter ? "before its start" : "past its end";
  return "heap block " + Hex(address) + " of " + std::to_string(size) + " bytes was written " + where + " (seen " +
         when + ")";
}

}  // namespace

HeapLedger::HeapLedger(uint32_t base, uint32_t size, GuestMemoryAccess memory, HeapLayout layout)
    : base_(base), end_(base + size), next_(base), memory_(std::move(memory)), layout_(layout) {}

uint32_t HeapLedger::Allocate(uint32_t heap, uint32_t flags, uint32_t size) {
  requests_.push_back(size);
  if (heap != kHandle) errors_.push_back("HeapAlloc on heap " + Hex(heap));
  if (flags != 0) errors_.push_back("HeapAlloc with flags " + Hex(flags));
  if (failCountdown_ >= 0 && failCountdown_-- == 0) return 0;

  // Gapped: at least 16 bytes of canary after every block, so that a write past the end lands in
  // it rather than in the next block. Guard layouts: the block's own pages and an unmapped one.
  const uint64_t spanSize = layout_ == HeapLayout::kGapped
                                ? (uint64_t{size} + 15) / 16 * 16 + 16
                                : (uint64_t{size} + kPage - 1) / kPage * kPage + (size == 0 ? kPage : 0) + kPage;
  uint32_t span;
  const auto reusable = freeBySize_.find(static_cast<uint32_t>(spanSize));
  if (spanSize <= end_ - base_ && reusable != freeBySize_.end()) {
    span = reusable->second;
    freeBySize_.erase(reusable);
  } else if (spanSize <= end_ - next_) {
    span = next_;
    next_ += static_cast<uint32_t>(spanSize);
  } else {
    return 0;  // more than the heap can hold, as a 32-bit process's heap would say
  }
  const Placement placement = Place(span, static_cast<uint32_t>(spanSize), size);
  const uint32_t address = layout_ == HeapLayout::kGuardAfter ? placement.mapped + placement.mappedSize - size
                                                              : placement.mapped;
  if (layout_ != HeapLayout::kGapped) memory_.map(placement.mapped, placement.mappedSize);
  memory_.write(address, std::vector<uint8_t>(size, kFreshByte));
  placement_[address] = placement;
  placement_[address].seed = NewSeed(address);
  if (placement.canarySize != 0) memory_.write(placement.canary, CanaryBytes(address, size, placement_[address]));
  live_[address] = size;
  return address;
}

HeapLedger::Placement HeapLedger::Place(uint32_t span, uint32_t spanSize, uint32_t size) {
  Placement p{span, spanSize, span, spanSize, 0, 0, 0};
  switch (layout_) {
    case HeapLayout::kGapped:  // the block, then canary to the end of the span
      p.canary = span + size;
      p.canarySize = spanSize - size;
      break;
    case HeapLayout::kGuardAfter:  // canary, the block, then the unmapped page
      p.mappedSize = spanSize - kPage;
      p.canary = span;
      p.canarySize = p.mappedSize - size;
      break;
    case HeapLayout::kGuardBefore:  // the unmapped page, the block, then canary
      p.mapped = span + kPage;
      p.mappedSize = spanSize - kPage;
      p.canary = p.mapped + size;
      p.canarySize = p.mappedSize - size;
      break;
  }
  return p;
}

// A byte from the block's address, moved on past any live block's and past the bytes a block holds
// when new or released, so that no two live blocks share one.
uint8_t HeapLedger::NewSeed(uint32_t address) const {
  std::set<uint8_t> taken = {kFreshByte, kReleasedByte, 0x00, 0xff};
  for (const auto& [other, placement] : placement_)
    if (other != address && live_.count(other) != 0) taken.insert(placement.seed);
  uint8_t seed = static_cast<uint8_t>((address >> 4) * 0x9e3779b1u >> 24);
  for (int k = 0; k < 256 && taken.count(seed) != 0; ++k) ++seed;
  return seed;
}

// Each canary byte is the block's seed moved on by its distance from the block.
std::vector<uint8_t> HeapLedger::CanaryBytes(uint32_t address, uint32_t size, const Placement& p) const {
  std::vector<uint8_t> bytes(p.canarySize);
  for (uint32_t k = 0; k < p.canarySize; ++k) {
    const uint32_t at = p.canary + k;
    const uint32_t distance = at >= address + size ? at - (address + size) : address - 1 - at;
    bytes[k] = static_cast<uint8_t>(p.seed + 0x3b * distance);
  }
  return bytes;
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
    errors_.push_back(Overrun(address, block->second, layout_, "at HeapFree"));
  overrunReported_.erase(address);
  const Placement placement = placement_[address];
  if (layout_ == HeapLayout::kGapped)
    memory_.write(address, std::vector<uint8_t>(block->second, kReleasedByte));
  else
    memory_.unmap(placement.mapped, placement.mappedSize);
  freeBySize_.emplace(placement.spanSize, placement.span);
  placement_.erase(address);
  live_.erase(block);
  return true;
}

std::vector<std::string> HeapLedger::CheckCanaries() {
  std::vector<std::string> found;
  for (const auto& [address, size] : live_) {
    if (overrunReported_.count(address) != 0 || CanaryIntact(address, size)) continue;
    overrunReported_.insert(address);
    found.push_back(Overrun(address, size, layout_, "while it was live"));
  }
  errors_.insert(errors_.end(), found.begin(), found.end());
  return found;
}

bool HeapLedger::CanaryIntact(uint32_t address, uint32_t size) {
  const Placement& p = placement_[address];
  return p.canarySize == 0 || memory_.read(p.canary, p.canarySize) == CanaryBytes(address, size, p);
}
