// libFuzzer target over the native core. The input picks a key (1 to 256 bytes), the data and a
// point to split it at; every property below must hold for all of them.
#include <cstdlib>
#include <vector>

#include "buffer/byte_buffer.h"
#include "buffer/memory.h"
#include "cipher/pass_key.h"
#include "cipher/rc4.h"
#include "plugin.h"
#include "reference_rc4.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();  // libFuzzer reports the input that got here
}

std::vector<uint8_t> Crypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  ByteBuffer keyBuffer = BufferFromAddress(key.data(), static_cast<int32_t>(key.size()));
  ByteBuffer input = BufferFromAddress(data.data(), static_cast<int32_t>(data.size()));
  ByteBuffer output;
  Rc4Crypt(input, output, keyBuffer);
  std::vector<uint8_t> result(BufferBytes(output), BufferBytes(output) + BufferLength(output));
  ReleaseBuffer(keyBuffer);
  ReleaseBuffer(input);
  ReleaseBuffer(output);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 3) return 0;
  const size_t keyLength = 1 + bytes[0] % (size - 2 < 256 ? size - 2 : 256);
  const std::vector<uint8_t> key(bytes + 2, bytes + 2 + keyLength);
  const std::vector<uint8_t> data(bytes + 2 + keyLength, bytes + size);
  if (data.empty()) return 0;

  // The transform is RC4, byte for byte, and its own inverse.
  const std::vector<uint8_t> once = Crypt(key, data);
  Require(once == ReferenceRc4(key, data));
  Require(Crypt(key, once) == data);

  // A stream combined in two pieces equals one pass.
  uint8_t s[256];
  uint8_t t[256];
  Rc4Stream stream = Rc4ScheduleKey(s, t, key.data(), static_cast<int32_t>(key.size()));
  const size_t split = bytes[1] * data.size() / 256;
  std::vector<uint8_t> pieces(data.size());
  Rc4Combine(stream, data.data(), pieces.data(), split);
  Rc4Combine(stream, data.data() + split, pieces.data() + split, data.size() - split);
  Require(pieces == once);

  // Pass under the built-in key.
  void* block = nullptr;
  int32_t length = 0;
  Pass(data.data(), static_cast<int32_t>(data.size()), &block, &length);
  Require(length == static_cast<int32_t>(data.size()) && block != nullptr);
  const std::vector<uint8_t> builtIn(BufferBytes(PassKey), BufferBytes(PassKey) + BufferLength(PassKey));
  const auto* result = static_cast<const uint8_t*>(block);
  Require(std::vector<uint8_t>(result, result + length) == ReferenceRc4(builtIn, data));
  FreeBlock(block);
  return 0;
}
