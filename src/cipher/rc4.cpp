#include "rc4.h"

Rc4Stream Rc4ScheduleKey(uint8_t* s, uint8_t* t, const uint8_t* key, int32_t keyLength) {
  for (int k = 0; k < 256; ++k) s[k] = static_cast<uint8_t>(k);

  for (int k = 0, p = 0; k < 256; ++k, ++p) {
    if (p == keyLength) p = 0;
    t[k] = key[p];
  }

  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    const uint8_t si = s[i];
    j = static_cast<uint8_t>(j + si + t[i]);
    s[i] = s[j];
    s[j] = si;
  }
  return {s, 0, 0};
}

void Rc4Combine(Rc4Stream& stream, const uint8_t* in, uint8_t* out, size_t n) {
  uint8_t* const s = stream.s;
  uint8_t i = stream.i;
  uint8_t j = stream.j;
  for (size_t k = 0; k < n; ++k) {
    i = static_cast<uint8_t>(i + 1);
    const uint8_t si = s[i];
    j = static_cast<uint8_t>(j + si);
    const uint8_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    out[k] = in[k] ^ s[static_cast<uint8_t>(si + sj)];
  }
  stream.i = i;
  stream.j = j;
}

void Rc4Crypt(ByteBuffer input, ByteBuffer& output, ByteBuffer key) {
  const int32_t length = BufferLength(input);
  const int32_t keyLength = BufferLength(key);
  if (length <= 0 || keyLength <= 0) {
    ReleaseBuffer(output);
    return;
  }

  // Every entry of both tables is written before it is read, so they need no clearing.
  ByteBuffer s = UninitializedBuffer(256);
  ByteBuffer t = UninitializedBuffer(256);
  Rc4Stream stream = Rc4ScheduleKey(BufferBytes(s), BufferBytes(t), BufferBytes(key), keyLength);

  // The old output is released only after the input has been read: they may be the same buffer.
  ByteBuffer result = UninitializedBuffer(length);
  Rc4Combine(stream, BufferBytes(input), BufferBytes(result), static_cast<uint32_t>(length));
  AssignBuffer(output, result);

  ReleaseBuffer(s);
  ReleaseBuffer(t);
}
