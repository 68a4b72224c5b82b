// The entry points of a program that links the filter itself (the tests, the fuzzer, the
// benchmarks), taken from the filter's own table as a host that loaded it would take them.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "frame/filter.h"
#include "host/driver/driver.h"

namespace kelmo::host {

inline const FilterEntries& LinkedEntries() {
  static const FilterEntries entries = [] {
    FilterEntries loaded{};
    if (!LoadEntries(&VwGetRtns, &loaded)) {
      std::fprintf(stderr, "the entry table lacks a slot\n");
      std::abort();
    }
    loaded.ownFilter = true;
    loaded.renew = &RenewInstance;
    return loaded;
  }();
  return entries;
}

}  // namespace kelmo::host
