// Controls of the portable platform, for tests: make allocations fail, and count what is live.
#pragma once

#include <cstdint>

// The allocation `index` from now (0 = the very next) fails; a negative index fails none.
void PortableHeapFailAllocation(int64_t index);

// Every request for more than `size` bytes fails, as it would in a 32-bit process; the default
// lets every request through.
void PortableHeapFailAbove(uint64_t size);

// Blocks allocated and not yet released.
int64_t PortableHeapLiveBlocks();

// Allocation requests made since the program started, failed ones included.
int64_t PortableHeapRequests();

// The size of the most recent allocation request.
uint64_t PortableHeapLastRequest();
