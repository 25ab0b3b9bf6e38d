// RC4, exactly as published: the key schedule, then the keystream combined with the data by XOR.
// Nothing is skipped, prepended or appended, so results match any other RC4 byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer/byte_buffer.h"
#include "cipher/pass_key.h"

// The running state of one keystream: the permutation S and the two indices.
struct Rc4Stream {
  uint8_t* s;  // 256 bytes
  uint8_t i;
  uint8_t j;
};

// Fills `t` (256 bytes) with the key repeated over 256 positions, as the key schedule reads it.
void Rc4ExpandKey(uint8_t* t, const uint8_t* key, int32_t keyLength);

// Fills `s` with the permutation scheduled from `key` (keyLength >= 1), using `t` (256 bytes) for the
// key repeated over 256 positions. Returns the stream positioned at its first byte.
Rc4Stream Rc4ScheduleKey(uint8_t* s, uint8_t* t, const uint8_t* key, int32_t keyLength);

// out[k] = in[k] XOR the next keystream byte, for k < n; the stream moves on by n bytes, so a long
// input may be combined in pieces. `in` and `out` may be the same address.
void Rc4Combine(Rc4Stream& stream, const uint8_t* in, uint8_t* out, size_t n);

// Rc4Crypt's two ways: under the built-in key, whose permutation was scheduled when the library was
// built, and under any other key, scheduled there and then.
void Rc4CryptWithPassKey(ByteBuffer input, ByteBuffer& output);
void Rc4CryptWithKeySchedule(ByteBuffer input, ByteBuffer& output, ByteBuffer key);

// Runs `input` through RC4 under `key`, scheduled afresh, and stores the result, a new buffer of
// the input's length, in `output` (releasing what it held). An empty input or key gives an empty
// output. Failure to get memory for the tables or the output is fatal. Inline, so that a caller
// that passes PassKey (Pass) links only the first way, and the DLL carries no key schedule.
inline void Rc4Crypt(ByteBuffer input, ByteBuffer& output, ByteBuffer key) {
  if (key.block == PassKey.block)
    Rc4CryptWithPassKey(input, output);
  else
    Rc4CryptWithKeySchedule(input, output, key);
}
