// The process heap: HeapAlloc/HeapFree on the process heap under Windows, the C heap elsewhere
// (which keeps a few of the blocks a thread freed for its next allocations of their size).
#pragma once

#include <cstddef>
#include <cstdint>

void* PlatformHeapAlloc(size_t bytes);
// Frees a block that PlatformHeapAlloc gave for `bytes` bytes.
void PlatformHeapFree(void* block, size_t bytes);

// Makes the n-th allocation from now fail (1 is the next one); 0 turns failures off.
void PlatformHeapFailAllocation(uint32_t n);
