// The key built into the library, fixed when it is built (the PASS_KEY build setting). It lives in
// read-only data and is never released.
#pragma once

#include "buffer/byte_buffer.h"

constexpr int32_t kPassKeyLength = 16;

extern const ByteBuffer PassKey;
