/* What every linked host checks, in plain C with no C runtime: the MSVC-ABI host has none: RFC
 * 6229's keystream and the contract's cases (pass_contract.h).
 * The host calls Pass through its import library (no LoadLibrary), and must be run beside the
 * test-key Plugin.dll, whose key is RFC 6229's. Each host defines CheckPrint (check_count.h). */
#ifndef HOST_CHECKS_H
#define HOST_CHECKS_H

#include <stddef.h>

#include "check_count.h"
#include "pass_contract.h"
#include "plugin.h"
#include "rfc6229_vectors.h"

/* The three heap functions, declared here rather than through <windows.h>, which the MSVC-ABI
 * host cannot use without the Windows SDK. */
__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);
#define HOST_HEAP_ZERO_MEMORY 0x00000008

static int HostBytesEqual(const uint8_t* a, const uint8_t* b, int count) {
  for (int k = 0; k < count; ++k)
    if (a[k] != b[k]) return 0;
  return 1;
}

/* Each contract length (pass_contract.h) in a new block each call, the same bytes, and passed
 * again the input back; lengths of 0 and below give 0 and a null block. */
static void HostContractChecks(void* heap) {
  for (unsigned c = 0; c < sizeof kPassLengths / sizeof kPassLengths[0]; ++c) {
    const int32_t n = kPassLengths[c];
    uint8_t* data = (uint8_t*)HeapAlloc(heap, 0, (size_t)n);
    Check(data != 0, "allocating a contract length's input");
    if (data == 0) return;
    for (int32_t k = 0; k < n; ++k) data[k] = (uint8_t)(k * 7 + n);
    void* first = 0;
    void* second = 0;
    void* back = 0;
    int32_t firstLength = -1, secondLength = -1, backLength = -1;
    Pass(data, n, &first, &firstLength);
    Pass(data, n, &second, &secondLength);
    Check(first != 0 && second != 0 && first != second && firstLength == n && secondLength == n &&
              HostBytesEqual((const uint8_t*)first, (const uint8_t*)second, n),
          "a contract length gives its bytes in a new block each call");
    if (first != 0) Pass(first, n, &back, &backLength);
    Check(back != 0 && backLength == n && HostBytesEqual((const uint8_t*)back, data, n),
          "a contract length passed again gives the input back");
    void* blocks[] = {first, second, back, data};
    for (unsigned b = 0; b < sizeof blocks / sizeof blocks[0]; ++b)
      if (blocks[b] != 0) HeapFree(heap, 0, blocks[b]);
  }
  for (unsigned c = 0; c < sizeof kPassNonPositiveLengths / sizeof kPassNonPositiveLengths[0]; ++c) {
    void* none = heap;
    int32_t noneLength = -1;
    Pass(0, kPassNonPositiveLengths[c], &none, &noneLength);
    Check(none == 0 && noneLength == 0, "a length of 0 or below gives 0 and a null block");
  }
}

/* Runs the checks and prints "N passed, M failed"; returns the number failed. */
static int RunHostChecks(void) {
  void* heap = GetProcessHeap();
  uint8_t* zeros = (uint8_t*)HeapAlloc(heap, HOST_HEAP_ZERO_MEMORY, RFC6229_SPAN);
  Check(zeros != 0, "allocating the input");
  if (zeros == 0) return 1;

  /* RC4 over zero bytes is the keystream itself. */
  void* block = 0;
  int32_t length = -1;
  Pass(zeros, RFC6229_SPAN, &block, &length);
  Check(length == RFC6229_SPAN, "the length comes back");
  Check(block != 0, "the block comes back");
  if (block != 0) {
    const uint8_t* keystream = (const uint8_t*)block;
    for (unsigned row = 0; row < sizeof kRfc6229Rows / sizeof kRfc6229Rows[0]; ++row)
      Check(HostBytesEqual(keystream + kRfc6229Rows[row].offset, kRfc6229Rows[row].keystream, 16),
                "RFC 6229 keystream row");

    /* Passing the result again restores the input. */
    void* again = 0;
    int32_t againLength = -1;
    Pass(block, length, &again, &againLength);
    Check(again != 0 && againLength == RFC6229_SPAN && HostBytesEqual((const uint8_t*)again, zeros, RFC6229_SPAN),
              "a second pass restores the input");
    Check(again == 0 || HeapFree(heap, 0, again) != 0, "HeapFree takes the second block");
    Check(HeapFree(heap, 0, block) != 0, "HeapFree takes the block");
  }

  HostContractChecks(heap);
  HeapFree(heap, 0, zeros);
  return CheckSummary();
}

#endif
