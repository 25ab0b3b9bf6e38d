// The stand-in process heap: every block handed out is on a ledger, so tests can see exactly what
// is live, and any misuse (a wrong heap handle, non-zero flags, a double or foreign free, a write
// past a block's end) is recorded as an error instead of passing silently. Blocks are never zeroed
// on allocation, as on Windows, and released bytes are overwritten, so reading them shows.
//
// The bytes around a block that it does not own are canary, checked for writes. Each block's canary
// bytes differ from those of every other live block at the same distance from it, so that a byte
// copied from one block's canary onto another's is seen. Three layouts:
//   kGapped       blocks 16-byte aligned in one mapped region, each followed by 16 to 31 canary
//                 bytes: a write past the end shows;
//   kGuardAfter   each block on pages of its own, ending flush against an unmapped page: touching
//                 the byte after it, even to write back the value it held, is a CPU fault;
//   kGuardBefore  the same, starting flush after an unmapped page: touching the byte before it
//                 faults.
// In the guard layouts a released block's pages are unmapped, so a use after release faults too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// How the ledger reaches guest memory. map and unmap are needed by the guard layouts only.
struct GuestMemoryAccess {
  std::function<void(uint64_t address, const std::vector<uint8_t>& bytes)> write;
  std::function<std::vector<uint8_t>(uint64_t address, uint64_t size)> read;
  std::function<void(uint64_t address, uint64_t size)> map;
  std::function<void(uint64_t address, uint64_t size)> unmap;
};

enum class HeapLayout { kGapped, kGuardAfter, kGuardBefore };

class HeapLedger {
 public:
  static constexpr uint64_t kHandle = 0x00150000;

  static constexpr uint64_t kPage = 0x1000;

  // The heap hands out addresses in [base, base + size). In the gapped layout all of it must be
  // mapped; in the guard layouts none of it, since the ledger maps each block's pages itself.
  HeapLedger(uint64_t base, uint64_t size, GuestMemoryAccess memory, HeapLayout layout = HeapLayout::kGapped);

  uint64_t Allocate(uint64_t heap, uint64_t flags, uint64_t size);  // 0 on failure
  bool Release(uint64_t heap, uint64_t flags, uint64_t address);

  // The request `index` from now (0 = the next) fails; negative: none.
  void FailRequest(int64_t index) { failCountdown_ = index; }

  // Checks the canary after every live block (released blocks are checked as they go) and returns
  // the overruns not reported before, which are also added to Errors().
  std::vector<std::string> CheckCanaries();

  HeapLayout Layout() const { return layout_; }
  const std::map<uint64_t, uint64_t>& Live() const { return live_; }  // address -> size
  const std::vector<uint64_t>& Requests() const { return requests_; }   // sizes, in order
  // Every error so far. Checks the live blocks' canaries first, so that a test's closing look at
  // the errors also sees an overrun of a block that is still held.
  const std::vector<std::string>& Errors() {
    CheckCanaries();
    return errors_;
  }

 private:
  // Where a live block sits: the span of address space it took, the part of it that is mapped, and
  // the canary bytes within that part.
  struct Placement {
    uint64_t span;
    uint64_t spanSize;
    uint64_t mapped;
    uint64_t mappedSize;
    uint64_t canary;
    uint64_t canarySize;
    uint8_t seed;  // the first canary byte, different for every live block
  };

  Placement Place(uint64_t span, uint64_t spanSize, uint64_t size);
  uint8_t NewSeed(uint64_t address) const;
  std::vector<uint8_t> CanaryBytes(uint64_t address, uint64_t size, const Placement& placement) const;
  bool CanaryIntact(uint64_t address, uint64_t size);

  uint64_t base_;
  uint64_t end_;
  uint64_t next_;
  GuestMemoryAccess memory_;
  HeapLayout layout_;
  std::multimap<uint64_t, uint64_t> freeBySize_;  // span size -> span, reused first
  std::map<uint64_t, uint64_t> live_;
  std::map<uint64_t, Placement> placement_;
  std::set<uint64_t> overrunReported_;  // live blocks whose overrun is already an error
  std::vector<uint64_t> requests_;
  std::vector<std::string> errors_;
  int64_t failCountdown_ = -1;
};
