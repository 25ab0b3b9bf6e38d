// What each RC4 implementation provides: rc4_portable.cpp with rc4_portable_schedule.cpp (C++, for
// any target), rc4_x86_64_glue.cpp with rc4_x86_64.S and the portable schedule (x86-64), or
// rc4_i386_glue.cpp with rc4_i386.S (the 32-bit DLL). cmake/Sources.cmake picks one set per build;
// rc4.cpp holds what they share. Rc4Combine, declared in rc4.h, is the other half of each.
#pragma once

#include <cstdint>

// Fills S with the identity permutation, then runs the key schedule over it with the key repeated
// over T's 256 positions.
void Rc4PermuteByKey(uint8_t* s, const uint8_t* t);
