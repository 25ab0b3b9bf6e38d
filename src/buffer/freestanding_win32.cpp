// The DLL links no C runtime, but the compiler may still emit calls to memcpy and memset (and the
// buffer code uses them), so the library brings its own. String instructions keep them short and
// fast: whole words first, then the few bytes left.
#include <cstddef>

extern "C" void* memcpy(void* destination, const void* source, size_t size) {
  void* to = destination;
  size_t words = size / 4;
  size_t bytes = size % 4;
  asm volatile("rep movsl\n\tmovl %[bytes], %%ecx\n\trep movsb"
               : "+D"(to), "+S"(source), "+c"(words)
               : [bytes] "r"(bytes)
               : "memory");
  return destination;
}

extern "C" void* memset(void* destination, int value, size_t size) {
  void* to = destination;
  const unsigned pattern = 0x01010101u * static_cast<unsigned char>(value);
  size_t words = size / 4;
  size_t bytes = size % 4;
  asm volatile("rep stosl\n\tmovl %[bytes], %%ecx\n\trep stosb"
               : "+D"(to), "+c"(words)
               : "a"(pattern), [bytes] "r"(bytes)
               : "memory");
  return destination;
}
