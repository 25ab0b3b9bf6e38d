/*
 * Tests the byte-buffer helpers over the portable heap: each test builds buffers with BlankBuffer,
 * BufferFromAddress or UninitializedBuffer, reads them through BufferLength and BufferBytes, and
 * releases them, while the HeapCheckedTest fixture checks that no block stays live. The heap's
 * counters show whether a call allocated, how large its request was, and whether assigning freed
 * the old block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "buffer/byte_buffer.h"
#include "buffer/platform_portable.h"
#include "heap_checked_test.h"
#include "buffer/memory.h"

namespace {

// Wraps FormatAllocationFailure so tests can compare whole strings; building the result stops at
// the first null in the fixed array.
std::u16string AllocationMessage(uint32_t size) {
  char16_t message[kAllocationMessageCapacity];
  FormatAllocationFailure(size, message);
  return message;
}

using BufferTest = HeapCheckedTest;

TEST_F(BufferTest, NonPositiveLengthsGiveTheEmptyBufferWithoutAllocating) {
  const int64_t requests = PortableHeapRequests();
  // INT32_MIN checks that a negative length is not turned into a huge size.
  for (int32_t length : {0, -1, INT32_MIN}) {
    ByteBuffer blank = BlankBuffer(length);
    EXPECT_EQ(blank.block, nullptr);
    EXPECT_EQ(BufferLength(blank), 0);
    EXPECT_EQ(BufferBytes(blank), nullptr);
    ReleaseBuffer(blank);  // harmless: there is nothing to give back
    EXPECT_EQ(blank.block, nullptr);
  }
  FreeBlock(nullptr);
  // Length 0 must not touch the address, so a null one is fine.
  ByteBuffer copied = BufferFromAddress(nullptr, 0);
  EXPECT_EQ(copied.block, nullptr);
  EXPECT_EQ(PortableHeapRequests(), requests);
}

TEST_F(BufferTest, BufferHoldsHeaderAndBytesInOneBlock) {
  // 2147483655 is INT32_MAX plus 8, so the header takes 8 bytes and the sum must be computed wider
  // than 32 bits.
  EXPECT_EQ(BufferBlockSize(INT32_MAX), 2147483655u) << "the largest buffer's size must not wrap";
  const uint8_t byte = 0x5a;
  ByteBuffer one = BufferFromAddress(&byte, 1);
  // One data byte plus the 8-byte header gives a 9-byte request.
  EXPECT_EQ(PortableHeapLastRequest(), 9u);
  EXPECT_EQ(BufferLength(one), 1);
  EXPECT_EQ(one.block->dimensions, 1);
  EXPECT_EQ(BufferBytes(one)[0], 0x5a);
  ReleaseBuffer(one);
  EXPECT_EQ(one.block, nullptr);
}

TEST_F(BufferTest, BlankBufferIsZeroedEvenWhenTheHeapIsNot) {
  // Dirty a block of the same size first, so malloc is likely to hand it back.
  ByteBuffer dirty = UninitializedBuffer(300);
  std::memset(BufferBytes(dirty), 0xee, 300);
  ReleaseBuffer(dirty);
  ByteBuffer blank = BlankBuffer(300);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(BufferBytes(blank)[k], 0) << "byte " << k;
  ReleaseBuffer(blank);
}

TEST_F(BufferTest, CopyOutWritesExactlyTheBuffersBytes) {
  const char text[] = "counted bytes";
  ByteBuffer buffer = BufferFromAddress(text, 7);
  char out[16];
  std::memset(out, '#', sizeof out);
  CopyOut(buffer, out);
  // Eight characters are read: the 7 copied plus one '#', showing nothing past the length was
  // written.
  EXPECT_EQ(std::string(out, 8), "counted#");
  ReleaseBuffer(buffer);

  ByteBuffer empty;
  CopyOut(empty, nullptr);  // copies nothing, so the null address is never written
}

TEST_F(BufferTest, AssigningReleasesWhatTheVariableHeld) {
  ByteBuffer variable = BlankBuffer(10);
  const int64_t live = PortableHeapLiveBlocks();
  AssignBuffer(variable, BlankBuffer(20));
  // An unchanged live count shows the 10-byte block was freed as the 20-byte one was made.
  EXPECT_EQ(PortableHeapLiveBlocks(), live);
  EXPECT_EQ(BufferLength(variable), 20);
  ReleaseBuffer(variable);
}

TEST_F(BufferTest, AllocOrNullReportsFailureAsNull) {
  PortableHeapFailAllocation(0);
  EXPECT_EQ(AllocOrNull(16), nullptr);
  void* block = AllocOrNull(16);  // only the one allocation was made to fail
  EXPECT_NE(block, nullptr);
  FreeBlock(block);
}

// A plain test, not the fixture, since formatting the message uses no heap.
TEST(AllocationMessage, NamesTheSizeInDecimal) {
  EXPECT_EQ(AllocationMessage(0), u"发生运行时错误：分配 0 字节内存失败。");
  EXPECT_EQ(AllocationMessage(9), u"发生运行时错误：分配 9 字节内存失败。");
  EXPECT_EQ(AllocationMessage(4294967295u), u"发生运行时错误：分配 4294967295 字节内存失败。");
}

}  // namespace
