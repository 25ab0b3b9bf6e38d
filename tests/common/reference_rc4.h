// RC4 as OpenSSL computes it: the trusted reference the tests compare against.
#pragma once

#include <openssl/rc4.h>

#include <cstdint>
#include <vector>

#include "test_bytes.h"  // the inputs the tests compare on

inline std::vector<uint8_t> ReferenceRc4(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  RC4_KEY state;
  RC4_set_key(&state, static_cast<int>(key.size()), key.data());
  std::vector<uint8_t> out(data.size());
  RC4(&state, data.size(), data.data(), out.data());
  return out;
}
