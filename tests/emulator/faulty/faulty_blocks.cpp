// Stand-ins for Pass that touch a byte beside a heap block without leaving a mark a fixed canary
// could see: the harness must still report each, through the guard-page layouts of its heap or
// through canary bytes that differ from block to block.
#include <windows.h>

#include <stdint.h>

namespace {

uint8_t* NewBlock(int32_t length) {
  return static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(length)));
}

// A copy of the input in a block of its own, and the block handed back, already in place.
uint8_t* CopyInto(const uint8_t* data, int32_t length, void** block, int32_t* blockLength) {
  *blockLength = length;
  volatile uint8_t* out = NewBlock(length);
  for (int32_t i = 0; i < length; ++i) out[i] = data[i];
  *block = const_cast<uint8_t*>(out);
  return const_cast<uint8_t*>(out);
}

}  // namespace

extern "C" {

// Reads and writes back the byte after its block, its value unchanged, as a 16-bit XOR on the last
// byte does.
__declspec(dllexport) void __stdcall PassRewritingTheByteAfterItsBlock(const uint8_t* data, int32_t length,
                                                                       void** block, int32_t* blockLength) {
  uint8_t* out = CopyInto(data, length, block, blockLength);
  volatile uint8_t* after = out + length;
  *after = *after;
}

// Reads and writes back the byte before its block.
__declspec(dllexport) void __stdcall PassRewritingTheByteBeforeItsBlock(const uint8_t* data, int32_t length,
                                                                        void** block, int32_t* blockLength) {
  uint8_t* out = CopyInto(data, length, block, blockLength);
  volatile uint8_t* before = out - 1;
  *before = *before;
}

// Copies its working copy of the input into the block it hands back one byte too far: the byte
// after the working copy lands on the byte after the block.
__declspec(dllexport) void __stdcall PassCopyingOneByteTooMany(const uint8_t* data, int32_t length, void** block,
                                                               int32_t* blockLength) {
  volatile uint8_t* work = NewBlock(length);
  for (int32_t i = 0; i < length; ++i) work[i] = data[i];
  *blockLength = length;
  volatile uint8_t* out = NewBlock(length);
  for (int32_t i = 0; i <= length; ++i) out[i] = work[i];
  *block = const_cast<uint8_t*>(out);
  HeapFree(GetProcessHeap(), 0, const_cast<uint8_t*>(work));
}

}  // extern "C"
