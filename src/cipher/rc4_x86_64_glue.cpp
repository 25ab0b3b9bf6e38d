// RC4 on x86-64 (the native library and the 64-bit DLL): long runs go through the loop in
// rc4_x86_64.S; short runs, and the few bytes before i reaches a multiple of 16 and after the last
// whole group, the C++ loops. The key schedule is rc4_portable_schedule.cpp.
#include <cstddef>
#include <cstdint>

#include "rc4.h"
#include "rc4_loops.h"

// rc4_x86_64.S
extern "C" void Rc4XorGroupsWide(uint32_t* s, uint32_t* indices, const uint8_t* in, uint8_t* out, size_t n);

namespace {

// Single steps until i is a multiple of 16, whole groups in the assembly, single steps for the rest.
void CombineGroups(uint32_t* wide, uint32_t& i, uint32_t& j, const uint8_t* in, uint8_t* out, size_t n) {
  const size_t head = (16 - (i & 15)) & 15;
  CombineEights(wide, i, j, in, out, head);
  const size_t groups = (n - head) & ~size_t{15};
  uint32_t indices[2] = {i, j & 255};
  Rc4XorGroupsWide(wide, indices, in + head, out + head, groups);
  i = indices[0];
  j = indices[1];
  CombineEights(wide, i, j, in + head + groups, out + head + groups, n - head - groups);
}

}  // namespace

void Rc4Combine(Rc4Stream& stream, const uint8_t* in, uint8_t* out, size_t n) {
  CombineShortOrWide(stream, in, out, n, CombineGroups);
}
