// Lengths of one Pass call that take each path of the RC4 loops, for the 32-bit assembly
// (rc4_i386.S), the x86-64 glue with its assembly (rc4_x86_64_glue.cpp, rc4_x86_64.S) and the
// portable loops alike, and states that make the long-run loops' look-ahead meet each of its stale
// cases. Every length is worked out from the loops' own bounds (cipher/rc4_loop_bounds.h), so a
// changed threshold, group or distance moves the cases with it.
//
// A call's keystream starts afresh, so its first byte uses i = 1. Short runs: single bytes up to
// i = 7 (the head, 7 bytes), groups of eight from i = 8, single bytes for what is left (the tail).
// Long runs take the long-run path over S widened to 32-bit entries: single bytes up to i = 15
// (15 bytes), groups of sixteen from i = 16, then the tail. Runs are long from 512 bytes in
// rc4_i386.S and the portable loops, and from 128 bytes on x86-64; the rows name their path at 512,
// and the last rows cover x86-64's threshold (short runs for the 32-bit loops).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/rc4_loop_bounds.h"
#include "textbook_rc4.h"

// The long-run loops load S[i + d] ahead of step i for d up to their distance; a step whose j is one
// of those indices makes that preloaded value stale, and a fix-up must replace it. Each loop's tests
// make every such case happen at every position of a group of sixteen.
constexpr unsigned kRc4GroupSize = RC4_WIDE_GROUP;
constexpr unsigned kRc4LookaheadX86_64 = RC4_LOOKAHEAD_X86_64;
constexpr unsigned kRc4LookaheadI386 = RC4_LOOKAHEAD_I386;

struct Rc4PathLengths {
  const char* path;
  size_t lengths[7];
  size_t count;  // how many of `lengths` are used
};

namespace rc4_paths {

constexpr size_t kShort = RC4_SHORT_GROUP;
constexpr size_t kLong = RC4_WIDE_GROUP;
constexpr size_t kWide = RC4_WIDE_FROM_I386;  // also the portable loops' threshold
constexpr size_t kWide64 = RC4_WIDE_FROM_X86_64;
static_assert(RC4_WIDE_FROM_PORTABLE == RC4_WIDE_FROM_I386, "the rows name one threshold for both");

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

}  // namespace rc4_paths

inline constexpr Rc4PathLengths kRc4PathLengths[] = {
    {"empty", {0}, 1},
    {"head only", {1, rc4_paths::Short(0) - 1, rc4_paths::Short(0)}, 3},
    {"short, no tail",
     {rc4_paths::Short(1), rc4_paths::Short(256 / rc4_paths::kShort),
      rc4_paths::Short(rc4_paths::ShortGroupsBelow(rc4_paths::kWide, 0))},
     3},
    {"short with a tail",
     {rc4_paths::Short(0, 1), rc4_paths::Short(1, 1), rc4_paths::Short(1, rc4_paths::kShort - 1),
      rc4_paths::Short(rc4_paths::ShortGroupsBelow(rc4_paths::kWide, rc4_paths::kShort - 1), rc4_paths::kShort - 1)},
     4},
    {"long run, no tail",
     {rc4_paths::Long(rc4_paths::kFirstLong), rc4_paths::Long(rc4_paths::kFirstLong + 2 * rc4_paths::kWrap)},
     2},
    {"long run with a tail",
     {rc4_paths::kWide, rc4_paths::kWide + 1, (rc4_paths::kWide + rc4_paths::Long(rc4_paths::kFirstLong)) / 2,
      rc4_paths::Long(rc4_paths::kFirstLong - 1, rc4_paths::kLong - 1), rc4_paths::Long(rc4_paths::kFirstLong, 1),
      rc4_paths::Long(rc4_paths::kFirstLong + 2 * rc4_paths::kWrap - 1, rc4_paths::kShort - 1),
      rc4_paths::Long(16 * rc4_paths::kWrap - 1, rc4_paths::kShort - 2)},
     7},
    {"x86-64: short, just below its threshold", {rc4_paths::kWide64 - 1}, 1},
    {"x86-64: long run from its threshold, no tail",
     {rc4_paths::Long(rc4_paths::kFirstLong64), rc4_paths::Long(2 * rc4_paths::kFirstLong64)},
     2},
    {"x86-64: long run from its threshold, with a tail",
     {rc4_paths::kWide64, rc4_paths::kWide64 + 1, rc4_paths::Long(rc4_paths::kFirstLong64 - 1, rc4_paths::kLong - 1),
      rc4_paths::Long(rc4_paths::kFirstLong64, 1), rc4_paths::Long(rc4_paths::kWrap - 1, rc4_paths::kShort)},
     5},
};

namespace rc4_paths {

// Each row's lengths lie on the path it names: short or long for its threshold, with or without a
// tail, so that a change of bounds that would move a case off its path fails to compile.
constexpr bool OnPath(size_t n, size_t wideFrom, bool isLong, bool hasTail) {
  if (isLong != (n >= wideFrom)) return false;
  const size_t head = isLong ? Long(0) : Short(0);
  const size_t group = isLong ? kLong : kShort;
  return n > head && ((n - head) % group != 0) == hasTail;
}

constexpr bool RowOnPath(const Rc4PathLengths& row, size_t wideFrom, bool isLong, bool hasTail) {
  for (size_t k = 0; k < row.count; ++k)
    if (!OnPath(row.lengths[k], wideFrom, isLong, hasTail)) return false;
  return true;
}

static_assert(kRc4PathLengths[1].lengths[2] == Short(0) && kRc4PathLengths[1].lengths[1] < Short(0));
static_assert(RowOnPath(kRc4PathLengths[2], kWide, false, false) && RowOnPath(kRc4PathLengths[3], kWide, false, true));
static_assert(RowOnPath(kRc4PathLengths[4], kWide, true, false) && RowOnPath(kRc4PathLengths[5], kWide, true, true));
static_assert(kRc4PathLengths[5].lengths[0] == kWide && kWide - kRc4PathLengths[2].lengths[2] <= kShort,
              "the rows bracket the threshold");
static_assert(kRc4PathLengths[6].lengths[0] + 1 == kWide64 && RowOnPath(kRc4PathLengths[7], kWide64, true, false) &&
              RowOnPath(kRc4PathLengths[8], kWide64, true, true) && kRc4PathLengths[8].lengths[0] == kWide64);

}  // namespace rc4_paths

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
