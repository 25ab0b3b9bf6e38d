// Pass on many threads at once: calls share only the read-only key and the heap, so each result
// must equal what the same call gives alone. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pass_test_support.h"
#include "reference_rc4.h"

namespace {

TEST(Concurrency, ManyThreadsGetWhatEachCallGivesAlone) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 250;
  // Mixed sizes across the paths: tiny, around the 256-byte wrap, and long enough for the wide loop.
  std::vector<std::vector<uint8_t>> inputs;
  std::vector<std::vector<uint8_t>> alone;
  for (size_t size : {1u, 7u, 16u, 255u, 256u, 257u, 600u, 4096u, 70000u}) {
    inputs.push_back(TestBytes(size, static_cast<uint32_t>(size)));
    alone.push_back(PassAndCopy(inputs.back()));
  }

  std::atomic<int> wrong{0};
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int call = 0; call < kCallsPerThread; ++call) {
        const size_t which = static_cast<size_t>(call * 7 + t) % inputs.size();
        if (PassAndCopy(inputs[which]) != alone[which]) ++wrong;
        ++made;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(made.load(), kThreads * kCallsPerThread);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
