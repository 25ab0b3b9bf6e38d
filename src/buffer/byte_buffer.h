// ByteBuffer: a counted run of bytes in one heap block, laid out as a 32-bit 1 (one dimension), the
// 32-bit signed length, then the bytes. The empty buffer has no block at all and reads length 0.
//
// A buffer is a plain value; whoever makes one releases it with ReleaseBuffer, and AssignBuffer
// releases what a variable held before storing the new buffer.
#pragma once

#include <cstdint>

struct BufferHeader {
  int32_t dimensions;  // always 1
  int32_t length;
};

struct ByteBuffer {
  BufferHeader* block = nullptr;
};

// Heap bytes a non-empty buffer of `length` takes: the header plus the bytes. Never wraps for any
// positive 32-bit length.
constexpr uint32_t BufferBlockSize(int32_t length) {
  return static_cast<uint32_t>(length) + sizeof(BufferHeader);
}

// `length` bytes copied from `address`; length 0 gives the empty buffer without reading the address.
ByteBuffer BufferFromAddress(const void* address, int32_t length);

// `length` zero bytes; a length of 0 or below gives the empty buffer.
ByteBuffer BlankBuffer(int32_t length);

// Like BlankBuffer, but the bytes are left as the heap gives them, for callers that overwrite them all.
ByteBuffer UninitializedBuffer(int32_t length);

int32_t BufferLength(ByteBuffer buffer);

// The first byte; null for the empty buffer.
uint8_t* BufferBytes(ByteBuffer buffer);

// Copies all of the buffer's bytes to `address`; the empty buffer copies nothing.
void CopyOut(ByteBuffer buffer, void* address);

// Releases the variable's block and leaves it empty.
void ReleaseBuffer(ByteBuffer& variable);

// Releases what `variable` held, then stores `value` in it.
void AssignBuffer(ByteBuffer& variable, ByteBuffer value);
