// The process heap: HeapAlloc/HeapFree on the process heap under Windows, the C heap elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

void* PlatformHeapAlloc(size_t bytes);
void PlatformHeapFree(void* block);

// Makes the n-th allocation from now fail (1 is the next one); 0 turns failures off.
void PlatformHeapFailAllocation(uint32_t n);
