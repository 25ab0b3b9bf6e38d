/*
 * Makes, reads and frees counted byte blocks: UninitializedBuffer allocates the header plus the
 * bytes through AllocOrDie, and the copying and zeroing makers fill what it returns. Readers test
 * the block pointer, so the empty buffer reads length 0 and null bytes.
 */
#include "byte_buffer.h"

#include <cstring>

#include "memory.h"

ByteBuffer UninitializedBuffer(int32_t length) {
  // A length of 0 or below allocates nothing, so callers skip their copy or fill.
  if (length <= 0) return {};
  auto* block = static_cast<BufferHeader*>(AllocOrDie(BufferBlockSize(length)));
  block->dimensions = 1;
  block->length = length;
  return {block};
}

ByteBuffer BufferFromAddress(const void* address, int32_t length) {
  ByteBuffer buffer = UninitializedBuffer(length);
  if (buffer.block != nullptr) std::memcpy(BufferBytes(buffer), address, static_cast<uint32_t>(length));
  return buffer;
}

ByteBuffer BlankBuffer(int32_t length) {
  ByteBuffer buffer = UninitializedBuffer(length);
  if (buffer.block != nullptr) std::memset(BufferBytes(buffer), 0, static_cast<uint32_t>(length));
  return buffer;
}

int32_t BufferLength(ByteBuffer buffer) { return buffer.block != nullptr ? buffer.block->length : 0; }

uint8_t* BufferBytes(ByteBuffer buffer) {
  // The bytes start just past the 8-byte header.
  return buffer.block != nullptr ? reinterpret_cast<uint8_t*>(buffer.block + 1) : nullptr;
}

void CopyOut(ByteBuffer buffer, void* address) {
  if (buffer.block != nullptr) std::memcpy(address, BufferBytes(buffer), static_cast<uint32_t>(buffer.block->length));
}

void ReleaseBuffer(ByteBuffer& variable) {
  FreeBlock(variable.block);
  // Left empty, the variable then reads as length 0.
  variable.block = nullptr;
}

void AssignBuffer(ByteBuffer& variable, ByteBuffer value) {
  ReleaseBuffer(variable);
  variable = value;
}
