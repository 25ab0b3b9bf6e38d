// The XOR of known keystream on x86 and x86-64 with SSE2: the x86-64 baseline, and required by the
// 32-bit DLL already (rc4_x86.S uses it), though not by its compiler's baseline: hence the pragma,
// which covers every function below, the loop's template too.
#if defined(__i386__)
#pragma GCC target("sse2")
#endif

#include <emmintrin.h>

#include "rc4_implementation.h"
#include "rc4_xor_loop.h"

void XorWithKeystream(const uint8_t* in, const uint8_t* keystream, uint8_t* out, size_t n) {
  XorInSixteens(in, keystream, out, n, [](const uint8_t* data, const uint8_t* known, uint8_t* to) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(known));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_xor_si128(a, b));
  });
}
