// RC4's key schedule as a constant expression, so that the compiler runs it: a key fixed when the
// library is built is scheduled then, once, into read-only data.
#pragma once

#include <cstdint>

struct Rc4Permutation {
  uint8_t bytes[256];
};

template <int KeyLength>
constexpr Rc4Permutation Rc4ScheduleAtBuildTime(const uint8_t (&key)[KeyLength]) {
  Rc4Permutation s{};
  for (int k = 0; k < 256; ++k) s.bytes[k] = static_cast<uint8_t>(k);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    const uint8_t si = s.bytes[i];
    j = static_cast<uint8_t>(j + si + key[i % KeyLength]);
    s.bytes[i] = s.bytes[j];
    s.bytes[j] = si;
  }
  return s;
}
