// The loop of every XOR of known keystream (rc4_xor_sse2.cpp, rc4_xor_neon.cpp,
// rc4_xor_portable.cpp): each supplies how it XORs sixteen bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// out[k] = in[k] XOR keystream[k] for k < n: sixteen bytes at a time by xor16(in, keystream, out),
// four a pass so that the loads and stores of several are in flight at once, and the last bytes
// one at a time.
template <typename Xor16>
inline void XorInSixteens(const uint8_t* in, const uint8_t* keystream, uint8_t* out, size_t n, Xor16 xor16) {
  size_t k = 0;
  for (; n - k >= 64; k += 64)
    for (size_t v = k; v < k + 64; v += 16) xor16(in + v, keystream + v, out + v);
  for (; n - k >= 16; k += 16) xor16(in + k, keystream + k, out + k);
  for (; k < n; ++k) out[k] = in[k] ^ keystream[k];
}
