/*
 * Runs a Pass-shaped export as a host would. It allocates the input and both out-variables in
 * emulated memory, fills the out-variables with garbage and watches writes to them. It then calls
 * the export and collects what the call left behind into a PassResult. The public entry points
 * differ only in the export they call and the length they pass.
 */
#include "pass_caller.h"

#include <algorithm>

namespace {

constexpr uint64_t kGarbage = 0xcccccccccccccccc;
constexpr uint64_t kUndefinedUpperHalf = 0xdeadbeef00000000;

PassResult CallWithPassArguments(EmulatedDll& dll, uint64_t function, const std::vector<uint8_t>& data,
                                 int32_t length, uint32_t stackOffset) {
  dll.HostReset();
  const uint32_t pointerSize = dll.Cpu().PointerSize();
  const uint64_t input = dll.HostAllocate(static_cast<uint32_t>(data.size()));
  if (!data.empty()) dll.Write(input, data.data(), data.size());
  const uint64_t outData = dll.HostAllocate(pointerSize);
  const uint64_t outLength = dll.HostAllocate(4);
  // Garbage rather than zero lets outUntouched tell a call that never wrote an out-variable from
  // one that wrote zero.
  dll.Write(outData, &kGarbage, pointerSize);
  dll.Write(outLength, &kGarbage, 4);

  PassResult result;
  // Each watch records its variable's name only on the first write, so outWrites holds at most one
  // entry per variable, in first-write order.
  const auto firstWriteTo = [&result](const char* variable) {
    return [&result, variable](uint64_t) {
      if (std::find(result.outWrites.begin(), result.outWrites.end(), variable) == result.outWrites.end())
        result.outWrites.push_back(variable);
    };
  };
  std::function<void(uint64_t)> onAddressWrite = firstWriteTo("address");
  std::function<void(uint64_t)> onLengthWrite = firstWriteTo("length");
  // The watches receive the addresses of these two local std::function objects, which live only
  // until this function returns.
  const uc_hook addressWatch = dll.WatchWrites(outData, outData + pointerSize, &onAddressWrite);
  const uc_hook lengthWatch = dll.WatchWrites(outLength, outLength + 4, &onLengthWrite);
  // The length goes in with garbage above its low 32 bits. For example, 40 becomes
  // 0xdeadbeef00000028, so a callee that reads the whole 64-bit register sees a huge value.
  result.call = dll.Call(function, {input, kUndefinedUpperHalf | static_cast<uint32_t>(length), outData, outLength},
                         stackOffset);
  dll.RemoveWatch(addressWatch);
  dll.RemoveWatch(lengthWatch);
  if (result.outWrites == std::vector<std::string>{"address", "length"})
    result.call.problems.push_back("the address variable was written before the length variable");
  result.block = dll.ReadPointer(outData);
  const uint32_t lengthBits = dll.ReadUint32(outLength);
  result.length = static_cast<int32_t>(lengthBits);
  // With a 4-byte pointer only the low 32 bits of the garbage were written, so the comparison uses
  // that truncated value.
  result.outUntouched = lengthBits == static_cast<uint32_t>(kGarbage) &&
                        result.block == (pointerSize == 8 ? kGarbage : static_cast<uint32_t>(kGarbage));
  // A negative length would convert to an enormous size_t, so only a positive one is used as the
  // read size.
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

bool ReleaseHostBlock(EmulatedDll& dll, uint64_t block) { return dll.Heap().Release(HeapLedger::kHandle, 0, block); }
