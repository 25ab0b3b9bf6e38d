// The key built into the library, fixed when it is built (the PASS_KEY build setting). It lives in
// read-only data and is never released.
#pragma once

#include "buffer/byte_buffer.h"
#include "cipher/rc4_build_time.h"

constexpr int32_t kPassKeyLength = 16;

extern const ByteBuffer PassKey;

// The permutation RC4's key schedule makes from PassKey, computed by the compiler.
extern const Rc4Permutation PassKeySchedule;

// The first `length` bytes of PassKey's keystream and RC4's state after them (S, and i and j as an
// Rc4Stream holds them), computed by the compiler: every call's keystream starts with these bytes.
// `length` is the PLUGIN_KEYSTREAM_PREFIX build setting; 0 leaves S as PassKeySchedule.
struct Rc4KeystreamPrefix {
  const uint8_t* keystream;
  uint32_t length;
  const uint8_t* s;  // 256 bytes
  uint8_t i;
  uint8_t j;
};

extern const Rc4KeystreamPrefix PassKeyPrefix;
