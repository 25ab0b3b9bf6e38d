// The fatal path natively, one table: every way working memory can fail ends the process with exit
// code -1 (seen as 255) after the error naming the exact size asked for; the portable platform
// prints the box's caption and text where Windows shows them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "buffer/platform_portable.h"
#include "pass_test_support.h"
#include "test_bytes.h"

namespace {

struct FatalCase {
  std::string name;
  std::function<void()> run;  // makes the heap fail and asks it for memory
  std::string message;        // what the error must say
};

std::string Failing(uint64_t size) { return "分配 " + std::to_string(size) + " 字节内存失败"; }

void CallPass(const void* data, int32_t length) {
  void* block = nullptr;
  int32_t outLength = 0;
  Pass(data, length, &block, &outLength);
}

std::vector<FatalCase> FatalCases() {
  std::vector<FatalCase> cases = {
      {"AllocOrDie",
       [] {
         PortableHeapFailAllocation(0);
         AllocOrDie(264);
       },
       "错误: 发生运行时错误：" + Failing(264) + "。"},
      // The size with the header does not wrap: no 32-bit heap gives it, and the error names it.
      {"BlankBufferOfTheLargestLength",
       [] {
         PortableHeapFailAbove(0x7fffffff);  // as in a 32-bit process
         BlankBuffer(PASS_LARGEST_LENGTH);
       },
       Failing(PASS_LARGEST_REQUEST)},
      {"PassOfTheLargestLength",
       [] {
         PortableHeapFailAbove(0x7fffffff);
         CallPass(nullptr, PASS_LARGEST_LENGTH);
       },
       Failing(PASS_LARGEST_REQUEST)},
  };
  // Each request of a Pass call for working memory (pass_contract.h).
  for (const FatalAllocation& request : FatalAllocationsOf(40)) {
    cases.push_back({"PassRequest" + std::to_string(request.index),
                     [request] {
                       static const std::vector<uint8_t> data = TestBytes(40, 11);
                       PortableHeapFailAllocation(request.index);
                       CallPass(data.data(), 40);
                     },
                     Failing(request.size)});
  }
  return cases;
}

void PrintTo(const FatalCase& c, std::ostream* out) { *out << c.name; }

class FatalPathDeathTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalPathDeathTest, EndsTheProcessNamingTheSize) {
  const FatalCase& c = GetParam();
  EXPECT_EXIT(
      {
        c.run();
        std::exit(0);  // coming back at all is the fault
      },
      ::testing::ExitedWithCode(255), c.message);
}

INSTANTIATE_TEST_SUITE_P(WorkingMemory, FatalPathDeathTest, ::testing::ValuesIn(FatalCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
