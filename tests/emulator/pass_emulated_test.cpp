// Pass in the real DLL's machine code, built with the RFC 6229 key so that results can be checked
// against the published keystream and against OpenSSL, over the contract's cases (pass_contract.h).
// Every test runs for each architecture's DLL and with each layout of the stand-in heap: blocks
// followed by canary bytes, and blocks flush against an unmapped page after them or before them,
// where touching the byte beside a block faults even if its value is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "emulated_builds.h"
#include "pass_caller.h"
#include "pass_test_support.h"
#include "rc4_path_lengths.h"
#include "reference_rc4.h"

void PrintTo(HeapLayout layout, std::ostream* out) { *out << "heap layout " << static_cast<int>(layout); }

namespace {

const std::vector<uint8_t> kTestKey(kRfc6229Key, kRfc6229Key + 16);
constexpr uint32_t kExitMinusOne = 0xffffffffu;
constexpr uint32_t kIconError = 0x10;
const std::vector<std::string> kLengthThenAddress = {"length", "address"};

constexpr HeapLayout kLayouts[] = {HeapLayout::kGapped, HeapLayout::kGuardAfter, HeapLayout::kGuardBefore};

std::string LayoutName(HeapLayout layout) {
  switch (layout) {
    case HeapLayout::kGapped: return "CanaryGaps";
    case HeapLayout::kGuardAfter: return "GuardPageAfter";
    case HeapLayout::kGuardBefore: return "GuardPageBefore";
  }
  return "";
}

std::string TestName(const EmulatedBuild& build, HeapLayout layout) {
  return std::string(build.architecture) + "_" + LayoutName(layout);
}

// The fixture of every test here; `Param` is the test's parameter, whose first two parts are the
// architecture's build and the heap layout.
template <typename Param>
class EmulatedPassIn : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    const CallOutcome attach = dll_.CallEntry(1);
    ASSERT_TRUE(attach.returned && attach.result == 1);
  }

  void TearDown() override {
    EXPECT_TRUE(dll_.Heap().Errors().empty()) << dll_.Heap().Errors().front();
    EXPECT_TRUE(dll_.MisalignedAccesses().empty()) << dll_.MisalignedAccesses().front();
  }

  // A call that must return normally, leaving exactly the host's block live.
  PassResult CleanCall(const std::vector<uint8_t>& data, uint32_t stackOffset = 0) {
    PassResult r = CallPass(dll_, data, stackOffset);
    EXPECT_TRUE(r.call.returned);
    EXPECT_TRUE(r.call.problems.empty()) << r.call.problems.front();
    EXPECT_EQ(r.length, static_cast<int32_t>(data.size()));
    EXPECT_EQ(r.inputAfter, data) << "the input must only be read";
    EXPECT_EQ(r.outWrites, kLengthThenAddress);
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

  EmulatedDll dll_{std::get<0>(this->GetParam()).testKeyDll, std::get<1>(this->GetParam())};
};

using EmulatedPass = EmulatedPassIn<std::tuple<EmulatedBuild, HeapLayout>>;

// Every path of the RC4 loops, each call checked by the harness: the host's block and nothing else
// live, nothing written or read beside any block, nothing written into the image, nothing read
// below the stack pointer, the registers the convention keeps kept by Pass and by every routine it
// calls.
TEST_P(EmulatedPass, EveryPathOfTheLoopsKeepsRegistersAndBlocks) {
  for (const Rc4PathLengths& row : kRc4PathLengths) {
    for (size_t k = 0; k < row.count; ++k) {
      const size_t size = row.lengths[k];
      SCOPED_TRACE(std::string(row.path) + ", " + std::to_string(size) + " bytes");
      const auto data = TestBytes(size, static_cast<uint32_t>(size));
      if (size == 0) {
        PassResult r = CallPass(dll_, data);
        EXPECT_TRUE(r.call.returned && r.call.problems.empty());
        EXPECT_EQ(r.length, 0);
        continue;
      }
      EXPECT_EQ(PassAndRelease(data), ReferenceRc4(kTestKey, data));
    }
  }
}

// RFC 6229's zero bytes, whose result is the published keystream, and each contract length
// (pass_contract.h): RC4 as OpenSSL gives it, the same bytes in a new block each call, and the
// result passed again gives the input back.
TEST_P(EmulatedPass, GivesRc4InANewBlockEachCallAndRestores) {
  std::vector<std::vector<uint8_t>> inputs = {std::vector<uint8_t>(RFC6229_SPAN, 0)};
  for (int32_t length : kPassLengths)
    inputs.push_back(TestBytes(static_cast<size_t>(length), static_cast<uint32_t>(length)));
  for (const std::vector<uint8_t>& data : inputs) {
    SCOPED_TRACE(std::to_string(data.size()) + " bytes");
    PassResult first = CleanCall(data);
    PassResult second = CallPass(dll_, data);
    EXPECT_NE(first.block, second.block);
    EXPECT_EQ(first.bytes, second.bytes);
    EXPECT_EQ(dll_.Heap().Live().size(), 2u);
    EXPECT_TRUE(ReleaseHostBlock(dll_, first.block));
    EXPECT_TRUE(ReleaseHostBlock(dll_, second.block));
    EXPECT_EQ(first.bytes, ReferenceRc4(kTestKey, data));
    EXPECT_EQ(PassAndRelease(first.bytes), data);
    if (&data == &inputs.front()) ExpectRfc6229Keystream(first.bytes);
  }
  EXPECT_TRUE(dll_.Heap().Live().empty());
}

// The same requests whether the keystream prefix covers the call or the loops take over past it.
TEST_P(EmulatedPass, AllocatesInputTablesOutputThenTheHostBlock) {
  for (size_t size : {size_t{100}, kRc4KeystreamPrefix + 100}) {
    const auto data = TestBytes(size, 1);
    const size_t before = dll_.Heap().Requests().size();
    PassResult r = CleanCall(data);
    std::vector<uint64_t> expected;
    for (int k = 0; k < PASS_REQUESTS; ++k) expected.push_back(PassRequestSize(k, static_cast<uint32_t>(size)));
    const std::vector<uint64_t>& requests = dll_.Heap().Requests();
    EXPECT_EQ(std::vector<uint64_t>(requests.begin() + before, requests.end()), expected) << size << " bytes";
    ReleaseHostBlock(dll_, r.block);
  }
}

TEST_P(EmulatedPass, WorksWithTheStackAtEveryOffsetItsConventionAllows) {
  const auto data = TestBytes(300, 3);
  for (uint32_t offset : dll_.Cpu().StackOffsets()) {
    EXPECT_EQ(PassAndRelease(data, offset), ReferenceRc4(kTestKey, data)) << "offset " << offset;
  }
}

TEST_P(EmulatedPass, NonPositiveLengthGivesZeroAndNullAndTouchesNothing) {
  for (int32_t bad : kPassNonPositiveLengths) {
    PassResult r = CallPassWithLength(dll_, {}, bad);
    EXPECT_TRUE(r.call.returned) << bad;
    EXPECT_TRUE(r.call.problems.empty()) << bad;
    EXPECT_EQ(r.length, 0) << bad;
    EXPECT_EQ(r.block, 0u) << bad;
    EXPECT_EQ(r.outWrites, kLengthThenAddress) << bad;
  }
  EXPECT_TRUE(dll_.Heap().Requests().empty());
}

TEST_P(EmulatedPass, FailedHostBlockIsNullWithTheLengthAndNothingLeaked) {
  const auto data = TestBytes(40, 4);
  dll_.Heap().FailRequest(PASS_HOST_BLOCK_REQUEST);
  PassResult r = CallPass(dll_, data);
  // No write through the null address: page 0 is unmapped, so one would show as a fault.
  EXPECT_TRUE(r.call.returned);
  EXPECT_TRUE(r.call.problems.empty()) << r.call.problems.front();
  EXPECT_EQ(r.block, 0u);
  EXPECT_EQ(r.length, 40);
  EXPECT_EQ(r.outWrites, kLengthThenAddress);
  EXPECT_TRUE(dll_.Heap().Live().empty());
  EXPECT_TRUE(dll_.MessageBoxes().empty());
}

using EmulatedPassFatal = EmulatedPassIn<std::tuple<EmulatedBuild, HeapLayout, FatalAllocation>>;

TEST_P(EmulatedPassFatal, WorkingMemoryFailureShowsTheBoxAndEndsTheProcess) {
  const FatalAllocation c = std::get<2>(GetParam());
  dll_.Heap().FailRequest(c.index);
  PassResult r = CallPass(dll_, TestBytes(40, 5));
  EXPECT_FALSE(r.call.returned) << "Pass must not return to the host";
  EXPECT_TRUE(r.call.problems.empty()) << r.call.problems.front();
  EXPECT_TRUE(r.outUntouched) << "nothing half-done reaches the host";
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
                         ::testing::Combine(::testing::ValuesIn(kEmulatedBuilds), ::testing::ValuesIn(kLayouts),
                                            ::testing::ValuesIn(FatalAllocationsOf(40))),
                         [](const auto& info) {
                           return TestName(std::get<0>(info.param), std::get<1>(info.param)) + "_request" +
                                  std::to_string(std::get<2>(info.param).index);
                         });

// A process that may not load USER32 still ends with exit code -1, without the box.
TEST_P(EmulatedPass, WorkingMemoryFailureWithoutUser32StillEndsTheProcess) {
  dll_.LetUser32Load(false);
  dll_.Heap().FailRequest(0);
  PassResult r = CallPass(dll_, TestBytes(40, 5));
  EXPECT_FALSE(r.call.returned);
  EXPECT_TRUE(r.call.problems.empty()) << r.call.problems.front();
  ASSERT_TRUE(r.call.exitCode.has_value());
  EXPECT_EQ(*r.call.exitCode, kExitMinusOne);
  EXPECT_TRUE(dll_.MessageBoxes().empty());
  const auto calls = dll_.StandInCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "KERNEL32.dll!LoadLibraryExW"), calls.end());
}

TEST_P(EmulatedPass, LargestLengthAsksForExactlyItsSizeAndDies) {
  PassResult r = CallPassWithLength(dll_, {}, PASS_LARGEST_LENGTH);
  EXPECT_FALSE(r.call.returned);
  ASSERT_TRUE(r.call.exitCode.has_value());
  EXPECT_EQ(*r.call.exitCode, kExitMinusOne);
  EXPECT_EQ(dll_.Heap().Requests(), std::vector<uint64_t>{PASS_LARGEST_REQUEST});
  ASSERT_EQ(dll_.MessageBoxes().size(), 1u);
  const std::string size = std::to_string(PASS_LARGEST_REQUEST);
  EXPECT_NE(dll_.MessageBoxes().front().text.find(std::u16string(size.begin(), size.end())), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(HeapLayouts, EmulatedPass,
                         ::testing::Combine(::testing::ValuesIn(kEmulatedBuilds), ::testing::ValuesIn(kLayouts)),
                         [](const auto& info) { return TestName(std::get<0>(info.param), std::get<1>(info.param)); });

}  // namespace
