// Rc4Crypt under any other key, scheduled on every call: for the native library, the tool and the
// tests. The DLL's build leaves this file out; a Pass that could reach it would not link.
#include <cstring>

#include "rc4.h"
#include "rc4_implementation.h"
#include "rc4_transform.h"

// One copy of the key, then the filled part copied onto the rest, doubling each time.
void Rc4ExpandKey(uint8_t* t, const uint8_t* key, int32_t keyLength) {
  uint32_t filled = keyLength < 256 ? static_cast<uint32_t>(keyLength) : 256;
  std::memcpy(t, key, filled);
  while (filled < 256) {
    const uint32_t more = filled < 256 - filled ? filled : 256 - filled;
    std::memcpy(t + filled, t, more);
    filled += more;
  }
}

Rc4Stream Rc4ScheduleKey(uint8_t* s, uint8_t* t, const uint8_t* key, int32_t keyLength) {
  Rc4ExpandKey(t, key, keyLength);
  Rc4PermuteByKey(s, t);
  return {s, 0, 0};
}

void Rc4CryptWithKeySchedule(ByteBuffer input, ByteBuffer& output, ByteBuffer key) {
  const int32_t keyLength = BufferLength(key);
  if (keyLength <= 0) {
    ReleaseBuffer(output);
    return;
  }
  CryptWith(input, output, [&](uint8_t* s, uint8_t* t, const uint8_t* in, uint8_t* out, uint32_t n) {
    Rc4Stream stream = Rc4ScheduleKey(s, t, BufferBytes(key), keyLength);
    Rc4Combine(stream, in, out, n);
  });
}
