// Lengths of one Pass call that take each path of the RC4 loops, for the 32-bit assembly
// (rc4_i386.S) and the x86-64 glue with its assembly (rc4_x86_64_glue.cpp, rc4_x86_64.S) alike,
// and states that make the long-run loops' look-ahead meet each of its stale cases.
//
// A call's keystream starts afresh, so its first byte uses i = 1. Short runs: single bytes up to
// i = 7 (the head, 7 bytes), groups of eight from i = 8, single bytes for what is left (the tail).
// Long runs take the long-run path over S widened to 32-bit entries: single bytes up to i = 15
// (15 bytes), groups of sixteen from i = 16, then the tail. Runs are long from 512 bytes in
// rc4_i386.S and from 128 bytes on x86-64; the rows name their path at 512, and the last rows
// cover x86-64's threshold (short runs for the 32-bit loops).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "textbook_rc4.h"

struct Rc4PathLengths {
  const char* path;
  size_t lengths[7];
  size_t count;  // how many of `lengths` are used
};

inline constexpr Rc4PathLengths kRc4PathLengths[] = {
    {"empty", {0}, 1},
    {"head only", {1, 6, 7}, 3},
    {"short, no tail", {15, 263, 511}, 3},
    {"short with a tail", {8, 16, 22, 510}, 4},
    {"long run, no tail", {527, 1039}, 2},
    {"long run with a tail", {512, 513, 520, 526, 528, 1030, 4101}, 7},
    {"x86-64: short, just below its threshold", {127}, 1},
    {"x86-64: long run from 128, no tail", {143, 271}, 2},
    {"x86-64: long run from 128 with a tail", {128, 129, 142, 144, 263}, 5},
};

// The long-run loops load S[i + d] ahead of step i for d up to their distance (rc4_x86_64.S: 3,
// rc4_i386.S: 2); a step whose j is one of those indices makes that preloaded value stale, and a
// fix-up must replace it. Each loop's tests make every such case happen at every position of a
// group of sixteen.
constexpr unsigned kRc4GroupSize = 16;
constexpr unsigned kRc4LookaheadX86_64 = 3;
constexpr unsigned kRc4LookaheadI386 = 2;

// The (position in its group, distance) of every stale case that `steps` keystream steps meet,
// starting from S, the next i and j: index m * maxDistance + (d - 1) is set when a step at position
// m of its group had j == i + d, for 1 <= d <= maxDistance.
inline std::vector<bool> Rc4StaleCases(const uint8_t* permutation, unsigned i, unsigned j, size_t steps,
                                       unsigned maxDistance) {
  uint8_t s[256];
  for (int k = 0; k < 256; ++k) s[k] = permutation[k];
  std::vector<bool> seen(kRc4GroupSize * maxDistance, false);
  for (size_t step = 0; step < steps; ++step, i = (i + 1) & 255) {
    const uint8_t si = s[i];
    j = (j + si) & 255;
    const unsigned d = (j - i) & 255;
    if (d >= 1 && d <= maxDistance) seen[(i % kRc4GroupSize) * maxDistance + d - 1] = true;
    s[i] = s[j];
    s[j] = si;
  }
  return seen;
}

// A state that meets the stale case (m, d) in its first group: S, and j, with the next i `first`
// (a multiple of 16; 240 also makes the last look-ahead loads of the group wrap to S[0]). Found by
// trying seeded permutations and every j.
struct Rc4ForcedState {
  uint8_t s[256];
  uint8_t j;
};

inline Rc4ForcedState Rc4StateMeetingStaleCase(unsigned first, unsigned m, unsigned d, unsigned maxDistance) {
  Rc4ForcedState state{};
  for (uint32_t seed = 1;; ++seed) {
    for (int k = 0; k < 256; ++k) state.s[k] = static_cast<uint8_t>(k);
    uint32_t random = seed;
    for (int k = 255; k > 0; --k) {  // Fisher-Yates over a small linear congruential generator
      random = random * 1103515245u + 12345u;
      const int other = static_cast<int>((random >> 8) % static_cast<uint32_t>(k + 1));
      const uint8_t swap = state.s[k];
      state.s[k] = state.s[other];
      state.s[other] = swap;
    }
    for (unsigned j = 0; j < 256; ++j) {
      if (Rc4StaleCases(state.s, first, j, m + 1, maxDistance)[m * maxDistance + d - 1]) {
        state.j = static_cast<uint8_t>(j);
        return state;
      }
    }
  }
}

// The shortest call from `key` (its first byte at i = 1) whose long-run loop meets every stale case
// up to `maxDistance` at every position of a group: the 15-byte head, then whole groups of sixteen,
// and at least the 512 bytes that take the long-run path.
inline size_t Rc4LengthMeetingEveryStaleCase(const uint8_t* key, size_t keyLength, unsigned maxDistance) {
  uint8_t s[256];
  TextbookSchedule(s, key, static_cast<int>(keyLength));
  std::vector<bool> seen(kRc4GroupSize * maxDistance, false);
  size_t missing = seen.size();
  size_t length = 0;
  for (unsigned i = 1, j = 0; missing > 0 || length < 512 || (length - 15) % kRc4GroupSize != 0;
       ++length, i = (i + 1) & 255) {
    const uint8_t si = s[i];
    j = (j + si) & 255;
    const unsigned d = (j - i) & 255;
    const size_t index = (i % kRc4GroupSize) * maxDistance + d - 1;
    if (length >= 15 && d >= 1 && d <= maxDistance && !seen[index]) {
      seen[index] = true;
      --missing;
    }
    s[i] = s[j];
    s[j] = si;
  }
  return length;
}
