// The values the harness gives the registers a callee must keep: register `index` of a call `depth`
// calls deep (0: the host's call). Every byte differs from the same byte of every other register's
// marker and from the other bytes of its own, and the markers of one depth differ from those of the
// next, so that a swap, a partial write or a value put back from the wrong call shows.
#pragma once

#include <cstdint>
#include <string>

inline uint64_t RegisterMarker(int index, uint32_t depth) {
  uint64_t value = 0;
  for (int byte = 0; byte < 8; ++byte)
    value |= uint64_t{static_cast<uint8_t>(0x40 + 8 * index + byte + 0x35 * depth)} << (8 * byte);
  return value;
}

// The names of the registers whose value is not the one expected, separated by spaces.
template <typename Value>
std::string ChangedRegisters(const Value* expected, const Value* seen, const char* const* names, int count) {
  std::string changed;
  for (int k = 0; k < count; ++k)
    if (expected[k] != seen[k]) changed += std::string(changed.empty() ? "" : " ") + names[k];
  return changed;
}
