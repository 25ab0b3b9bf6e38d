// Rc4Crypt under the built-in key, whose permutation the compiler scheduled when the library was
// built (pass_key.cpp): only copied here. The DLL needs nothing more, since Pass passes no other key.
#include "rc4.h"

#include <cstring>

#include "cipher/pass_key.h"
#include "rc4_transform.h"

void Rc4CryptWithPassKey(ByteBuffer input, ByteBuffer& output) {
  CryptWith(input, output, [](uint8_t* s, uint8_t*) {
    std::memcpy(s, PassKeySchedule.bytes, 256);
    return Rc4Stream{s, 0, 0};
  });
}
