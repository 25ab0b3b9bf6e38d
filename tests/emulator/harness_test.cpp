// The harness's own checks must be able to fail, or the DLL tests built on them prove nothing.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include "heap_ledger.h"
#include "sse_alignment.h"

namespace {

HeapLedger Ledger() {
  return HeapLedger(0x40000000, 0x10000, [](uint32_t, uint32_t, uint8_t) {});
}

TEST(HeapLedger, RecordsMisuseAsErrors) {
  HeapLedger heap = Ledger();
  const uint32_t block = heap.Allocate(HeapLedger::kHandle, 0, 10);
  ASSERT_NE(block, 0u);
  EXPECT_TRUE(heap.Errors().empty());
  EXPECT_TRUE(heap.Release(HeapLedger::kHandle, 0, block));
  EXPECT_FALSE(heap.Release(HeapLedger::kHandle, 0, block));          // double free
  EXPECT_FALSE(heap.Release(HeapLedger::kHandle, 0, 0x12345678));     // foreign free
  heap.Allocate(0x99, 0, 4);                                          // wrong heap
  heap.Allocate(HeapLedger::kHandle, 8, 4);                           // HEAP_ZERO_MEMORY
  EXPECT_EQ(heap.Errors().size(), 4u);
}

TEST(HeapLedger, FailsTheChosenRequestAndWhatDoesNotFit) {
  HeapLedger heap = Ledger();
  heap.FailRequest(1);
  EXPECT_NE(heap.Allocate(HeapLedger::kHandle, 0, 4), 0u);
  EXPECT_EQ(heap.Allocate(HeapLedger::kHandle, 0, 4), 0u);
  EXPECT_NE(heap.Allocate(HeapLedger::kHandle, 0, 4), 0u);
  EXPECT_EQ(heap.Allocate(HeapLedger::kHandle, 0, 0x80000007u), 0u);
  EXPECT_EQ(heap.Requests().back(), 0x80000007u);
  EXPECT_EQ(heap.Live().size(), 2u);
}

struct Encoding {
  std::vector<uint8_t> bytes;
  bool needsAlignment;
};

TEST(SseAlignment, KnowsWhichEncodingsNeedAlignedMemory) {
  const Encoding table[] = {
      {{0x0f, 0x29, 0x04, 0x24}, true},              // movaps [esp], xmm0
      {{0x0f, 0x28, 0x45, 0x08}, true},              // movaps xmm0, [ebp+8]
      {{0x66, 0x0f, 0x7f, 0x01}, true},              // movdqa [ecx], xmm0
      {{0x66, 0x0f, 0xef, 0x06}, true},              // pxor xmm0, [esi]
      {{0x0f, 0x11, 0x04, 0x24}, false},             // movups: unaligned by design
      {{0xf3, 0x0f, 0x6f, 0x06}, false},             // movdqu
      {{0x0f, 0xef, 0x06}, false},                   // pxor mm0, [esi]: MMX, 8 bytes
      {{0x0f, 0x28, 0xc1}, false},                   // movaps xmm0, xmm1: no memory
      {{0xf3, 0x0f, 0x58, 0x06}, false},             // addss: scalar
      {{0x8b, 0x04, 0x24}, false},                   // mov eax, [esp]
  };
  for (const Encoding& e : table) {
    EXPECT_EQ(NeedsAlignedOperand(e.bytes.data(), e.bytes.size()), e.needsAlignment)
        << "opcode byte " << int(e.bytes[1]);
  }
}

// Runs `movaps [esp], xmm0` with ESP at `esp` and reports what the watch saw.
std::vector<std::string> RunMovapsAt(uint32_t esp) {
  uc_engine* uc = nullptr;
  uc_open(UC_ARCH_X86, UC_MODE_32, &uc);
  const uint8_t code[] = {0x0f, 0x29, 0x04, 0x24};
  uc_mem_map(uc, 0x1000, 0x1000, UC_PROT_ALL);
  uc_mem_map(uc, 0x10000, 0x1000, UC_PROT_ALL);
  uc_mem_write(uc, 0x1000, code, sizeof code);
  uc_reg_write(uc, UC_X86_REG_ESP, &esp);
  SseAlignmentWatch watch;
  watch.Attach(uc, 0x1000, 0x2000);
  const uc_err err = uc_emu_start(uc, 0x1000, 0x1000 + sizeof code, 0, 0);
  uc_close(uc);
  EXPECT_EQ(err, UC_ERR_OK) << uc_strerror(err);
  return watch.Violations();
}

TEST(SseAlignment, FlagsAMisalignedMovapsThatTheEmulatorLetsThrough) {
  EXPECT_TRUE(RunMovapsAt(0x10800).empty());
  EXPECT_EQ(RunMovapsAt(0x10804).size(), 1u);
  EXPECT_EQ(RunMovapsAt(0x10808).size(), 1u);
}

}  // namespace
