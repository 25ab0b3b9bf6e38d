// What both RC4 implementations share: the whole transform around the loops.
#include "rc4.h"

#include <cstring>

#include "cipher/pass_key.h"
#include "rc4_implementation.h"

Rc4Stream Rc4ScheduleKey(uint8_t* s, uint8_t* t, const uint8_t* key, int32_t keyLength) {
  Rc4ExpandKey(t, key, keyLength);
  Rc4PermuteByKey(s, t);
  return {s, 0, 0};
}

void Rc4Crypt(ByteBuffer input, ByteBuffer& output, ByteBuffer key) {
  const int32_t length = BufferLength(input);
  const int32_t keyLength = BufferLength(key);
  if (length <= 0 || keyLength <= 0) {
    ReleaseBuffer(output);
    return;
  }

  // Every entry of both tables is written before it is read, so they need no clearing. The built-in
  // key was scheduled when the library was built, so its permutation is only copied; T is requested
  // all the same, so that every call asks the heap for the same blocks in the same order.
  ByteBuffer s = UninitializedBuffer(256);
  ByteBuffer t = UninitializedBuffer(256);
  Rc4Stream stream{BufferBytes(s), 0, 0};
  if (key.block == PassKey.block)
    std::memcpy(stream.s, PassKeySchedule.bytes, 256);
  else
    stream = Rc4ScheduleKey(BufferBytes(s), BufferBytes(t), BufferBytes(key), keyLength);

  // The old output is released only after the input has been read: they may be the same buffer.
  ByteBuffer result = UninitializedBuffer(length);
  Rc4Combine(stream, BufferBytes(input), BufferBytes(result), static_cast<uint32_t>(length));
  AssignBuffer(output, result);

  ReleaseBuffer(s);
  ReleaseBuffer(t);
}
