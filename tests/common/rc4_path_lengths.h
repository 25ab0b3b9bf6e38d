// Lengths of one Pass call that take each path of the RC4 loops, for the 32-bit assembly
// (rc4_x86.S), the x86-64 glue with its assembly (rc4_x64_glue.cpp, rc4_x64.S) and the
// portable loops alike, and states that make the long-run loops' look-ahead meet each of its stale
// cases. Every length is worked out from the loops' own bounds (cipher/rc4_loop_bounds.h), so a
// changed threshold, group or distance moves the cases with it.
//
// Under the built-in key the first PLUGIN_KEYSTREAM_PREFIX bytes of a call are XORed with keystream
// made when the library was built, and the loops take over after them from the state there; the
// last rows cross that point, and then each path of the loops again. The prefix is a multiple of
// 256, so past it the loops start at i = 1 as a call does.
//
// A call's keystream starts afresh, so its first byte uses i = 1. Short runs: single bytes up to
// i = 7 (the head, 7 bytes), groups of eight from i = 8, single bytes for what is left (the tail).
// Long runs take the long-run path over S widened to 32-bit entries: single bytes up to i = 15
// (15 bytes), groups of sixteen from i = 16, then the tail. Runs are long from 512 bytes in
// rc4_x86.S and the portable loops, and from 128 bytes on x86-64; the rows name their path at 512,
// and the last rows cover x86-64's threshold (short runs for the 32-bit loops).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/rc4_loop_bounds.h"
#include "textbook_rc4.h"

#ifndef PLUGIN_KEYSTREAM_PREFIX
#error "the tests' build names the library's PLUGIN_KEYSTREAM_PREFIX"
#endif
constexpr size_t kRc4KeystreamPrefix = PLUGIN_KEYSTREAM_PREFIX;
static_assert(kRc4KeystreamPrefix % 256 == 0, "cmake/PassKey.cmake allows only multiples of 256");

// The long-run loops load S[i + d] ahead of step i for d up to their distance; a step whose j is one
// of those indices makes that preloaded value stale, and a fix-up must replace it. Each loop's tests
// make every such case happen at every position of a group of sixteen.
constexpr unsigned kRc4GroupSize = RC4_WIDE_GROUP;
constexpr unsigned kRc4LookaheadX64 = RC4_LOOKAHEAD_X64;
constexpr unsigned kRc4LookaheadX86 = RC4_LOOKAHEAD_X86;

struct Rc4PathLengths {
  const char* path;
  size_t lengths[7];
  size_t count;  // how many of `lengths` are used
};

namespace rc4_paths {

constexpr size_t kShort = RC4_SHORT_GROUP;
constexpr size_t kLong = RC4_WIDE_GROUP;
constexpr size_t kWide = RC4_WIDE_FROM_X86;  // also the portable loops' threshold
constexpr size_t kWide64 = RC4_WIDE_FROM_X64;
static_assert(RC4_WIDE_FROM_PORTABLE == RC4_WIDE_FROM_X86, "the rows name one threshold for both");

// A call of `groups` whole groups and `tail` more bytes, with the head before them (single bytes
// from i = 1 until i is a multiple of the group).
constexpr size_t Short(size_t groups, size_t tail = 0) { return kShort - 1 + groups * kShort + tail; }
constexpr size_t Long(size_t groups, size_t tail = 0) { return kLong - 1 + groups * kLong + tail; }

// The most groups of a short run below `wideFrom` with room for `tail`, and the fewest groups of a
// long run from it.
constexpr size_t ShortGroupsBelow(size_t wideFrom, size_t tail) { return (wideFrom - 1 - Short(0, tail)) / kShort; }
constexpr size_t LongGroupsFrom(size_t wideFrom) { return (wideFrom - Long(0) + kLong - 1) / kLong; }

constexpr size_t kFirstLong = LongGroupsFrom(kWide);
constexpr size_t kFirstLong64 = LongGroupsFrom(kWide64);
constexpr size_t kWrap = 256 / kLong;  // long groups in one turn of i
constexpr size_t kPrefix = kRc4KeystreamPrefix;

inline constexpr Rc4PathLengths kRows[] = {
    {"empty", {0}, 1},
    {"head only", {1, Short(0) - 1, Short(0)}, 3},
    {"short, no tail", {Short(1), Short(256 / kShort), Short(ShortGroupsBelow(kWide, 0))}, 3},
    {"short with a tail",
     {Short(0, 1), Short(1, 1), Short(1, kShort - 1), Short(ShortGroupsBelow(kWide, kShort - 1), kShort - 1)},
     4},
    {"long run, no tail", {Long(kFirstLong), Long(kFirstLong + 2 * kWrap)}, 2},
    {"long run with a tail",
     {kWide, kWide + 1, (kWide + Long(kFirstLong)) / 2, Long(kFirstLong - 1, kLong - 1), Long(kFirstLong, 1),
      Long(kFirstLong + 2 * kWrap - 1, kShort - 1), Long(16 * kWrap - 1, kShort - 2)},
     7},
    {"x86-64: short, just below its threshold", {kWide64 - 1}, 1},
    {"x86-64: long run from its threshold, no tail", {Long(kFirstLong64), Long(2 * kFirstLong64)}, 2},
    {"x86-64: long run from its threshold, with a tail",
     {kWide64, kWide64 + 1, Long(kFirstLong64 - 1, kLong - 1), Long(kFirstLong64, 1), Long(kWrap - 1, kShort)},
     5},
    {"the keystream prefix: its last byte, all of it, one byte past",
     {kPrefix > 0 ? kPrefix - 1 : 0, kPrefix, kPrefix + 1},
     3},
    {"past the prefix: head, groups and tails of a short run",
     {kPrefix + Short(0), kPrefix + Short(1), kPrefix + Short(1, kShort - 1),
      kPrefix + Short(ShortGroupsBelow(kWide, kShort - 1), kShort - 1)},
     4},
    {"past the prefix: long runs with and without a tail",
     {kPrefix + kWide, kPrefix + Long(kFirstLong - 1, kLong - 1), kPrefix + Long(kFirstLong),
      kPrefix + Long(kFirstLong, 1)},
     4},
    {"past the prefix: x86-64's long runs with and without a tail",
     {kPrefix + kWide64, kPrefix + Long(kFirstLong64), kPrefix + Long(kFirstLong64, 1)},
     3},
};

// Each row's lengths lie on the path it names: short or long for its threshold, with or without a
// tail, so that a change of bounds that would move a case off its path fails to compile.
constexpr bool OnPath(size_t n, size_t wideFrom, bool isLong, bool hasTail, size_t after = 0) {
  if (n < after) return false;
  n -= after;
  if (isLong != (n >= wideFrom)) return false;
  const size_t head = isLong ? Long(0) : Short(0);
  const size_t group = isLong ? kLong : kShort;
  return n > head && ((n - head) % group != 0) == hasTail;
}

constexpr bool RowOnPath(const Rc4PathLengths& row, size_t wideFrom, bool isLong, bool hasTail, size_t after = 0) {
  for (size_t k = 0; k < row.count; ++k)
    if (!OnPath(row.lengths[k], wideFrom, isLong, hasTail, after)) return false;
  return true;
}

static_assert(kRows[1].lengths[2] == Short(0) && kRows[1].lengths[1] < Short(0));
static_assert(RowOnPath(kRows[2], kWide, false, false) && RowOnPath(kRows[3], kWide, false, true));
static_assert(RowOnPath(kRows[4], kWide, true, false) && RowOnPath(kRows[5], kWide, true, true));
static_assert(kRows[5].lengths[0] == kWide && kWide - kRows[2].lengths[2] <= kShort, "the rows bracket the threshold");
static_assert(kRows[6].lengths[0] + 1 == kWide64 && RowOnPath(kRows[7], kWide64, true, false) &&
              RowOnPath(kRows[8], kWide64, true, true) && kRows[8].lengths[0] == kWide64);
static_assert(kPrefix == 0 || kRows[9].lengths[0] + 1 == kPrefix);
static_assert(kRows[10].lengths[0] == kPrefix + Short(0) &&
              OnPath(kRows[10].lengths[1], kWide, false, false, kPrefix) &&
              OnPath(kRows[10].lengths[2], kWide, false, true, kPrefix) &&
              OnPath(kRows[10].lengths[3], kWide, false, true, kPrefix));
static_assert(OnPath(kRows[11].lengths[0], kWide, true, true, kPrefix) &&
              OnPath(kRows[11].lengths[1], kWide, true, true, kPrefix) &&
              OnPath(kRows[11].lengths[2], kWide, true, false, kPrefix) &&
              OnPath(kRows[11].lengths[3], kWide, true, true, kPrefix));
static_assert(OnPath(kRows[12].lengths[0], kWide64, true, true, kPrefix) &&
              OnPath(kRows[12].lengths[1], kWide64, true, false, kPrefix) &&
              OnPath(kRows[12].lengths[2], kWide64, true, true, kPrefix));

}  // namespace rc4_paths

inline constexpr const auto& kRc4PathLengths = rc4_paths::kRows;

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
// and at least the 512 bytes that take the 32-bit long-run path.
inline size_t Rc4LengthMeetingEveryStaleCase(const uint8_t* key, size_t keyLength, unsigned maxDistance) {
  uint8_t s[256];
  TextbookSchedule(s, key, static_cast<int>(keyLength));
  std::vector<bool> seen(kRc4GroupSize * maxDistance, false);
  size_t missing = seen.size();
  size_t length = 0;
  for (unsigned i = 1, j = 0;
       missing > 0 || length < rc4_paths::kWide || (length - rc4_paths::Long(0)) % kRc4GroupSize != 0;
       ++length, i = (i + 1) & 255) {
    const uint8_t si = s[i];
    j = (j + si) & 255;
    const unsigned d = (j - i) & 255;
    const size_t index = (i % kRc4GroupSize) * maxDistance + d - 1;
    if (length >= rc4_paths::Long(0) && d >= 1 && d <= maxDistance && !seen[index]) {
      seen[index] = true;
      --missing;
    }
    s[i] = s[j];
    s[j] = si;
  }
  return length;
}
