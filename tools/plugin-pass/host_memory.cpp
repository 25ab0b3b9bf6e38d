/*
 * Builds the warning for sizes above kLargestSizeSeenToWork, quoting the free heap a 32-bit host
 * would need.
 */
#include "host_memory.h"

std::optional<std::string> HostMemoryWarning(const std::string& label, uint64_t size) {
  if (size <= kLargestSizeSeenToWork) return std::nullopt;
  // For example, 300000000 bytes asks for 1200000000 bytes of free heap.
  return "warning: " + label + " is " + std::to_string(size) +
         " bytes; a 32-bit host restoring it with one Pass call " + "needs about " +
         std::to_string(size * kHostBytesPerDataByte) +
         " bytes of free heap (its own copy, then three times the data inside Pass), and " +
         std::to_string(kLargestSizeSeenToWork) + " bytes of data is the most seen to work";
}
