// 10,000 calls of mixed sizes through the real DLL: each returns with no problem reported, after
// each the ledger holds exactly the caller's block; once the caller frees it, nothing; and the heap
// was never misused.
#include <gtest/gtest.h>

#include "emulated_builds.h"
#include "pass_caller.h"
#include "reference_rc4.h"

class EmulatedSoak : public ::testing::TestWithParam<EmulatedBuild> {};

TEST_P(EmulatedSoak, TenThousandCallsLeaveOnlyTheCallersBlocks) {
  constexpr int kCalls = 10000;
  EmulatedDll dll(GetParam().dll);
  ASSERT_TRUE(dll.CallEntry(1).returned);
  const auto data = TestBytes(1024, 7);
  int strays = 0;
  for (int call = 0; call < kCalls; ++call) {
    const size_t length = 1 + static_cast<size_t>(call * 7919) % data.size();
    const PassResult r = CallPass(dll, std::vector<uint8_t>(data.begin(), data.begin() + length));
    const auto& live = dll.Heap().Live();
    if (!r.call.returned || !r.call.problems.empty() || live.size() != 1 || live.begin()->first != r.block ||
        live.begin()->second != length)
      ++strays;
    ReleaseHostBlock(dll, r.block);
  }
  EXPECT_EQ(strays, 0);
  EXPECT_TRUE(dll.Heap().Live().empty());
  EXPECT_TRUE(dll.Heap().Errors().empty());
  EXPECT_EQ(dll.Heap().Requests().size(), 5u * kCalls) << "input, two tables, output, the caller's block";
}

INSTANTIATE_TEST_SUITE_P(Architectures, EmulatedSoak, ::testing::ValuesIn(kEmulatedBuilds),
                         [](const auto& info) { return std::string(info.param.architecture); });
