// RC4's keystream loop in portable C++: any target without an assembly loop of its own (the key
// schedule is rc4_portable_schedule.cpp). Freestanding: no C runtime beyond memcpy.
//
// The loop keeps j's chain to one addition a byte. Long runs move S into 32-bit entries first,
// which avoids byte stores followed by loads of the same word, and combine eight keystream bytes
// with the data in one 64-bit XOR.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rc4.h"
#include "rc4_step.h"

namespace {

template <typename Entry>
inline void CombineEights(Entry* s, uint32_t& i, uint32_t& j, const uint8_t* in, uint8_t* out, size_t n) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t keystream = 0;
    for (int b = 0; b < 8; ++b) {
      keystream |= uint64_t{KeystreamStep(s, i, j)} << (8 * b);
      i = (i + 1) & 255;
    }
    uint64_t word;
    std::memcpy(&word, in + k, 8);
    word ^= keystream;
    std::memcpy(out + k, &word, 8);
  }
  for (; k < n; ++k) {
    out[k] = in[k] ^ static_cast<uint8_t>(KeystreamStep(s, i, j));
    i = (i + 1) & 255;
  }
}

// Below this many bytes, widening S costs more than it saves.
constexpr size_t kWideFrom = 512;

}  // namespace

void Rc4Combine(Rc4Stream& stream, const uint8_t* in, uint8_t* out, size_t n) {
  uint32_t i = (stream.i + 1u) & 255;  // the index the next byte uses
  uint32_t j = stream.j;
  if (n >= kWideFrom) {
    uint32_t wide[256];
    for (int k = 0; k < 256; ++k) wide[k] = stream.s[k];
    CombineEights(wide, i, j, in, out, n);
    for (int k = 0; k < 256; ++k) stream.s[k] = static_cast<uint8_t>(wide[k]);
  } else {
    CombineEights(stream.s, i, j, in, out, n);
  }
  stream.i = static_cast<uint8_t>(i - 1);
  stream.j = static_cast<uint8_t>(j);
}
