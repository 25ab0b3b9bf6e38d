// The XOR of known keystream in portable C++, eight bytes at a time: for targets without a vector
// XOR of their own here, and the DLL built with the portable loops for the tests.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rc4_implementation.h"

void XorWithKeystream(const uint8_t* in, const uint8_t* keystream, uint8_t* out, size_t n) {
  size_t k = 0;
  for (; n - k >= 8; k += 8) {
    uint64_t data;
    uint64_t known;
    std::memcpy(&data, in + k, 8);
    std::memcpy(&known, keystream + k, 8);
    data ^= known;
    std::memcpy(out + k, &data, 8);
  }
  for (; k < n; ++k) out[k] = in[k] ^ keystream[k];
}
