// The XOR of known keystream on ARM64, sixteen bytes at a time with NEON (every ARM64 core has it).
// Four vectors a pass keep two loads and a store in flight for each; the last bytes go one at a time.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "rc4_implementation.h"

namespace {

inline void Xor16(const uint8_t* in, const uint8_t* keystream, uint8_t* out) {
  vst1q_u8(out, veorq_u8(vld1q_u8(in), vld1q_u8(keystream)));
}

}  // namespace

void XorWithKeystream(const uint8_t* in, const uint8_t* keystream, uint8_t* out, size_t n) {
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
