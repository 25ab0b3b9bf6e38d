// Addresses and values in the harness's reports, as 0x-prefixed hexadecimal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
  return text;
}
