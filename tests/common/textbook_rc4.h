// RC4 as published, written out plainly and independent of the library's code: the reference for
// the Windows host programs, which have no OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> TextbookRc4(const uint8_t* key, int keyLength, const std::vector<uint8_t>& data) {
  uint8_t s[256];
  for (int k = 0; k < 256; ++k) s[k] = static_cast<uint8_t>(k);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % keyLength]) & 255;
    const uint8_t t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  std::vector<uint8_t> out(data.size());
  for (size_t k = 0, i = 0, j = 0; k < data.size(); ++k) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    const uint8_t t = s[i];
    s[i] = s[j];
    s[j] = t;
    out[k] = data[k] ^ s[(s[i] + s[j]) & 255];
  }
  return out;
}
