// Memory operations: every allocation and release of the library goes through here.
#pragma once

#include <cstdint>

// A new heap block of `size` bytes; never null: on failure the process ends through ReportFatal,
// with a message that names `size`.
void* AllocOrDie(uint32_t size);

// A new heap block of `size` bytes, or null; nothing is reported. Used only for the block handed to
// the caller, who decides what a failure means.
void* AllocOrNull(uint32_t size);

// Releases a heap block; null is ignored.
void FreeBlock(void* block);

// The one fatal path: an error box with `message` (UTF-16, zero-terminated), then the process ends
// with exit code -1.
[[noreturn]] void ReportFatal(const char16_t* message);

// Room for the longest allocation-failure message, terminator included.
constexpr int kAllocationMessageCapacity = 64;

// Writes the allocation-failure message for `size` into `message`.
void FormatAllocationFailure(uint32_t size, char16_t (&message)[kAllocationMessageCapacity]);
