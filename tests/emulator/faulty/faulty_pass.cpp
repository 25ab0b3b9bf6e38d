// Stand-ins for Pass that each make one mistake a faulty build of Plugin.dll could make. They are
// built like the DLL and run in the emulator by the harness's own tests, which require every
// mistake to be reported: a harness that lets them pass would let the real DLL's pass too.
#include <windows.h>

#include <stdint.h>

namespace {

uint8_t* NewBlock(int32_t length) {
  return static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(length)));
}

// Where PassKeepingItsEndInStaticData's loop stops: one variable for every call at once.
const uint8_t* volatile loopEnd;

}  // namespace

extern "C" {

// Copies the input into a block of the right size, then writes one byte past its end.
__declspec(dllexport) void __stdcall PassOverrunning(const uint8_t* data, int32_t length, void** block,
                                                     int32_t* blockLength) {
  *blockLength = length;
  volatile uint8_t* out = NewBlock(length);
  for (int32_t i = 0; i < length; ++i) out[i] = data[i];
  out[length] = 0;
  *block = const_cast<uint8_t*>(out);
}

// Hands back the right block, but writes its address before the length.
__declspec(dllexport) void __stdcall PassWritingTheAddressFirst(const uint8_t* data, int32_t length, void** block,
                                                                int32_t* blockLength) {
  volatile uint8_t* out = NewBlock(length);
  for (int32_t i = 0; i < length; ++i) out[i] = data[i];
  *static_cast<void* volatile*>(block) = const_cast<uint8_t*>(out);
  *static_cast<volatile int32_t*>(blockLength) = length;
}

// Reads one byte past the end of the host's input while copying it.
__declspec(dllexport) void __stdcall PassOverReading(const uint8_t* data, int32_t length, void** block,
                                                     int32_t* blockLength) {
  *blockLength = length;
  volatile uint8_t* out = NewBlock(length);
  const volatile uint8_t* in = data;
  for (int32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(in[i] | (in[i + 1] & 0));
  *block = const_cast<uint8_t*>(out);
}

// Stores the length as 8 bytes into the host's 4-byte variable.
__declspec(dllexport) void __stdcall PassOverwritingLength(const uint8_t* data, int32_t length, void** block,
                                                           int32_t* blockLength) {
  *reinterpret_cast<volatile int64_t*>(blockLength) = length;
  volatile uint8_t* out = NewBlock(length);
  for (int32_t i = 0; i < length; ++i) out[i] = data[i];
  *block = const_cast<uint8_t*>(out);
}

// Keeps its copy loop's end pointer in writable static data, as a loop short of registers might:
// right on one thread, while two calls at once run to each other's end.
__declspec(dllexport) void __stdcall PassKeepingItsEndInStaticData(const uint8_t* data, int32_t length, void** block,
                                                                   int32_t* blockLength) {
  *blockLength = length;
  volatile uint8_t* out = NewBlock(length);
  *block = const_cast<uint8_t*>(out);
  loopEnd = data + length;
  for (const uint8_t* in = data; in != loopEnd; ++in) *out++ = *in;
}

BOOL WINAPI FaultyPassEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
