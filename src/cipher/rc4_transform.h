// The transform around RC4's loops, shared by Rc4Crypt's two ways (rc4.cpp, rc4_any_key.cpp).
#pragma once

#include <cstdint>

#include "rc4.h"

// The whole transform, with `combine(s, t, in, out, n)` writing out[k] = in[k] XOR the keystream
// for k < n, S and T its room for the state and the key. Every entry of both tables is written
// before it is read, so they need no clearing. Both are requested even where `combine` uses
// neither, so that every call asks the heap for the same blocks in the same order.
template <typename Combine>
void CryptWith(ByteBuffer input, ByteBuffer& output, Combine combine) {
  const int32_t length = BufferLength(input);
  if (length <= 0) {
    ReleaseBuffer(output);
    return;
  }
  ByteBuffer s = UninitializedBuffer(256);
  ByteBuffer t = UninitializedBuffer(256);

  // The old output is released only after the input has been read: they may be the same buffer.
  ByteBuffer result = UninitializedBuffer(length);
  combine(BufferBytes(s), BufferBytes(t), BufferBytes(input), BufferBytes(result), static_cast<uint32_t>(length));
  AssignBuffer(output, result);

  ReleaseBuffer(s);
  ReleaseBuffer(t);
}
