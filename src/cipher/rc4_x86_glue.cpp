// The 32-bit DLL's RC4: the loops are rc4_x86.S; this file adapts them to rc4_implementation.h.
#include <cstddef>
#include <cstring>

#include "rc4.h"
#include "rc4_implementation.h"

// rc4_x86.S
extern "C" void Rc4ScheduleAsm(uint8_t* s, const uint8_t* t);
extern "C" void Rc4XorInPlace(Rc4Stream* stream, uint8_t* data, uint32_t n);
static_assert(offsetof(Rc4Stream, i) == 4 && offsetof(Rc4Stream, j) == 5, "rc4_x86.S reads these offsets");

void Rc4PermuteByKey(uint8_t* s, const uint8_t* t) { Rc4ScheduleAsm(s, t); }

void Rc4Combine(Rc4Stream& stream, const uint8_t* in, uint8_t* out, size_t n) {
  // The assembly XORs in place: a copy first costs a quarter of an instruction per byte.
  if (out != in) std::memcpy(out, in, n);
  Rc4XorInPlace(&stream, out, static_cast<uint32_t>(n));
}
