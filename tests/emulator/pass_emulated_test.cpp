// Pass in the real DLL's machine code, built with the RFC 6229 key so that results can be checked
// against the published keystream and against OpenSSL.
#include <gtest/gtest.h>

#include <string>

#include "pass_caller.h"
#include "reference_rc4.h"
#include "pass_test_support.h"

namespace {

const std::vector<uint8_t> kTestKey(kRfc6229Key, kRfc6229Key + 16);
constexpr uint32_t kExitMinusOne = 0xffffffffu;
constexpr uint32_t kIconError = 0x10;

class EmulatedPass : public ::testing::Test {
 protected:
  void SetUp() override {
    const CallOutcome attach = dll_.CallEntry(1);
    ASSERT_TRUE(attach.returned && attach.eax == 1);
  }

  void TearDown() override {
    EXPECT_TRUE(dll_.Heap().Errors().empty()) << dll_.Heap().Errors().front();
    EXPECT_TRUE(dll_.MisalignedSseAccesses().empty()) << dll_.MisalignedSseAccesses().front();
  }

  // A call that must return normally, leaving exactly the host's block live.
  PassResult CleanCall(const std::vector<uint8_t>& data, uint32_t stackOffset = 0) {
    PassResult r = CallPass(dll_, data, stackOffset);
    EXPECT_TRUE(r.call.returned);
    EXPECT_TRUE(r.call.problems.empty()) << r.call.problems.front();
    EXPECT_EQ(r.length, static_cast<int32_t>(data.size()));
    EXPECT_EQ(r.inputAfter, data) << "the input must only be read";
    EXPECT_EQ(dll_.Heap().Live().size(), 1u) << "working buffers must be released";
    if (!dll_.Heap().Live().empty()) {
      EXPECT_EQ(dll_.Heap().Live().begin()->first, r.block);
      EXPECT_EQ(dll_.Heap().Live().begin()->second, data.size()) << "the block is exactly the data's size";
    }
    return r;
  }

  // Pass's result with its block released again, as a host would.
  std::vector<uint8_t> PassAndRelease(const std::vector<uint8_t>& data, uint32_t stackOffset = 0) {
    PassResult r = CleanCall(data, stackOffset);
    EXPECT_TRUE(ReleaseHostBlock(dll_, r.block));
    return r.bytes;
  }

  EmulatedDll dll_{PLUGIN_TEST_KEY_DLL};
};

TEST_F(EmulatedPass, ProducesTheRfc6229Keystream) {
  ExpectRfc6229Keystream(PassAndRelease(std::vector<uint8_t>(RFC6229_SPAN, 0)));
}

TEST_F(EmulatedPass, MatchesOpenSslAndRestoresOnASecondPass) {
  for (size_t size : {1u, 3u, 15u, 16u, 17u, 255u, 256u, 257u, 1000u, 65539u}) {
    const auto data = TestBytes(size, static_cast<uint32_t>(size));
    const auto once = PassAndRelease(data);
    EXPECT_EQ(once, ReferenceRc4(kTestKey, data)) << size << " bytes";
    EXPECT_EQ(PassAndRelease(once), data) << size << " bytes";
  }
  EXPECT_TRUE(dll_.Heap().Live().empty());
}

TEST_F(EmulatedPass, AllocatesInputTablesOutputThenTheHostBlock) {
  const auto data = TestBytes(100, 1);
  PassResult r = CleanCall(data);
  EXPECT_EQ(dll_.Heap().Requests(), (std::vector<uint32_t>{108, 264, 264, 108, 100}));
  ReleaseHostBlock(dll_, r.block);
}

TEST_F(EmulatedPass, EveryCallHandsOutANewBlockWithTheSameBytes) {
  const auto data = TestBytes(33, 2);
  PassResult first = CleanCall(data);
  PassResult second = CallPass(dll_, data);
  EXPECT_NE(first.block, second.block);
  EXPECT_EQ(first.bytes, second.bytes);
  EXPECT_EQ(dll_.Heap().Live().size(), 2u);
  ReleaseHostBlock(dll_, first.block);
  ReleaseHostBlock(dll_, second.block);
}

TEST_F(EmulatedPass, WorksWithTheStackAtAnyFourByteOffset) {
  const auto data = TestBytes(300, 3);
  for (uint32_t offset : {0u, 4u, 8u, 12u}) {
    EXPECT_EQ(PassAndRelease(data, offset), ReferenceRc4(kTestKey, data)) << "offset " << offset;
  }
}

TEST_F(EmulatedPass, NonPositiveLengthGivesZeroAndNullAndTouchesNothing) {
  for (int32_t bad : {0, -1, INT32_MIN}) {
    PassResult r = CallPassWithLength(dll_, {}, bad);
    EXPECT_TRUE(r.call.returned) << bad;
    EXPECT_TRUE(r.call.problems.empty()) << bad;
    EXPECT_EQ(r.length, 0) << bad;
    EXPECT_EQ(r.block, 0u) << bad;
  }
  EXPECT_TRUE(dll_.Heap().Requests().empty());
}

TEST_F(EmulatedPass, FailedHostBlockIsNullWithTheLengthAndNothingLeaked) {
  const auto data = TestBytes(40, 4);
  dll_.Heap().FailRequest(4);
  PassResult r = CallPass(dll_, data);
  // No write through the null address: page 0 is unmapped, so one would show as a fault.
  EXPECT_TRUE(r.call.returned);
  EXPECT_TRUE(r.call.problems.empty()) << r.call.problems.front();
  EXPECT_EQ(r.block, 0u);
  EXPECT_EQ(r.length, 40);
  EXPECT_TRUE(dll_.Heap().Live().empty());
  EXPECT_TRUE(dll_.MessageBoxes().empty());
}

class EmulatedPassFatal : public EmulatedPass, public ::testing::WithParamInterface<FatalAllocation> {};

TEST_P(EmulatedPassFatal, WorkingMemoryFailureShowsTheBoxAndEndsTheProcess) {
  const FatalAllocation c = GetParam();
  dll_.Heap().FailRequest(c.index);
  PassResult r = CallPass(dll_, TestBytes(40, 5));
  EXPECT_FALSE(r.call.returned) << "Pass must not return to the host";
  EXPECT_TRUE(r.call.problems.empty()) << r.call.problems.front();
  EXPECT_EQ(r.length, static_cast<int32_t>(0xcccccccc)) << "nothing half-done reaches the host";
  EXPECT_EQ(r.block, 0xccccccccu);
  ASSERT_TRUE(r.call.exitCode.has_value());
  EXPECT_EQ(*r.call.exitCode, kExitMinusOne);
  ASSERT_EQ(dll_.MessageBoxes().size(), 1u);
  const MessageBoxCall& box = dll_.MessageBoxes().front();
  EXPECT_EQ(box.owner, 0u);
  EXPECT_EQ(box.type & 0xf0, kIconError);
  EXPECT_EQ(box.caption, u"错误");
  const std::string size = std::to_string(c.size);
  EXPECT_EQ(box.text, u"发生运行时错误：分配 " + std::u16string(size.begin(), size.end()) + u" 字节内存失败。");
}

INSTANTIATE_TEST_SUITE_P(InputTablesOutput, EmulatedPassFatal,
                         ::testing::ValuesIn(kFatalAllocationsOf40Bytes),
                         [](const auto& info) { return "request" + std::to_string(info.param.index); });

TEST_F(EmulatedPass, LargestLengthAsksForExactlyItsSizeAndDies) {
  PassResult r = CallPassWithLength(dll_, {}, INT32_MAX);
  EXPECT_FALSE(r.call.returned);
  ASSERT_TRUE(r.call.exitCode.has_value());
  EXPECT_EQ(*r.call.exitCode, kExitMinusOne);
  EXPECT_EQ(dll_.Heap().Requests(), std::vector<uint32_t>{2147483655u});
  ASSERT_EQ(dll_.MessageBoxes().size(), 1u);
  EXPECT_NE(dll_.MessageBoxes().front().text.find(u"2147483655"), std::u16string::npos);
}

}  // namespace
