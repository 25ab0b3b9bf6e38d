// The platform off Windows: the C library's heap, with hooks that let tests make any allocation
// fail and count the blocks left live. The fatal box becomes a line on standard error.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform.h"
#include "platform_portable.h"

namespace {

std::atomic<int64_t> allocationsBeforeFailure{-1};
std::atomic<uint64_t> largestAllowed{UINT64_MAX};
std::atomic<int64_t> liveBlocks{0};
std::atomic<int64_t> requests{0};
std::atomic<uint64_t> lastRequest{0};

bool InjectedFailure(uint32_t size) {
  requests.fetch_add(1, std::memory_order_relaxed);
  lastRequest.store(size, std::memory_order_relaxed);
  if (size > largestAllowed.load(std::memory_order_relaxed)) return true;
  if (allocationsBeforeFailure.load(std::memory_order_relaxed) < 0) return false;
  return allocationsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 0;
}

void WriteUtf8(const char16_t* text, std::FILE* to) {
  // The library's texts lie in the Basic Multilingual Plane, so one UTF-16 unit is one character.
  for (; *text; ++text) {
    const unsigned c = *text;
    if (c < 0x80) {
      std::fputc(static_cast<int>(c), to);
    } else if (c < 0x800) {
      std::fputc(static_cast<int>(0xC0 | c >> 6), to);
      std::fputc(static_cast<int>(0x80 | (c & 0x3F)), to);
    } else {
      std::fputc(static_cast<int>(0xE0 | c >> 12), to);
      std::fputc(static_cast<int>(0x80 | (c >> 6 & 0x3F)), to);
      std::fputc(static_cast<int>(0x80 | (c & 0x3F)), to);
    }
  }
}

}  // namespace

void PortableHeapFailAllocation(int64_t index) { allocationsBeforeFailure.store(index); }
void PortableHeapFailAbove(uint64_t size) { largestAllowed.store(size); }
int64_t PortableHeapLiveBlocks() { return liveBlocks.load(); }
int64_t PortableHeapRequests() { return requests.load(); }
uint64_t PortableHeapLastRequest() { return lastRequest.load(); }

void PlatformStartup() {}

void* PlatformAllocate(uint32_t size) {
  if (InjectedFailure(size)) return nullptr;
  void* block = std::malloc(size != 0 ? size : 1);
  if (block != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void PlatformRelease(void* block) {
  liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

void PlatformFatal(const char16_t* caption, const char16_t* text) {
  WriteUtf8(caption, stderr);
  std::fputs(": ", stderr);
  WriteUtf8(text, stderr);
  std::fputc('\n', stderr);
  std::exit(-1);
}
