// The XOR of known keystream on x86 and x86-64, sixteen bytes at a time with SSE2: the x86-64
// baseline, and required by the 32-bit DLL already (rc4_i386.S). Four vectors a pass keep two loads
// and a store in flight for each; the last bytes go one at a time.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "rc4_implementation.h"

namespace {

__attribute__((target("sse2"))) inline void Xor16(const uint8_t* in, const uint8_t* keystream, uint8_t* out) {
  const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i known = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keystream));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(data, known));
}

}  // namespace

__attribute__((target("sse2"))) void XorWithKeystream(const uint8_t* in, const uint8_t* keystream, uint8_t* out,
                                                      size_t n) {
  size_t k = 0;
  for (; n - k >= 64; k += 64) {
    Xor16(in + k, keystream + k, out + k);
    Xor16(in + k + 16, keystream + k + 16, out + k + 16);
    Xor16(in + k + 32, keystream + k + 32, out + k + 32);
    Xor16(in + k + 48, keystream + k + 48, out + k + 48);
  }
  for (; n - k >= 16; k += 16) Xor16(in + k, keystream + k, out + k);
  for (; k < n; ++k) out[k] = in[k] ^ keystream[k];
}
