#include "heap_ledger.h"

#include "hex.h"

namespace {

constexpr uint8_t kFreshByte = 0xa5;     // what a new block holds
constexpr uint8_t kReleasedByte = 0xdd;  // what a released block holds

std::string Overrun(uint64_t address, uint64_t size, HeapLayout layout, const char* when) {
  const char* where = layout == HeapLayout::kGuardAfter ? "before its start" : "past its end";
  return "heap block " + Hex(address) + " of " + std::to_string(size) + " bytes was written " + where + " (seen " +
         when + ")";
}

}  // namespace

HeapLedger::HeapLedger(uint64_t base, uint64_t size, GuestMemoryAccess memory, HeapLayout layout)
    : base_(base), end_(base + size), next_(base), memory_(std::move(memory)), layout_(layout) {}

uint64_t HeapLedger::Allocate(uint64_t heap, uint64_t flags, uint64_t size) {
  requests_.push_back(size);
  if (heap != kHandle) errors_.push_back("HeapAlloc on heap " + Hex(heap));
  if (flags != 0) errors_.push_back("HeapAlloc with flags " + Hex(flags));
  if (failCountdown_ >= 0 && failCountdown_-- == 0) return 0;
  if (size > end_ - base_) return 0;  // more than the heap can hold, as a real heap would say

  // Gapped: at least 16 bytes of canary after every block, so that a write past the end lands in
  // it rather than in the next block. Guard layouts: the block's own pages and an unmapped one.
  const uint64_t spanSize = layout_ == HeapLayout::kGapped
                                ? (size + 15) / 16 * 16 + 16
                                : (size + kPage - 1) / kPage * kPage + (size == 0 ? kPage : 0) + kPage;
  uint64_t span;
  const auto reusable = freeBySize_.find(spanSize);
  if (spanSize <= end_ - base_ && reusable != freeBySize_.end()) {
    span = reusable->second;
    freeBySize_.erase(reusable);
  } else if (spanSize <= end_ - next_) {
    span = next_;
    next_ += spanSize;
  } else {
    return 0;
  }
  const Placement placement = Place(span, spanSize, size);
  const uint64_t address = layout_ == HeapLayout::kGuardAfter ? placement.mapped + placement.mappedSize - size
                                                              : placement.mapped;
  if (layout_ != HeapLayout::kGapped) memory_.map(placement.mapped, placement.mappedSize);
  memory_.write(address, std::vector<uint8_t>(size, kFreshByte));
  placement_[address] = placement;
  placement_[address].seed = NewSeed(address);
  if (placement.canarySize != 0) memory_.write(placement.canary, CanaryBytes(address, size, placement_[address]));
  live_[address] = size;
  return address;
}

HeapLedger::Placement HeapLedger::Place(uint64_t span, uint64_t spanSize, uint64_t size) {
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
uint8_t HeapLedger::NewSeed(uint64_t address) const {
  std::set<uint8_t> taken = {kFreshByte, kReleasedByte, 0x00, 0xff};
  for (const auto& [other, placement] : placement_)
    if (other != address && live_.count(other) != 0) taken.insert(placement.seed);
  uint8_t seed = static_cast<uint8_t>(static_cast<uint32_t>(address >> 4) * 0x9e3779b1u >> 24);
  for (int k = 0; k < 256 && taken.count(seed) != 0; ++k) ++seed;
  return seed;
}

// Each canary byte is the block's seed moved on by its distance from the block.
std::vector<uint8_t> HeapLedger::CanaryBytes(uint64_t address, uint64_t size, const Placement& p) const {
  std::vector<uint8_t> bytes(p.canarySize);
  for (uint64_t k = 0; k < p.canarySize; ++k) {
    const uint64_t at = p.canary + k;
    const uint64_t distance = at >= address + size ? at - (address + size) : address - 1 - at;
    bytes[k] = static_cast<uint8_t>(p.seed + 0x3b * distance);
  }
  return bytes;
}

bool HeapLedger::Release(uint64_t heap, uint64_t flags, uint64_t address) {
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

bool HeapLedger::CanaryIntact(uint64_t address, uint64_t size) {
  const Placement& p = placement_[address];
  return p.canarySize == 0 || memory_.read(p.canary, p.canarySize) == CanaryBytes(address, size, p);
}
