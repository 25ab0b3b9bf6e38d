// Times OpenSSL's RC4 natively the way bench/pass_cycles.cpp times Pass: a fresh key schedule and
// the whole input per call, into a buffer made once. Prints "openssl SIZE CYCLES_PER_CALL".
#include <openssl/rc4.h>

#include <iterator>
#include <vector>

#include "cycle_timing.h"

int main() {
  // Pass's key length; the bytes do not change the time.
  static const uint8_t key[16] = {0x3a, 0x9f, 0x1c, 0x7e, 0x52, 0xd0, 0x4b, 0x86,
                                  0xa1, 0xe7, 0xc0, 0xf3, 0x9b, 0x2d, 0x64, 0x58};
  std::vector<uint8_t> out(cycle_timing::kSizes[std::size(cycle_timing::kSizes) - 1]);
  cycle_timing::TimeEverySize("openssl", [&](const uint8_t* data, size_t size) {
    RC4_KEY schedule;
    RC4_set_key(&schedule, 16, key);
    RC4(&schedule, size, data, out.data());
  });
  return 0;
}
