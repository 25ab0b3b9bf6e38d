// 100,000 calls of mixed sizes: after each, exactly the caller's block is live; once the caller
// frees it, nothing is.
#include <gtest/gtest.h>

#include "buffer/platform_portable.h"
#include "buffer/memory.h"
#include "plugin.h"
#include "reference_rc4.h"

namespace {

TEST(Soak, HundredThousandCallsLeaveNothingBehind) {
  constexpr int kCalls = 100000;
  const auto data = TestBytes(3000, 99);
  const int64_t before = PortableHeapLiveBlocks();
  int strays = 0;
  for (int call = 0; call < kCalls; ++call) {
    const int32_t length = 1 + (call * 7919) % 3000;
    void* block = nullptr;
    int32_t got = 0;
    Pass(data.data(), length, &block, &got);
    if (got != length || block == nullptr || PortableHeapLiveBlocks() != before + 1) ++strays;
    FreeBlock(block);
  }
  EXPECT_EQ(strays, 0) << "calls that left other than the caller's block live";
  EXPECT_EQ(PortableHeapLiveBlocks(), before);
}

}  // namespace
