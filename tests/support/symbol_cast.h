// A symbol that dlsym found, as the function type it has.
#pragma once

#include <cstring>

namespace kelmo::test {

template <typename Fn>
Fn As(void* symbol) {
  Fn fn;
  static_assert(sizeof fn == sizeof symbol);
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

}  // namespace kelmo::test
