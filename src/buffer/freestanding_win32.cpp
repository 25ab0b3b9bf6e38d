// The DLL links no C runtime, but the compiler may still emit calls to memcpy and memset (and the
// buffer code uses them), so the library brings its own, for every architecture: whole machine
// words first, then the few bytes left.
#include <cstddef>
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)

// x86's string instructions keep them short and fast.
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

#elif defined(__aarch64__)

// ARM64 has no string instructions: plain loops over 8-byte words, which Windows on ARM64 lets
// load and store at any alignment. A compiler may recognise such loops as a copy or a fill and turn
// them into calls to memcpy and memset, which here would be endless recursion; no_builtin forbids
// that outright, where otherwise only the compiler's own care over these two names would.
using UnalignedWord = uint64_t __attribute__((aligned(1), may_alias));

extern "C" __attribute__((no_builtin("memcpy"))) void* memcpy(void* destination, const void* source,
                                                               size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  auto* from = static_cast<const unsigned char*>(source);
  for (; size >= sizeof(uint64_t); size -= sizeof(uint64_t), to += sizeof(uint64_t), from += sizeof(uint64_t))
    *reinterpret_cast<UnalignedWord*>(to) = *reinterpret_cast<const UnalignedWord*>(from);
  for (; size > 0; --size) *to++ = *from++;
  return destination;
}

extern "C" __attribute__((no_builtin("memset"))) void* memset(void* destination, int value, size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const uint64_t pattern = (~uint64_t{0} / 255) * static_cast<unsigned char>(value);  // the byte in every lane
  for (; size >= sizeof(uint64_t); size -= sizeof(uint64_t), to += sizeof(uint64_t))
    *reinterpret_cast<UnalignedWord*>(to) = pattern;
  for (; size > 0; --size) *to++ = static_cast<unsigned char>(value);
  return destination;
}

#else
#error "freestanding_win32.cpp: no memcpy and memset for this architecture yet"
#endif
