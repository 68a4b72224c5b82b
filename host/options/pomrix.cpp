// Our stand-in for the host's utility library: a small store of 32-bit global options.
#include "host/options/pomrix.h"

#include <atomic>
#include <cstring>

namespace {

constexpr uint32_t kOptionCount = 256;
constexpr uint32_t kOptionNotFound = 1;
constexpr uint32_t kAreaTooSmall = 2;

struct OptionSlot {
  std::atomic<bool> set{false};
  std::atomic<uint32_t> value{0};
};
OptionSlot options[kOptionCount];

}  // namespace

extern "C" {

POMRIX_API uint32_t KELMO_CDECL UTGetGlobalOption(uint32_t option, void* result, uint32_t* length) {
  if (option >= kOptionCount || !options[option].set.load()) {
    return kOptionNotFound;
  }
  // An unset option has already answered 1 by here, whatever the pointers are. *length is the room
  // on entry, and it is read only once both pointers are known not to be null.
  if (result == nullptr || length == nullptr || *length < sizeof(uint32_t)) {
    return kAreaTooSmall;
  }
  const uint32_t value = options[option].value.load();
  std::memcpy(result, &value, sizeof value);
  *length = sizeof value;
  return 0;
}

POMRIX_API void KELMO_CDECL UTSetGlobalOption(uint32_t option, uint32_t value) {
  if (option < kOptionCount) {
    // The value goes in before the flag, so a reader on another thread that finds set true loads a
    // stored value, not the initial 0.
    options[option].value.store(value);
    options[option].set.store(true);
  }
}

POMRIX_API void KELMO_CDECL UTClearGlobalOption(uint32_t option) {
  if (option < kOptionCount) {
    options[option].set.store(false);
  }
}

}  // extern "C"
