// RC4's keystream in C++, over S itself (uint8_t entries) or a copy widened to 32-bit entries: the
// portable loops, and the x86-64 glue's short runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rc4.h"
#include "rc4_loop_bounds.h"

static_assert(RC4_SHORT_GROUP == 8, "CombineEights combines its groups in one 64-bit XOR");

// One keystream byte, with S[i] at `slot`. j is kept unmasked, so that its chain from step to step
// is one addition; only its low 8 bits are used. Entry is uint8_t for S itself, or uint32_t for a
// widened copy, which avoids byte stores followed by loads of the same word.
template <typename Entry>
inline uint32_t KeystreamStep(Entry* s, Entry* slot, uint32_t& j) {
  const uint32_t si = *slot;
  j += si;
  const uint32_t sj = s[j & 255];
  s[j & 255] = static_cast<Entry>(si);  // either order of the two stores gives the same result
  *slot = static_cast<Entry>(sj);
  return s[(si + sj) & 255];
}

// out[k] = in[k] XOR the next keystream byte for k < n; i is the index the next byte uses. Single
// steps until i is a multiple of 8, then groups of eight bytes in one 64-bit XOR, then single steps
// for the rest. Within a group the eight indices do not wrap, so their entries lie at fixed offsets
// from S + i and need no index arithmetic of their own. The loops run on copies of i and j, written
// back once at the end: where the compiler does not inline this function (clang for ARM64 does not),
// the references could alias S or the output, so every step would load and store both.
// A group's first load, S[i], starts the chain of j through the group, so the work before it is
// kept light: i is pointer-sized, so that S + i is a plain shifted addition (with a 32-bit i the
// addition also zero-extends it, which some cores run only on their one multi-cycle pipe), and the
// groups end at a bound worked out once, so that a pass counts and tests one index.
template <typename Entry>
inline void CombineEights(Entry* s, uint32_t& iAtCall, uint32_t& jAtCall, const uint8_t* in, uint8_t* out,
                          size_t n) {
  size_t i = iAtCall;
  uint32_t j = jAtCall;
  size_t k = 0;
  for (; k < n && (i & 7) != 0; ++k, i = (i + 1) & 255) out[k] = in[k] ^ static_cast<uint8_t>(KeystreamStep(s, s + i, j));
  const size_t groupsEnd = k + ((n - k) & ~size_t{7});
  for (; k != groupsEnd; k += 8, i = (i + 8) & 255) {
    Entry* group = s + i;
    uint64_t keystream = 0;
    for (int b = 0; b < 8; ++b) keystream |= uint64_t{KeystreamStep(s, group + b, j)} << (8 * b);
    uint64_t word;
    std::memcpy(&word, in + k, 8);
    word ^= keystream;
    std::memcpy(out + k, &word, 8);
  }
  for (; k < n; ++k, i = (i + 1) & 255) out[k] = in[k] ^ static_cast<uint8_t>(KeystreamStep(s, s + i, j));
  iAtCall = static_cast<uint32_t>(i);
  jAtCall = j;
}

// Below this many bytes, widening S into 32-bit entries and back costs more than the C++ loop over
// the wide copy saves (docs/performance.md). rc4_x64.S, faster over the wide copy, pays from
// fewer bytes: its glue has a threshold of its own.
constexpr size_t kWideFrom = RC4_WIDE_FROM_PORTABLE;

// Rc4Combine around the loops: runs shorter than wideFrom take CombineEights over S itself; longer
// ones call wideRun(s, i, j, in, out, n), which works over a copy of S widened to 32-bit entries.
template <typename WideRun>
inline void CombineShortOrWide(Rc4Stream& stream, const uint8_t* in, uint8_t* out, size_t n, size_t wideFrom,
                               WideRun wideRun) {
  uint32_t i = (stream.i + 1u) & 255;  // the index the next byte uses
  uint32_t j = stream.j;
  if (n < wideFrom) {
    CombineEights(stream.s, i, j, in, out, n);
  } else {
    wideRun(stream.s, i, j, in, out, n);
  }
  stream.i = static_cast<uint8_t>(i - 1);
  stream.j = static_cast<uint8_t>(j);
}

// The portable wide run: CombineEights over a copy of S widened to 32-bit entries, copied back after.
inline void CombineOverWideCopy(uint8_t* s, uint32_t& i, uint32_t& j, const uint8_t* in, uint8_t* out, size_t n) {
  uint32_t wide[256];
  for (int k = 0; k < 256; ++k) wide[k] = s[k];
  CombineEights(wide, i, j, in, out, n);
  for (int k = 0; k < 256; ++k) s[k] = static_cast<uint8_t>(wide[k]);
}
