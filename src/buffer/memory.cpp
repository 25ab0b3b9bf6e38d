/*
 * Builds the allocation-failure message and routes allocation, release and fatal errors to the
 * platform layer. AllocOrDie formats the message into a stack buffer only when PlatformAllocate
 * returns null, then hands it to ReportFatal, which adds the fixed caption.
 */
#include "memory.h"

#include "platform.h"

namespace {

// "Error" / "A run-time error occurred: allocating N bytes of memory failed."
constexpr char16_t kFatalCaption[] = u"错误";
constexpr char16_t kFailureBefore[] = u"发生运行时错误：分配 ";
constexpr char16_t kFailureAfter[] = u" 字节内存失败。";

char16_t* Append(char16_t* out, const char16_t* text) {
  while (*text) *out++ = *text++;
  return out;
}

char16_t* AppendDecimal(char16_t* out, uint32_t value) {
  // Ten digits are enough, since 4294967295 is the largest uint32_t.
  char16_t digits[10];
  int count = 0;
  // The do-while writes "0" for zero; digits come least significant first and are emitted
  // reversed: 305 gives 5, 0, 3, then "305".
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

}  // namespace

void FormatAllocationFailure(uint32_t size, char16_t (&message)[kAllocationMessageCapacity]) {
  static_assert(sizeof kFailureBefore / 2 + 10 + sizeof kFailureAfter / 2 <= kAllocationMessageCapacity,
                "message buffer too small");
  char16_t* out = Append(message, kFailureBefore);
  out = AppendDecimal(out, size);
  out = Append(out, kFailureAfter);
  *out = 0;
}

void* AllocOrDie(uint32_t size) {
  void* block = PlatformAllocate(size);
  if (block == nullptr) {
    char16_t message[kAllocationMessageCapacity];
    FormatAllocationFailure(size, message);
    ReportFatal(message);
  }
  return block;
}

void* AllocOrNull(uint32_t size) { return PlatformAllocate(size); }

void FreeBlock(void* block) {
  // Keeps null from reaching PlatformRelease, whose portable version counts every call as a
  // released block.
  if (block != nullptr) PlatformRelease(block);
}

void ReportFatal(const char16_t* message) { PlatformFatal(kFatalCaption, message); }
