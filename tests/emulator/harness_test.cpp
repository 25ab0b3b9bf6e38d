// The harness's own checks must be able to fail, or the DLL tests built on them prove nothing.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <algorithm>
#include <memory>

#include "emulated_builds.h"
#include "heap_ledger.h"
#include "pass_caller.h"
#include "sse_alignment.h"
#include "test_bytes.h"

namespace {

constexpr uint64_t kLedgerBase = 0x40000000;

// A ledger over 64 KiB of plain memory, which the test can scribble on.
struct LedgerOverMemory {
  std::shared_ptr<std::vector<uint8_t>> memory = std::make_shared<std::vector<uint8_t>>(0x10000);
  HeapLedger heap{kLedgerBase, 0x10000,
                  GuestMemoryAccess{
                      [m = memory](uint64_t at, const std::vector<uint8_t>& bytes) {
                        std::copy(bytes.begin(), bytes.end(), m->begin() + (at - kLedgerBase));
                      },
                      [m = memory](uint64_t at, uint64_t size) {
                        return std::vector<uint8_t>(m->begin() + (at - kLedgerBase),
                                                    m->begin() + (at - kLedgerBase + size));
                      }}};
  uint8_t& At(uint64_t address) { return (*memory)[address - kLedgerBase]; }
};

HeapLedger Ledger() { return std::move(LedgerOverMemory().heap); }

TEST(HeapLedger, RecordsMisuseAsErrors) {
  HeapLedger heap = Ledger();
  const uint64_t block = heap.Allocate(HeapLedger::kHandle, 0, 10);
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

TEST(HeapLedger, ReportsAWritePastABlockOnceWhileLiveAndAtRelease) {
  LedgerOverMemory ledger;
  HeapLedger& heap = ledger.heap;
  const uint64_t held = heap.Allocate(HeapLedger::kHandle, 0, 13);
  const uint64_t released = heap.Allocate(HeapLedger::kHandle, 0, 16);
  const uint64_t clean = heap.Allocate(HeapLedger::kHandle, 0, 7);
  ledger.At(clean + 6) = 0;  // its own last byte: fine
  EXPECT_TRUE(heap.Errors().empty());

  ledger.At(held + 13) ^= 1;           // one byte past the end
  ledger.At(released + 16 + 15) ^= 1;  // the far end of the gap
  EXPECT_EQ(heap.CheckCanaries().size(), 2u);
  EXPECT_TRUE(heap.CheckCanaries().empty()) << "each overrun is reported once";
  EXPECT_TRUE(heap.Release(HeapLedger::kHandle, 0, released));
  EXPECT_TRUE(heap.Release(HeapLedger::kHandle, 0, clean));
  ASSERT_EQ(heap.Errors().size(), 2u);
  EXPECT_NE(heap.Errors()[0].find("written past its end"), std::string::npos) << heap.Errors()[0];

  // Seen for the first time at release.
  const uint64_t again = heap.Allocate(HeapLedger::kHandle, 0, 1);
  ledger.At(again + 1) ^= 0x80;
  EXPECT_TRUE(heap.Release(HeapLedger::kHandle, 0, again));
  EXPECT_EQ(heap.Errors().size(), 3u);
  EXPECT_NE(heap.Errors().back().find("at HeapFree"), std::string::npos) << heap.Errors().back();
}

// A byte copied from the canary after one block onto the canary after another, as a copy of one
// byte too many from block to block does, changes the second: no two live blocks' canaries agree.
TEST(HeapLedger, ReportsACanaryByteCopiedFromAnotherBlock) {
  constexpr int kBlocks = 16;
  for (int from = 0; from < kBlocks; ++from) {
    for (int onto = 0; onto < kBlocks; ++onto) {
      if (from == onto) continue;
      LedgerOverMemory ledger;
      std::vector<uint64_t> blocks;
      for (int k = 0; k < kBlocks; ++k) blocks.push_back(ledger.heap.Allocate(HeapLedger::kHandle, 0, 100));
      ledger.At(blocks[onto] + 100) = ledger.At(blocks[from] + 100);
      EXPECT_EQ(ledger.heap.CheckCanaries().size(), 1u) << "block " << from << "'s canary copied onto block " << onto;
    }
  }
}

// Each stand-in for Pass makes one mistake; the harness must report it through the same paths the
// real DLL's tests look at: the call's problems and the heap's errors, with the heap laid out as
// each case says, for every architecture or the one the case names.
TEST(HarnessReports, EachMistakeOfAFaultyPass) {
  struct Case {
    const char* name;
    HeapLayout layout;
    const char* report;
    const char* onlyOn = nullptr;  // an architecture, for a rule of its own convention
  };
  const Case cases[] = {
      {"PassOverrunning", HeapLayout::kGapped, "written past its end"},
      {"PassOverReading", HeapLayout::kGapped, "CPU fault: Invalid memory read"},
      {"PassOverwritingLength", HeapLayout::kGapped, "CPU fault: Invalid memory write"},
      {"PassWritingTheAddressFirst", HeapLayout::kGapped, "address variable was written before the length"},
      {"PassSwappingRegisters", HeapLayout::kGapped, "inside the DLL did not keep"},
      {"PassCopyingOneByteTooMany", HeapLayout::kGapped, "written past its end"},
      {"PassCopyingOneByteTooMany", HeapLayout::kGuardAfter, "CPU fault: Invalid memory read"},
      {"PassRewritingTheByteAfterItsBlock", HeapLayout::kGuardAfter, "CPU fault: Invalid memory read"},
      {"PassRewritingTheByteBeforeItsBlock", HeapLayout::kGuardBefore, "CPU fault: Invalid memory read"},
      {"PassReadingBelowItsStack", HeapLayout::kGapped, "read below the stack pointer"},
      {"PassKeepingItsEndInStaticData", HeapLayout::kGapped, "write into the DLL's image"},
      {"PassLosingXmm6InAnInnerCall", HeapLayout::kGapped, "inside the DLL did not keep XMM6.low XMM6.high", "x64"},
      {"PassLosingD8InAnInnerCall", HeapLayout::kGapped, "inside the DLL did not keep d8", "arm64"},
      {"PassBorrowingX18", HeapLayout::kGapped, "x18 (the TEB) was written", "arm64"},
      {"PassMisaligningSp", HeapLayout::kGapped, "not 16-byte aligned", "arm64"},
  };
  for (const EmulatedBuild& build : kEmulatedBuilds) {
    for (const Case& c : cases) {
      if (c.onlyOn != nullptr && std::string(c.onlyOn) != build.architecture) continue;
      for (uint32_t length : {1u, 37u, 4096u}) {
        EmulatedDll dll(build.faultyDll, c.layout);
        ASSERT_NE(dll.ExportByName(c.name), 0u) << build.architecture << " " << c.name;
        const PassResult r = CallPassLike(dll, c.name, std::vector<uint8_t>(length, 0x42));
        std::vector<std::string> reports = r.call.problems;
        for (const std::string& error : dll.Heap().Errors()) reports.push_back(error);
        const bool reported = std::any_of(reports.begin(), reports.end(), [&](const std::string& report) {
          return report.find(c.report) != std::string::npos;
        });
        EXPECT_TRUE(reported) << build.architecture << " " << c.name << " over " << length << " bytes, heap layout "
                              << static_cast<int>(c.layout) << ", was not reported as \"" << c.report << '"';
      }
    }
  }
}

// Memory below the stack pointer is overwritten at every instruction boundary, as an interruption
// may overwrite it on Windows: a table read there after its frame is released gives other bytes.
TEST(HarnessReports, ScribbleOverwritesAReleasedFrame) {
  for (const EmulatedBuild& build : kEmulatedBuilds) {
    EmulatedDll dll(build.faultyDll);
    const auto data = TestBytes(300, 9);
    const PassResult r = CallPassLike(dll, "PassReadingBelowItsStack", data);
    ASSERT_TRUE(r.call.returned) << build.architecture;
    EXPECT_EQ(r.bytes.size(), data.size()) << build.architecture;
    EXPECT_NE(r.bytes, data) << build.architecture << ": the table below the stack pointer survived";
  }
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
  const uint8_t movdqaXmm8[] = {0x66, 0x44, 0x0f, 0x6f, 0x00};  // movdqa xmm8, [rax]: REX before the opcode
  EXPECT_TRUE(NeedsAlignedOperand(movdqaXmm8, sizeof movdqaXmm8, true));
  EXPECT_FALSE(NeedsAlignedOperand(movdqaXmm8, sizeof movdqaXmm8, false)) << "in 32-bit code 0x44 is inc esp";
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
