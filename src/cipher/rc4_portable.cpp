// RC4's keystream loop in portable C++: any target without an assembly loop of its own (the key
// schedule is rc4_portable_schedule.cpp). Freestanding: no C runtime beyond memcpy. Long runs move
// S into 32-bit entries first, which avoids byte stores followed by loads of the same word.
#include <cstddef>
#include <cstdint>

#include "rc4.h"
#include "rc4_loops.h"

void Rc4Combine(Rc4Stream& stream, const uint8_t* in, uint8_t* out, size_t n) {
  CombineShortOrWide(stream, in, out, n, kWideFrom, CombineOverWideCopy);
}
