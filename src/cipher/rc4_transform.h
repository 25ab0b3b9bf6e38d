// The transform around RC4's loops, shared by Rc4Crypt's two ways (rc4.cpp, rc4_any_key.cpp).
#pragma once

#include <cstdint>

#include "rc4.h"

// The whole transform once `schedule(s, t)` has filled S (T is its room for the key) and returned
// the stream. Every entry of both tables is written before it is read, so they need no clearing. T
// is requested even where the schedule does not use it, so that every call asks the heap for the
// same blocks in the same order.
template <typename Schedule>
void CryptWith(ByteBuffer input, ByteBuffer& output, Schedule schedule) {
  const int32_t length = BufferLength(input);
  if (length <= 0) {
    ReleaseBuffer(output);
    return;
  }
  ByteBuffer s = UninitializedBuffer(256);
  ByteBuffer t = UninitializedBuffer(256);
  Rc4Stream stream = schedule(BufferBytes(s), BufferBytes(t));

  // The old output is released only after the input has been read: they may be the same buffer.
  ByteBuffer result = UninitializedBuffer(length);
  Rc4Combine(stream, BufferBytes(input), BufferBytes(result), static_cast<uint32_t>(length));
  AssignBuffer(output, result);

  ReleaseBuffer(s);
  ReleaseBuffer(t);
}
