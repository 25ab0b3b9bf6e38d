// Rc4Crypt under the built-in key, whose keystream starts the same on every call: the compiler
// scheduled the key and made the first PassKeyPrefix.length bytes of its keystream when the library
// was built (pass_key.cpp). A call XORs those bytes in and runs the loops from the state after them
// for the rest. The DLL needs nothing more, since Pass passes no other key.
#include "rc4.h"

#include <cstring>

#include "cipher/pass_key.h"
#include "rc4_implementation.h"
#include "rc4_transform.h"

void Rc4CryptWithPassKey(ByteBuffer input, ByteBuffer& output) {
  CryptWith(input, output, [](uint8_t* s, uint8_t*, const uint8_t* in, uint8_t* out, uint32_t n) {
    const uint32_t known = n < PassKeyPrefix.length ? n : PassKeyPrefix.length;
    // The loops first: fewer values then live across the calls, which keeps this frame small.
    if (known < n) {
      std::memcpy(s, PassKeyPrefix.s, 256);
      Rc4Stream stream{s, PassKeyPrefix.i, PassKeyPrefix.j};
      Rc4Combine(stream, in + known, out + known, n - known);
    }
    XorWithKeystream(in, PassKeyPrefix.keystream, out, known);
  });
}
