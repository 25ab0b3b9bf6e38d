// The few things the library needs from its platform. Windows gets them from KERNEL32 (and USER32);
// the portable build (tests, benchmarks, the command-line tool) from the C library, with hooks that
// let tests make allocations fail.
#pragma once

#include <cstdint>

// Fetches whatever the platform needs before the first allocation (the process heap handle).
void PlatformStartup();

// A block of exactly `size` bytes from the process heap, not zeroed, or null.
void* PlatformAllocate(uint32_t size);

void PlatformRelease(void* block);

// Shows the error to the user and ends the process with exit code -1. Both texts are UTF-16 and
// zero-terminated.
[[noreturn]] void PlatformFatal(const char16_t* caption, const char16_t* text);
