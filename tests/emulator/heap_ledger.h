// The stand-in process heap: every block handed out is on a ledger, so tests can see exactly what
// is live, and any misuse (a wrong heap handle, non-zero flags, a double or foreign free, a write
// past a block's end) is recorded as an error instead of passing silently. Blocks are never zeroed
// on allocation, as on Windows, and released bytes are overwritten, so reading them shows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// How the ledger reaches guest memory.
struct GuestMemoryAccess {
  std::function<void(uint32_t address, uint32_t size, uint8_t byte)> fill;
  std::function<std::vector<uint8_t>(uint32_t address, uint32_t size)> read;
};

class HeapLedger {
 public:
  static constexpr uint32_t kHandle = 0x00150000;

  // The heap hands out addresses in [base, base + size).
  HeapLedger(uint32_t base, uint32_t size, GuestMemoryAccess memory);

  uint32_t Allocate(uint32_t heap, uint32_t flags, uint32_t size);  // 0 on failure
  bool Release(uint32_t heap, uint32_t flags, uint32_t address);

  // The request `index` from now (0 = the next) fails; negative: none.
  void FailRequest(int64_t index) { failCountdown_ = index; }

  // Checks the canary after every live block (released blocks are checked as they go) and returns
  // the overruns not reported before, which are also added to Errors().
  std::vector<std::string> CheckCanaries();

  const std::map<uint32_t, uint32_t>& Live() const { return live_; }  // address -> size
  const std::vector<uint32_t>& Requests() const { return requests_; }   // sizes, in order
  // Every error so far. Checks the live blocks' canaries first, so that a test's closing look at
  // the errors also sees an overrun of a block that is still held.
  const std::vector<std::string>& Errors() {
    CheckCanaries();
    return errors_;
  }

 private:
  bool CanaryIntact(uint32_t address, uint32_t size);

  uint32_t base_;
  uint32_t end_;
  uint32_t next_;
  GuestMemoryAccess memory_;
  std::multimap<uint32_t, uint32_t> freeBySize_;  // rounded size -> address, reused first
  std::map<uint32_t, uint32_t> live_;
  std::map<uint32_t, uint32_t> roundedSize_;
  std::set<uint32_t> overrunReported_;  // live blocks whose overrun is already an error
  std::vector<uint32_t> requests_;
  std::vector<std::string> errors_;
  int64_t failCountdown_ = -1;
};
