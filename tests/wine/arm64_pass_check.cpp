// The native half of the ARM64 host test (arm64_host_test.sh): the lengths the host is to pass, and
// the check of what it printed against OpenSSL's RC4 under the test key.
//   arm64_pass_check lengths   prints the shared path lengths (rc4_path_lengths.h), space-separated
//   arm64_pass_check verify    reads the host's output on stdin; every "pass LENGTH HEX" line must
//                              be OpenSSL's RC4 of ArmHostInput(LENGTH), and every path length must
//                              have one; prints "N passed, M failed"
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "arm64_host_input.h"
#include "rc4_path_lengths.h"
#include "reference_rc4.h"
#include "rfc6229_vectors.h"

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

int Verify() {
  std::set<size_t> expected;
  for (const Rc4PathLengths& row : kRc4PathLengths)
    for (size_t k = 0; k < row.count; ++k) expected.insert(row.lengths[k]);
  int passed = 0;
  int failed = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word, hex;
    size_t length = 0;
    if (!(words >> word) || word != "pass" || !(words >> length)) continue;
    words >> hex;
    std::vector<uint8_t> input(length);
    for (size_t k = 0; k < length; ++k) input[k] = ArmHostInput(static_cast<int32_t>(length), static_cast<int32_t>(k));
    const std::vector<uint8_t> key(kRfc6229Key, kRfc6229Key + 16);
    if (hex == Hex(ReferenceRc4(key, input))) {
      ++passed;
    } else {
      ++failed;
      std::printf("FAILED: Pass over %zu bytes on ARM64 differs from OpenSSL's RC4\n", length);
    }
    expected.erase(length);
  }
  for (size_t length : expected) {
    ++failed;
    std::printf("FAILED: the host printed no result for %zu bytes\n", length);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode == "lengths") {
    for (const Rc4PathLengths& row : kRc4PathLengths)
      for (size_t k = 0; k < row.count; ++k) std::printf("%zu ", row.lengths[k]);
    std::printf("\n");
    return 0;
  }
  if (mode == "verify") return Verify();
  std::fprintf(stderr, "usage: arm64_pass_check lengths | verify < host-output\n");
  return 2;
}
