// The 64-bit DLL's own memcpy and memset (it links no C runtime, and the compiler may still emit
// calls to them): eight bytes at a time with the string instructions, then the few bytes left.
#include <cstddef>
#include <cstdint>

extern "C" void* memcpy(void* destination, const void* source, size_t size) {
  void* to = destination;
  size_t words = size / 8;
  size_t bytes = size % 8;
  asm volatile("rep movsq\n\tmovq %[bytes], %%rcx\n\trep movsb"
               : "+D"(to), "+S"(source), "+c"(words)
               : [bytes] "r"(bytes)
               : "memory");
  return destination;
}

extern "C" void* memset(void* destination, int value, size_t size) {
  void* to = destination;
  const uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(value);
  size_t words = size / 8;
  size_t bytes = size % 8;
  asm volatile("rep stosq\n\tmovq %[bytes], %%rcx\n\trep stosb"
               : "+D"(to), "+c"(words)
               : "a"(pattern), [bytes] "r"(bytes)
               : "memory");
  return destination;
}
