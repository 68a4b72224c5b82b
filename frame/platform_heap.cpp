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

bool PlannedFailure() {
  uint32_t left = allocationsUntilFailure.load(std::memory_order_relaxed);
  while (left != 0) {
    if (allocationsUntilFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return left == 1;
    }
  }
  return false;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELMO_HEAP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KELMO_HEAP_SANITIZED 1
#endif

// On the C heap, the last blocks a thread freed wait for its next allocations of the same
// size: one document after another then takes its instance, reader and buffer from here, not
// from malloc. The blocks go back to the heap when the thread ends. Not under AddressSanitizer,
// which must see every block freed to find a use after the free, nor with the Windows process
// heap, whose calls stay one for one.
#if !defined(_WIN32) && !defined(KELMO_HEAP_SANITIZED)
constexpr int kKeptBlockCount = 3;

class KeptBlocks {
 public:
  KeptBlocks() = default;
  KeptBlocks(const KeptBlocks&) = delete;
  KeptBlocks& operator=(const KeptBlocks&) = delete;
  ~KeptBlocks() {
    for (Block& kept : blocks_) {
      std::free(kept.block);
    }
  }

  void* Take(size_t bytes) {
    for (Block& kept : blocks_) {
      if (kept.block != nullptr && kept.bytes == bytes) {
        void* block = kept.block;
        kept.block = nullptr;
        return block;
      }
    }
    return nullptr;
  }

  bool Keep(void* block, size_t bytes) {
    for (Block& kept : blocks_) {
      if (kept.block == nullptr) {
        kept = {block, bytes};
        return true;
      }
    }
    return false;
  }

 private:
  struct Block {
    void* block;
    size_t bytes;
  };
  Block blocks_[kKeptBlockCount] = {};
};

thread_local KeptBlocks keptBlocks;
#define KELMO_HEAP_KEEPS_BLOCKS 1
#endif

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
#if defined(KELMO_HEAP_KEEPS_BLOCKS)
  if (void* kept = keptBlocks.Take(bytes)) {
    return kept;
  }
#endif
  return std::malloc(bytes);
#endif
}

void PlatformHeapFree(void* block, size_t bytes) {
#if defined(_WIN32)
  static_cast<void>(bytes);
  HeapFree(GetProcessHeap(), 0, block);
#else
#if defined(KELMO_HEAP_KEEPS_BLOCKS)
  if (block != nullptr && keptBlocks.Keep(block, bytes)) {
    return;
  }
#else
  static_cast<void>(bytes);
#endif
  std::free(block);
#endif
}
