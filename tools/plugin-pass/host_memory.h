// What a 32-bit host needs to restore a file with one call of Pass. Pass holds a copy of the input,
// its working output and the result block at once, so besides the host's own copy of the data it
// needs three times the data in free heap. Measured under 32-bit Wine with the host holding the
// data: 250 MB restored, 300-450 MB gave a null block, 520 MB ended the process. Above the largest
// size seen to work, plugin-pass warns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

constexpr uint64_t kLargestSizeSeenToWork = 250'000'000;
constexpr uint64_t kHostBytesPerDataByte = 4;  // the host's copy, then input copy, output and result

// One line for standard error when `size` bytes are more than a 32-bit host can count on.
std::optional<std::string> HostMemoryWarning(const std::string& label, uint64_t size);
