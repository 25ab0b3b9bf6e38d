// RC4's key schedule and the start of its keystream as constant expressions, so that the compiler
// runs them: a key fixed when the library is built is scheduled then, once, into read-only data, and
// so are the first bytes of its keystream, the same for every call.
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

// The first Length bytes of the keystream from `schedule`, and the state after them: S, and i and j
// as the keystream loops keep them (i the index of the last byte made).
template <uint32_t Length>
struct Rc4KeystreamAtBuildTime {
  uint8_t keystream[Length > 0 ? Length : 1];
  Rc4Permutation s;
  uint8_t i;
  uint8_t j;
};

template <uint32_t Length>
constexpr Rc4KeystreamAtBuildTime<Length> Rc4KeystreamFrom(const Rc4Permutation& schedule) {
  Rc4KeystreamAtBuildTime<Length> prefix{};
  prefix.s = schedule;
  uint8_t i = 0;
  uint8_t j = 0;
  for (uint32_t k = 0; k < Length; ++k) {
    i = static_cast<uint8_t>(i + 1);
    const uint8_t si = prefix.s.bytes[i];
    j = static_cast<uint8_t>(j + si);
    const uint8_t sj = prefix.s.bytes[j];
    prefix.s.bytes[i] = sj;
    prefix.s.bytes[j] = si;
    prefix.keystream[k] = prefix.s.bytes[static_cast<uint8_t>(si + sj)];
  }
  prefix.i = i;
  prefix.j = j;
  return prefix;
}
