#include "rc4.h"

#include <cstring>

#include "rc4_steps.h"

#if defined(PLUGIN_RC4_I386_ASM)
#include <cstddef>

// rc4_i386.S
extern "C" void Rc4ScheduleAsm(uint8_t* s, const uint8_t* t);
extern "C" void Rc4XorInPlace(Rc4Stream* stream, uint8_t* data, uint32_t n);
static_assert(offsetof(Rc4Stream, i) == 4 && offsetof(Rc4Stream, j) == 5, "rc4_i386.S reads these offsets");
#endif

namespace {

#if !defined(PLUGIN_RC4_I386_ASM)
// S[k] = k, four entries at a time.
void FillIdentity(uint8_t* s) {
  uint32_t quad = 0x03020100u;
  for (int k = 0; k < 256; k += 4, quad += 0x04040404u) std::memcpy(s + k, &quad, 4);
}
#endif

// T holds the key repeated over 256 positions: one copy of the key, then the filled part copied
// onto the rest, doubling each time.
void ExpandKey(uint8_t* t, const uint8_t* key, int32_t keyLength) {
  uint32_t filled = keyLength < 256 ? static_cast<uint32_t>(keyLength) : 256;
  std::memcpy(t, key, filled);
  while (filled < 256) {
    const uint32_t more = filled < 256 - filled ? filled : 256 - filled;
    std::memcpy(t + filled, t, more);
    filled += more;
  }
}

}  // namespace

Rc4Stream Rc4ScheduleKey(uint8_t* s, uint8_t* t, const uint8_t* key, int32_t keyLength) {
  ExpandKey(t, key, keyLength);
#if defined(PLUGIN_RC4_I386_ASM)
  Rc4ScheduleAsm(s, t);  // fills S with the identity itself
#else
  FillIdentity(s);
  ScheduleSteps(s, t);
#endif
  return {s, 0, 0};
}

void Rc4Combine(Rc4Stream& stream, const uint8_t* in, uint8_t* out, size_t n) {
#if defined(PLUGIN_RC4_I386_ASM)
  // The assembly XORs in place: a copy first costs a quarter of an instruction per byte.
  if (out != in) std::memcpy(out, in, n);
  Rc4XorInPlace(&stream, out, static_cast<uint32_t>(n));
#else
  CombineSteps(stream, in, out, n);
#endif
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
