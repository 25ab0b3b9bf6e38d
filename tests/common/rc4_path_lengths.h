// Lengths of one Pass call that take each path of the RC4 loops, for the 32-bit assembly
// (rc4_i386.S) and the x86-64 glue with its assembly (rc4_x86_64_glue.cpp, rc4_x86_64.S) alike.
// A call's keystream starts afresh, so its first byte uses i = 1: single bytes up to i = 7 (the
// head, 7 bytes), groups of eight from i = 8, single bytes for what is left (the tail). Runs of 512
// bytes or more (both loops' threshold) take the long-run path over S widened to 32-bit entries.
#pragma once

#include <cstddef>

struct Rc4PathLengths {
  const char* path;
  size_t lengths[6];
  size_t count;  // how many of `lengths` are used
};

inline constexpr Rc4PathLengths kRc4PathLengths[] = {
    {"empty", {0}, 1},
    {"head only", {1, 6, 7}, 3},
    {"short, no tail", {15, 263, 511}, 3},
    {"short with a tail", {8, 16, 22, 510}, 4},
    {"long run, no tail", {519, 1031}, 2},
    {"long run with a tail", {512, 513, 520, 526, 1030, 4101}, 6},
};
