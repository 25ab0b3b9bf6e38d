/* The bytes the ARM64 host passes through Pass for a given length (arm64_host.c), which the native
 * side makes again to compare the result with OpenSSL's (arm64_pass_check.cpp). */
#ifndef ARM64_HOST_INPUT_H
#define ARM64_HOST_INPUT_H

#include <stdint.h>

static inline uint8_t ArmHostInput(int32_t length, int32_t k) {
  return (uint8_t)((uint32_t)k * 151u + (uint32_t)length * 7u + 1u);
}

#endif
