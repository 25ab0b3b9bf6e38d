// The XOR of known keystream in portable C++, in 64-bit words: for targets without a vector XOR of
// their own here, and the DLL built with the portable loops for the tests.
#include <cstring>

#include "rc4_implementation.h"
#include "rc4_xor_loop.h"

void XorWithKeystream(const uint8_t* in, const uint8_t* keystream, uint8_t* out, size_t n) {
  XorInSixteens(in, keystream, out, n, [](const uint8_t* data, const uint8_t* known, uint8_t* to) {
    for (int half = 0; half < 16; half += 8) {
      uint64_t a;
      uint64_t b;
      std::memcpy(&a, data + half, 8);
      std::memcpy(&b, known + half, 8);
      a ^= b;
      std::memcpy(to + half, &a, 8);
    }
  });
}
