// RC4's keystream loop in portable C++: any target without an assembly loop of its own (the key
// schedule is rc4_portable_schedule.cpp). Freestanding: no C runtime beyond memcpy. Long runs move
// S into 32-bit entries first, which avoids byte stores followed by loads of the same word.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rc4.h"
#include "rc4_loops.h"

namespace {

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
