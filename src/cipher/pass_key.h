// The key built into the library, fixed when it is built (the PASS_KEY build setting). It lives in
// read-only data and is never released.
#pragma once

#include "buffer/byte_buffer.h"
#include "cipher/rc4_build_time.h"

constexpr int32_t kPassKeyLength = 16;

extern const ByteBuffer PassKey;

// The permutation RC4's key schedule makes from PassKey, computed by the compiler.
extern const Rc4Permutation PassKeySchedule;
