// RC4, exactly as published: the key schedule, then the keystream combined with the data by XOR.
// Nothing is skipped, prepended or appended, so results match any other RC4 byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "buffer/byte_buffer.h"

// The running state of one keystream: the permutation S and the two indices.
struct Rc4Stream {
  uint8_t* s;  // 256 bytes
  uint8_t i;
  uint8_t j;
};

// Fills `t` (256 bytes) with the key repeated over 256 positions, as the key schedule reads it: one
// copy of the key, then the filled part copied onto the rest, doubling each time. Inline, so that
// the DLL's compiler inlines it as it would a file-local function, and the benchmark runs it too.
inline void Rc4ExpandKey(uint8_t* t, const uint8_t* key, int32_t keyLength) {
  uint32_t filled = keyLength < 256 ? static_cast<uint32_t>(keyLength) : 256;
  std::memcpy(t, key, filled);
  while (filled < 256) {
    const uint32_t more = filled < 256 - filled ? filled : 256 - filled;
    std::memcpy(t + filled, t, more);
    filled += more;
  }
}

// Fills `s` with the permutation scheduled from `key` (keyLength >= 1), using `t` (256 bytes) for the
// key repeated over 256 positions. Returns the stream positioned at its first byte.
Rc4Stream Rc4ScheduleKey(uint8_t* s, uint8_t* t, const uint8_t* key, int32_t keyLength);

// out[k] = in[k] XOR the next keystream byte, for k < n; the stream moves on by n bytes, so a long
// input may be combined in pieces. `in` and `out` may be the same address.
void Rc4Combine(Rc4Stream& stream, const uint8_t* in, uint8_t* out, size_t n);

// Runs `input` through RC4 under `key`, scheduled afresh, and stores the result, a new buffer of
// the input's length, in `output` (releasing what it held). An empty input or key gives an empty
// output. Failure to get memory for the tables or the output is fatal.
void Rc4Crypt(ByteBuffer input, ByteBuffer& output, ByteBuffer key);
