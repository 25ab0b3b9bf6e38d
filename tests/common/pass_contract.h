/* Pass's contract as cases: the one table every host that checks the contract runs, natively over
 * the portable heap (unit/pass_test.cpp, unit/fatal_path_test.cpp), on the real DLL of each
 * architecture in the emulator (emulator/pass_emulated_test.cpp) and under Wine (wine/host_test.cpp,
 * wine/failing_heap_host.cpp, and hosts/host_checks.h for the linked hosts and the ARM64 one).
 * Plain C with no C runtime, as host_checks.h is. */
#ifndef PASS_CONTRACT_H
#define PASS_CONTRACT_H

#include <stdint.h>

/* Lengths whose result is RC4 under the key, the same length in a new block each call, and whose
 * result passed again gives the input back: single bytes, each side of a 16-byte group and of the
 * 256-byte wrap of i, and past 64 KiB. (rc4_path_lengths.h has every path of the loops.) */
static const int32_t kPassLengths[] = {1, 3, 15, 16, 17, 255, 256, 257, 1000, 65539};

/* Lengths that give length 0 and a null block, and read nothing and ask the heap for nothing. */
static const int32_t kPassNonPositiveLengths[] = {0, -1, INT32_MIN};

/* A call over n > 0 bytes asks the process heap for five blocks, in this order: the copy of the
 * input and, after the two tables, the working output, each a ByteBuffer (8 bytes of header before
 * its bytes); the two 256-byte tables, ByteBuffers too; the host's block of n bytes. The first four
 * are working memory, whose failure is fatal (the box naming the size, exit code -1); the host's
 * block alone fails softly (a null address, the length still written). */
#define PASS_REQUESTS 5
#define PASS_HOST_BLOCK_REQUEST 4 /* counted from 0 */
static inline uint32_t PassRequestSize(int request, uint32_t n) {
  return request == PASS_HOST_BLOCK_REQUEST ? n : (request == 1 || request == 2) ? 264u : n + 8u;
}

/* The largest length: its copy asks for exactly its size and the header, which no 32-bit heap
 * gives, so the call ends the process naming that size. */
#define PASS_LARGEST_LENGTH INT32_MAX
#define PASS_LARGEST_REQUEST 2147483655u

#endif
