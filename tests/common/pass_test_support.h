// What the native test programs share about Pass: calling it the way a host does, the key built
// in, the requests whose failure is fatal, and the check of RC4 output against RFC 6229.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "buffer/byte_buffer.h"
#include "buffer/memory.h"
#include "cipher/pass_key.h"
#include "pass_contract.h"
#include "plugin.h"
#include "rfc6229_vectors.h"

// One call of Pass; the block is copied out and released as a host would (FreeBlock is the
// portable build's HeapFree). Fails the test unless the call gives a block of the input's length.
inline std::vector<uint8_t> PassAndCopy(const std::vector<uint8_t>& data) {
  void* block = reinterpret_cast<void*>(0x1);
  int32_t length = -7;
  Pass(data.data(), static_cast<int32_t>(data.size()), &block, &length);
  EXPECT_EQ(length, static_cast<int32_t>(data.size()));
  EXPECT_NE(block, nullptr);
  if (block == nullptr || length <= 0) return {};
  const auto* first = static_cast<const uint8_t*>(block);
  std::vector<uint8_t> result(first, first + length);
  FreeBlock(block);
  return result;
}

// The key this build was configured with.
inline std::vector<uint8_t> BuiltInKey() {
  const uint8_t* key = BufferBytes(PassKey);
  return std::vector<uint8_t>(key, key + BufferLength(PassKey));
}

// The requests of a call over `n` bytes whose failure is fatal (pass_contract.h): each ends the
// process with an error naming the size asked for.
struct FatalAllocation {
  int index;      // 0 = the call's first request
  uint32_t size;  // the size the error names
};
inline std::vector<FatalAllocation> FatalAllocationsOf(uint32_t n) {
  std::vector<FatalAllocation> fatal;
  for (int k = 0; k < PASS_REQUESTS; ++k)
    if (k != PASS_HOST_BLOCK_REQUEST) fatal.push_back({k, PassRequestSize(k, n)});
  return fatal;
}
inline void PrintTo(const FatalAllocation& allocation, std::ostream* out) {
  *out << "allocation " << allocation.index << " of " << allocation.size << " bytes";
}

// Checks `keystream` (RC4 under RFC 6229's key over RFC6229_SPAN zero bytes) row by row.
inline void ExpectRfc6229Keystream(const std::vector<uint8_t>& keystream) {
  ASSERT_EQ(keystream.size(), static_cast<size_t>(RFC6229_SPAN));
  for (const Rfc6229Row& row : kRfc6229Rows) {
    EXPECT_EQ(std::vector<uint8_t>(keystream.begin() + row.offset, keystream.begin() + row.offset + 16),
              std::vector<uint8_t>(row.keystream, row.keystream + 16))
        << "offset " << row.offset;
  }
}
