// The document behind kelmo_c.h, and its opening over a filter the caller reached itself: the
// public kelmo_open takes the linked filter, the Windows command the one it loaded by name.
#pragma once

#include <cstddef>

#include "host/driver/driver.h"
#include "kelmo/kelmo_c.h"

namespace kelmo::api {

kelmo_document* OpenPath(const char* path, const kelmo_options* options,
                         const host::FilterEntries& entries);
kelmo_document* OpenMemory(const void* data, size_t size, const kelmo_options* options,
                           const host::FilterEntries& entries);

}  // namespace kelmo::api
