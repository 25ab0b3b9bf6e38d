// RC4 on x86-64 (the native library and the 64-bit DLL): runs of kWideFromX64 bytes or more go
// through the loop in rc4_x64.S, over a copy of S widened to 32-bit entries; shorter runs, and
// the few bytes before i reaches a multiple of 16 and after the last whole group, the C++ loops.
// The key schedule is rc4_portable_schedule.cpp.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "rc4.h"
#include "rc4_loop_bounds.h"
#include "rc4_loops.h"

// rc4_x64.S
extern "C" void Rc4XorGroupsWide(uint32_t* s, uint32_t* indices, const uint8_t* in, uint8_t* out, size_t n);

namespace {

// The assembly loop takes markedly fewer cycles a byte than the C++ loop over S itself, and
// widening S and narrowing it back take a few dozen cycles with SSE2, so the loop pays from about
// a hundred bytes (docs/performance.md). rc4_loops.h's kWideFrom is the portable loops' threshold.
constexpr size_t kWideFromX64 = RC4_WIDE_FROM_X64;

// S's 256 bytes as 32-bit entries, and back. Written with SSE2 (the x86-64 baseline) because the
// DLL's -O2 build leaves the plain loops byte by byte.
void Widen(const uint8_t* s, uint32_t* wide) {
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 256; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    __m128i* to = reinterpret_cast<__m128i*>(wide + k);
    _mm_storeu_si128(to, _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(high, zero));
  }
}

// Every entry is below 256, so neither pack saturates.
void Narrow(const uint32_t* wide, uint8_t* s) {
  for (int k = 0; k < 256; k += 16) {
    const __m128i* from = reinterpret_cast<const __m128i*>(wide + k);
    const __m128i low = _mm_packs_epi32(_mm_loadu_si128(from), _mm_loadu_si128(from + 1));
    const __m128i high = _mm_packs_epi32(_mm_loadu_si128(from + 2), _mm_loadu_si128(from + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + k), _mm_packus_epi16(low, high));
  }
}

// Single steps until i is a multiple of the assembly's group, whole groups there, single steps for
// the rest.
void CombineGroups(uint32_t* wide, uint32_t& i, uint32_t& j, const uint8_t* in, uint8_t* out, size_t n) {
  constexpr size_t kGroup = RC4_WIDE_GROUP;
  const size_t head = (kGroup - (i % kGroup)) % kGroup;
  CombineEights(wide, i, j, in, out, head);
  const size_t groups = (n - head) / kGroup * kGroup;
  uint32_t indices[2] = {i, j & 255};
  Rc4XorGroupsWide(wide, indices, in + head, out + head, groups);
  i = indices[0];
  j = indices[1];
  CombineEights(wide, i, j, in + head + groups, out + head + groups, n - head - groups);
}

// The wide run with S widened and narrowed back by SSE2.
void CombineOverWideCopyWithSse2(uint8_t* s, uint32_t& i, uint32_t& j, const uint8_t* in, uint8_t* out, size_t n) {
  uint32_t wide[256];
  Widen(s, wide);
  CombineGroups(wide, i, j, in, out, n);
  Narrow(wide, s);
}

}  // namespace

void Rc4Combine(Rc4Stream& stream, const uint8_t* in, uint8_t* out, size_t n) {
  CombineShortOrWide(stream, in, out, n, kWideFromX64, CombineOverWideCopyWithSse2);
}
