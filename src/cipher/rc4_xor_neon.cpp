// The XOR of known keystream on ARM64 with NEON, which every ARM64 core has.
#include <arm_neon.h>

#include "rc4_implementation.h"
#include "rc4_xor_loop.h"

void XorWithKeystream(const uint8_t* in, const uint8_t* keystream, uint8_t* out, size_t n) {
  XorInSixteens(in, keystream, out, n, [](const uint8_t* data, const uint8_t* known, uint8_t* to) {
    vst1q_u8(to, veorq_u8(vld1q_u8(data), vld1q_u8(known)));
  });
}
