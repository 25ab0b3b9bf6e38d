#include "plugin.h"

#include "buffer/byte_buffer.h"
#include "buffer/memory.h"
#include "cipher/pass_key.h"
#include "cipher/rc4.h"

extern "C" void PLUGIN_CALL Pass(const void* data, int32_t length, void** outData, int32_t* outLength) {
  if (length <= 0) {
    *outLength = 0;
    *outData = nullptr;
    return;
  }

  ByteBuffer input = BufferFromAddress(data, length);
  ByteBuffer output;
  Rc4Crypt(input, output, PassKey);

  // Length first, then the address; each is read back from the caller's variable, as the caller
  // will see it.
  *outLength = BufferLength(output);
  *outData = AllocOrNull(static_cast<uint32_t>(*outLength));
  if (*outData != nullptr) CopyOut(output, *outData);

  ReleaseBuffer(input);
  ReleaseBuffer(output);
}
