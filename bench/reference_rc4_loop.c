/* A benchmark reference, not part of any build: RC4's keystream loop as it is commonly written in C,
 * which bench/report.sh --mca compiles with the ARM64 DLL's flags and sets beside the DLL's own loop.
 * Written from the algorithm: 32-bit entries, i and j in locals and masked at every step, each byte
 * loaded and XORed on its own, eight steps to a pass of the loop. */
#include <stddef.h>
#include <stdint.h>

struct ReferenceRc4 {
  uint32_t i, j;
  uint32_t s[256];
};

#define REFERENCE_RC4_STEP(k)                 \
  i = (i + 1) & 0xff;                         \
  si = s[i];                                  \
  j = (j + si) & 0xff;                        \
  sj = s[j];                                  \
  s[i] = sj;                                  \
  s[j] = si;                                  \
  out[k] = in[k] ^ (uint8_t)s[(si + sj) & 0xff];

void ReferenceRc4Combine(struct ReferenceRc4* state, const uint8_t* in, uint8_t* out, size_t n) {
  uint32_t* s = state->s;
  uint32_t i = state->i, j = state->j, si, sj;
  for (size_t passes = n / 8; passes > 0; --passes) {
    REFERENCE_RC4_STEP(0) REFERENCE_RC4_STEP(1) REFERENCE_RC4_STEP(2) REFERENCE_RC4_STEP(3)
    REFERENCE_RC4_STEP(4) REFERENCE_RC4_STEP(5) REFERENCE_RC4_STEP(6) REFERENCE_RC4_STEP(7)
    in += 8;
    out += 8;
  }
  for (n %= 8; n > 0; --n) {
    REFERENCE_RC4_STEP(0)
    ++in;
    ++out;
  }
  state->i = i;
  state->j = j;
}
