// What each RC4 implementation provides: rc4_portable.cpp with rc4_portable_schedule.cpp (C++, for
// any target), rc4_x64_glue.cpp with rc4_x64.S and the portable schedule (x86-64), or
// rc4_x86_glue.cpp with rc4_x86.S (the 32-bit DLL), each with an XOR of known keystream
// (rc4_xor_sse2.cpp, rc4_xor_neon.cpp or rc4_xor_portable.cpp). cmake/Sources.cmake picks one set
// per build; rc4.cpp holds what they share. Rc4Combine, declared in rc4.h, is the other half of each.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills S with the identity permutation, then runs the key schedule over it with the key repeated
// over T's 256 positions.
void Rc4PermuteByKey(uint8_t* s, const uint8_t* t);

// out[k] = in[k] XOR keystream[k] for k < n: the part of a call whose keystream was made when the
// library was built. No alignment is assumed of any of the three.
void XorWithKeystream(const uint8_t* in, const uint8_t* keystream, uint8_t* out, size_t n);
