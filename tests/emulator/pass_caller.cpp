#include "pass_caller.h"

namespace {

PassResult CallWithPassArguments(EmulatedDll& dll, uint32_t function, const std::vector<uint8_t>& data,
                                 int32_t length, uint32_t stackOffset) {
  dll.HostReset();
  const uint32_t input = dll.HostAllocate(static_cast<uint32_t>(data.size()));
  if (!data.empty()) dll.Write(input, data.data(), data.size());
  const uint32_t outData = dll.HostAllocate(4);
  const uint32_t outLength = dll.HostAllocate(4);
  const uint32_t garbage = 0xcccccccc;
  dll.Write(outData, &garbage, 4);
  dll.Write(outLength, &garbage, 4);

  PassResult result;
  result.call = dll.Call(function, {input, static_cast<uint32_t>(length), outData, outLength},
                         stackOffset);
  result.block = dll.ReadWord(outData);
  result.length = static_cast<int32_t>(dll.ReadWord(outLength));
  if (result.call.returned && result.block != 0 && result.length > 0)
    result.bytes = dll.Read(result.block, static_cast<size_t>(result.length));
  if (!data.empty()) result.inputAfter = dll.Read(input, data.size());
  return result;
}

}  // namespace

PassResult CallPass(EmulatedDll& dll, const std::vector<uint8_t>& data, uint32_t stackOffset) {
  return CallPassWithLength(dll, data, static_cast<int32_t>(data.size()), stackOffset);
}

PassResult CallPassWithLength(EmulatedDll& dll, const std::vector<uint8_t>& data, int32_t length,
                              uint32_t stackOffset) {
  return CallWithPassArguments(dll, dll.ExportByName("Pass"), data, length, stackOffset);
}

PassResult CallPassLike(EmulatedDll& dll, const std::string& name, const std::vector<uint8_t>& data) {
  return CallWithPassArguments(dll, dll.ExportByName(name), data, static_cast<int32_t>(data.size()), 0);
}

bool ReleaseHostBlock(EmulatedDll& dll, uint32_t block) { return dll.Heap().Release(HeapLedger::kHandle, 0, block); }
