// Pass's contract (tests/common/pass_contract.h) natively, over the portable heap; its fatal paths
// are in fatal_path_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "buffer/platform_portable.h"
#include "heap_checked_test.h"
#include "out_variable_watch.h"
#include "pass_test_support.h"
#include "reference_rc4.h"

namespace {

using PassTest = HeapCheckedTest;

// The key this build was configured with, from the file the build keeps it in (PLUGIN_PASS_KEY_FILE):
// what PassKey must hold.
std::vector<uint8_t> ConfiguredKey() {
  std::ifstream file(PLUGIN_PASS_KEY_FILE);
  std::string hex;
  file >> hex;
  std::vector<uint8_t> key;
  for (size_t k = 0; k + 1 < hex.size(); k += 2)
    key.push_back(static_cast<uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  return key;
}

// Each contract length: RC4 under the configured 16-byte key, the input only read, a new block of
// exactly the result each call, and the result passed again gives the input back.
TEST_F(PassTest, EnciphersUnderTheConfiguredKeyInANewBlockEachCallAndRestores) {
  const std::vector<uint8_t> key = ConfiguredKey();
  ASSERT_EQ(key.size(), 16u) << PLUGIN_PASS_KEY_FILE << " holds no 16-byte key";
  // Compared whole, so that a failure does not print the key.
  ASSERT_TRUE(key == BuiltInKey()) << "PassKey is not the key the build was configured with";
  for (int32_t length : kPassLengths) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const auto data = TestBytes(static_cast<size_t>(length), static_cast<uint32_t>(length));
    const auto copy = data;
    void* first = nullptr;
    void* second = nullptr;
    int32_t firstLength = -1;
    int32_t secondLength = -1;
    Pass(data.data(), length, &first, &firstLength);
    Pass(data.data(), length, &second, &secondLength);
    EXPECT_EQ(data, copy) << "the input must only be read";
    ASSERT_EQ(firstLength, length);
    ASSERT_EQ(secondLength, length);
    ASSERT_TRUE(first != nullptr && second != nullptr && first != second) << "a new block each call";
    EXPECT_EQ(PortableHeapLiveBlocks(), liveAtStart_ + 2) << "only the two host blocks stay live";
    const std::vector<uint8_t> once(static_cast<uint8_t*>(first), static_cast<uint8_t*>(first) + length);
    EXPECT_EQ(once, ReferenceRc4(key, data));
    EXPECT_EQ(std::memcmp(first, second, static_cast<size_t>(length)), 0);
    FreeBlock(first);
    FreeBlock(second);
    EXPECT_EQ(PassAndCopy(once), data);
  }
}

TEST_F(PassTest, NonPositiveLengthGivesNothingAndReadsNothing) {
  const int64_t requests = PortableHeapRequests();
  for (int32_t bad : kPassNonPositiveLengths) {
    void* block = reinterpret_cast<void*>(0x1);
    int32_t length = 123;
    Pass(nullptr, bad, &block, &length);
    EXPECT_EQ(length, 0) << bad;
    EXPECT_EQ(block, nullptr) << bad;
  }
  EXPECT_EQ(PortableHeapRequests(), requests);
}

TEST_F(PassTest, FailedHostBlockIsNullWithTheLengthAndLeaksNothing) {
  const auto data = TestBytes(40, 10);
  void* block = reinterpret_cast<void*>(0x1);
  int32_t length = 0;
  const int64_t requests = PortableHeapRequests();
  PortableHeapFailAllocation(PASS_HOST_BLOCK_REQUEST);  // the working memory is had; the host's block fails
  Pass(data.data(), 40, &block, &length);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(length, 40);
  EXPECT_EQ(PortableHeapRequests() - requests, PASS_REQUESTS);
  EXPECT_EQ(PortableHeapLastRequest(), PassRequestSize(PASS_HOST_BLOCK_REQUEST, 40));
}

// The length variable is written before the address variable, on every path that returns: a host
// may watch the address for the result, the length being ready by then.
TEST_F(PassTest, WritesTheLengthBeforeTheAddress) {
  const auto data = TestBytes(40, 12);
  const struct {
    const char* path;
    int32_t length;
    int64_t failingAllocation;
  } cases[] = {{"a block", 40, -1}, {"no block for the host", 40, PASS_HOST_BLOCK_REQUEST}, {"a length of 0", 0, -1}};
  OutVariableWatch watch;
  for (const auto& c : cases) {
    watch.Arm();
    PortableHeapFailAllocation(c.failingAllocation);
    Pass(data.data(), c.length, watch.Address(), watch.Length());
    EXPECT_EQ(watch.Writes(), (std::vector<std::string>{"length", "address"})) << c.path;
    EXPECT_EQ(*watch.Length(), c.length) << c.path;
    if (*watch.Address() != nullptr) FreeBlock(*watch.Address());
  }
}

}  // namespace
