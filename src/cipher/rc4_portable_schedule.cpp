// RC4's key schedule in portable C++: the native library, the 64-bit DLL and any target without an
// assembly schedule of its own. Freestanding: no C runtime beyond memcpy.
//
// Each step loads the next S[i] before storing the current swap, so the CPU need not wait for the
// stores to reach it; in the rare case where the swap has just written that very slot (j == next i),
// the value the swap put there is taken instead.
#include <cstdint>
#include <cstring>

#include "rc4_implementation.h"

namespace {

// S[k] = k, four entries at a time.
void FillIdentity(uint8_t* s) {
  uint32_t quad = 0x03020100u;
  for (int k = 0; k < 256; k += 4, quad += 0x04040404u) std::memcpy(s + k, &quad, 4);
}

// The key schedule over S (already the identity) with the key expanded into T. The next step's j is
// computed as soon as the current swap is known, from the next S[i] loaded ahead of the stores.
void ScheduleSteps(uint8_t* s, const uint8_t* t) {
  uint32_t si = s[0];
  uint32_t j = (si + t[0]) & 255;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t nextI = i + 1;  // 256 on the last step, which matches no j
    const uint32_t next = s[nextI & 255];
    const uint32_t nextT = t[nextI & 255];
    const uint32_t sj = s[j];
    s[i] = static_cast<uint8_t>(sj);
    s[j] = static_cast<uint8_t>(si);
    si = j == nextI ? si : next;
    j = (j + nextT + si) & 255;
  }
}

}  // namespace

void Rc4PermuteByKey(uint8_t* s, const uint8_t* t) {
  FillIdentity(s);
  ScheduleSteps(s, t);
}
