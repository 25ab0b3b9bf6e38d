#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffer/platform_portable.h"
#include "heap_checked_test.h"
#include "pass_test_support.h"
#include "reference_rc4.h"

namespace {

using PassTest = HeapCheckedTest;

TEST_F(PassTest, TheBuiltInKeyIsSixteenBytes) { EXPECT_EQ(BufferLength(PassKey), 16); }

TEST_F(PassTest, EnciphersUnderTheBuiltInKeyAndRestores) {
  for (size_t size : {1u, 16u, 255u, 256u, 257u, 70000u}) {
    const auto data = TestBytes(size, static_cast<uint32_t>(size));
    const auto once = PassAndCopy(data);
    EXPECT_EQ(once, ReferenceRc4(BuiltInKey(), data)) << size << " bytes";
    EXPECT_EQ(PassAndCopy(once), data) << size << " bytes";
  }
}

TEST_F(PassTest, LeavesTheInputUntouchedAndHandsOutANewBlockEachCall) {
  const auto data = TestBytes(64, 9);
  const auto copy = data;
  void* first = nullptr;
  void* second = nullptr;
  int32_t length = 0;
  Pass(data.data(), 64, &first, &length);
  Pass(data.data(), 64, &second, &length);
  EXPECT_EQ(data, copy);
  ASSERT_NE(first, second);
  EXPECT_EQ(std::memcmp(first, second, 64), 0);
  EXPECT_EQ(PortableHeapLiveBlocks(), liveAtStart_ + 2) << "only the two host blocks stay live";
  FreeBlock(first);
  FreeBlock(second);
}

TEST_F(PassTest, NonPositiveLengthGivesNothingAndReadsNothing) {
  const int64_t requests = PortableHeapRequests();
  for (int32_t bad : {0, -1, INT32_MIN}) {
    void* block = reinterpret_cast<void*>(0x1);
    int32_t length = 123;
    Pass(nullptr, bad, &block, &length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(block, nullptr);
  }
  EXPECT_EQ(PortableHeapRequests(), requests);
}

TEST_F(PassTest, FailedHostBlockIsNullWithTheLengthAndLeaksNothing) {
  const auto data = TestBytes(40, 10);
  void* block = reinterpret_cast<void*>(0x1);
  int32_t length = 0;
  PortableHeapFailAllocation(4);  // input, S, T and output succeed; the host's block fails
  Pass(data.data(), 40, &block, &length);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(length, 40);
  EXPECT_EQ(PortableHeapLastRequest(), 40u);
}

class PassWorkingMemoryDeathTest : public ::testing::TestWithParam<FatalAllocation> {};

TEST_P(PassWorkingMemoryDeathTest, FailureIsFatalAndNamesTheSize) {
  const FatalAllocation failing = GetParam();
  const auto data = TestBytes(40, 11);
  EXPECT_EXIT(
      {
        void* block = nullptr;
        int32_t length = 0;
        PortableHeapFailAllocation(failing.index);
        Pass(data.data(), 40, &block, &length);
        std::exit(0);  // Pass returning at all is the fault
      },
      ::testing::ExitedWithCode(255), "分配 " + std::to_string(failing.size) + " 字节内存失败");
}

INSTANTIATE_TEST_SUITE_P(InputTablesOutput, PassWorkingMemoryDeathTest,
                         ::testing::ValuesIn(kFatalAllocationsOf40Bytes),
                         [](const auto& info) { return "allocation" + std::to_string(info.param.index); });

TEST(PassDeathTest, LargestLengthAsksForExactlyItsSizeAndDies) {
  EXPECT_EXIT(
      {
        void* block = nullptr;
        int32_t length = 0;
        PortableHeapFailAbove(0x7fffffff);  // as in a 32-bit process
        Pass(nullptr, INT32_MAX, &block, &length);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "分配 2147483655 字节内存失败");
}

}  // namespace
