/*
 * Allocates and frees on the platform's heap, with a shared countdown that can make one chosen
 * allocation return null.
 */
#include "frame/platform_heap.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace {
// Counts down to a refused allocation; 0 means none is planned.
std::atomic<uint32_t> allocationsUntilFailure{0};

// After a plan of 3, two calls lower the count to 1 and the third takes it to 0 and reports
// failure. A lost exchange reloads `left`, so concurrent callers each use up their own step.
bool PlannedFailure() {
  uint32_t left = allocationsUntilFailure.load(std::memory_order_relaxed);
  while (left != 0) {
    if (allocationsUntilFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return left == 1;
    }
  }
  return false;
}
}  // namespace

void PlatformHeapFailAllocation(uint32_t n) {
  allocationsUntilFailure.store(n, std::memory_order_relaxed);
}

void* PlatformHeapAlloc(size_t bytes) {
  if (PlannedFailure()) {
    return nullptr;
  }
#if defined(_WIN32)
  return HeapAlloc(GetProcessHeap(), 0, bytes);
#else
  return std::malloc(bytes);
#endif
}

void PlatformHeapFree(void* block) {
#if defined(_WIN32)
  HeapFree(GetProcessHeap(), 0, block);
#else
  std::free(block);
#endif
}
