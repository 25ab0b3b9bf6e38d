// RC4 as OpenSSL computes it: the trusted reference the tests compare against.
#pragma once

#include <openssl/rc4.h>

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> ReferenceRc4(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  RC4_KEY state;
  RC4_set_key(&state, static_cast<int>(key.size()), key.data());
  std::vector<uint8_t> out(data.size());
  RC4(&state, data.size(), data.data(), out.data());
  return out;
}

// Deterministic bytes for test inputs: a small xorshift generator, so failures reproduce.
inline std::vector<uint8_t> TestBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}
