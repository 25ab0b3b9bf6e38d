// One timing method for both sides of bench/dll64_vs_openssl.sh: the 64-bit Pass under Wine and
// OpenSSL's RC4 natively. Each call is timed alone with the time-stamp counter (fenced, so the
// timed instructions cannot drift outside the two reads), many times per size, and the median is
// printed, one line per size: "SIDE SIZE CYCLES_PER_CALL". The data is the same on both sides.
#pragma once

#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace cycle_timing {

constexpr size_t kSizes[] = {16, 256, 4 << 10, 64 << 10, 1 << 20, 16 << 20};

inline std::vector<uint8_t> Data(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t k = 0; k < size; ++k) data[k] = static_cast<uint8_t>(k * 131 + 7);
  return data;
}

// Enough calls per size for a stable median (at least 64 MiB in all, or 20001 calls), never fewer
// than 7.
inline int CallsFor(size_t size) {
  const size_t calls = (size_t{64} << 20) / size;
  return static_cast<int>(std::clamp<size_t>(calls, 7, 20001));
}

inline uint64_t Stamp() {
  _mm_lfence();
  const uint64_t t = __rdtsc();
  _mm_lfence();
  return t;
}

// Times `call(data, size)` for every size and prints the medians under `side`.
template <typename Call>
void TimeEverySize(const char* side, Call call) {
  for (size_t size : kSizes) {
    const auto data = Data(size);
    for (int warm = 0; warm < 3; ++warm) call(data.data(), size);
    std::vector<uint64_t> cycles(CallsFor(size));
    for (auto& c : cycles) {
      const uint64_t start = Stamp();
      call(data.data(), size);
      c = Stamp() - start;
    }
    std::nth_element(cycles.begin(), cycles.begin() + cycles.size() / 2, cycles.end());
    std::printf("%s %zu %llu\n", side, size, static_cast<unsigned long long>(cycles[cycles.size() / 2]));
  }
  std::fflush(stdout);
}

}  // namespace cycle_timing
