// The DLL links no C runtime, but the compiler may still emit calls to memcpy and memset (and the
// buffer code uses them), so the library brings its own, for 32-bit and x64 alike. String
// instructions keep them short and fast: whole machine words first, then the few bytes left.
#include <cstddef>

#if defined(__x86_64__)
#define PLUGIN_WORD_SUFFIX "q"
#else
#define PLUGIN_WORD_SUFFIX "l"
#endif

extern "C" void* memcpy(void* destination, const void* source, size_t size) {
  void* to = destination;
  size_t words = size / sizeof(size_t);
  size_t bytes = size % sizeof(size_t);
  asm volatile("rep movs" PLUGIN_WORD_SUFFIX : "+D"(to), "+S"(source), "+c"(words) : : "memory");
  asm volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(bytes) : : "memory");
  return destination;
}

extern "C" void* memset(void* destination, int value, size_t size) {
  void* to = destination;
  const size_t pattern = (~size_t{0} / 255) * static_cast<unsigned char>(value);  // the byte in every lane
  size_t words = size / sizeof(size_t);
  size_t bytes = size % sizeof(size_t);
  asm volatile("rep stos" PLUGIN_WORD_SUFFIX : "+D"(to), "+c"(words) : "a"(pattern) : "memory");
  asm volatile("rep stosb" : "+D"(to), "+c"(bytes) : "a"(pattern) : "memory");
  return destination;
}
