// The stand-in process heap: every block handed out is on a ledger, so tests can see exactly what
// is live, and any misuse (a wrong heap handle, non-zero flags, a double or foreign free) is
// recorded as an error instead of passing silently. Blocks are never zeroed on allocation, as on
// Windows, and released bytes are overwritten, so reading them shows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class HeapLedger {
 public:
  static constexpr uint32_t kHandle = 0x00150000;

  // The heap hands out addresses in [base, base + size); `fill` writes `byte` over guest memory.
  HeapLedger(uint32_t base, uint32_t size, std::function<void(uint32_t, uint32_t, uint8_t)> fill);

  uint32_t Allocate(uint32_t heap, uint32_t flags, uint32_t size);  // 0 on failure
  bool Release(uint32_t heap, uint32_t flags, uint32_t address);

  // The request `index` from now (0 = the next) fails; negative: none.
  void FailRequest(int64_t index) { failCountdown_ = index; }

  const std::map<uint32_t, uint32_t>& Live() const { return live_; }  // address -> size
  const std::vector<uint32_t>& Requests() const { return requests_; }   // sizes, in order
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  uint32_t base_;
  uint32_t end_;
  uint32_t next_;
  std::function<void(uint32_t, uint32_t, uint8_t)> fill_;
  std::multimap<uint32_t, uint32_t> freeBySize_;  // rounded size -> address, reused first
  std::map<uint32_t, uint32_t> live_;
  std::map<uint32_t, uint32_t> roundedSize_;
  std::vector<uint32_t> requests_;
  std::vector<std::string> errors_;
  int64_t failCountdown_ = -1;
};
