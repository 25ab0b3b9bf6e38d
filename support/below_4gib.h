// Memory below 4 GiB, for running rc4_x86.S natively: assembled for x86-64, its memory operands
// name 32-bit registers and so reach only the low 4 GiB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline uint8_t* MapBelow4GiB(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("mmap(MAP_32BIT)");
    std::exit(1);
  }
  return static_cast<uint8_t*>(p);
}
