// Calling Pass in an emulated DLL the way a host does: input and out-variables in host memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulated_dll.h"

struct PassResult {
  CallOutcome call;
  int32_t length = 0;               // what Pass wrote to the length variable
  uint64_t block = 0;               // what Pass wrote to the address variable
  bool outUntouched = false;        // both out-variables still hold the garbage they started with
  std::vector<uint8_t> bytes;       // the block's contents, when there is one
  std::vector<uint8_t> inputAfter;  // the host's input bytes after the call
  std::vector<std::string> outWrites;  // "length" and "address", in the order Pass first wrote each
};

// Calls Pass on `data`, passing `length` (the data's size unless given). The out-variables start
// out holding garbage, as a host's might, and so does the upper half of the length's register on a
// 64-bit CPU, which the convention leaves undefined for a 32-bit argument. A watch on the two
// out-variables sees the order of Pass's writes: writing the address before the length is one of
// the call's problems.
PassResult CallPass(EmulatedDll& dll, const std::vector<uint8_t>& data, uint32_t stackOffset = 0);
PassResult CallPassWithLength(EmulatedDll& dll, const std::vector<uint8_t>& data, int32_t length,
                              uint32_t stackOffset = 0);

// Calls the export `name`, which takes Pass's arguments, the same way.
PassResult CallPassLike(EmulatedDll& dll, const std::string& name, const std::vector<uint8_t>& data);

// What the host does with a block it no longer needs: HeapFree on the process heap.
bool ReleaseHostBlock(EmulatedDll& dll, uint64_t block);
