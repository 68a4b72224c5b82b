// The document behind kelmo_c.h, and its opening over a filter the caller reached itself: the
// public kelmo_open takes the linked filter, the Windows command the one it loaded by name.
#pragma once

#include <cstddef>

#include "host/driver/driver.h"
#include "kelmo/kelmo_c.h"

namespace kelmo::host {
class DescriptorsToClose;
}

namespace kelmo::api {

#if defined(_WIN32)
kelmo_document* OpenPath(const char* path, const kelmo_options* options,
                         const host::FilterEntries& entries);
#else
// With `closeLater`, the file's descriptor is handed there when the document closes.
kelmo_document* OpenPath(const char* path, const kelmo_options* options,
                         const host::FilterEntries& entries,
                         host::DescriptorsToClose* closeLater = nullptr);
// Opens `name` relative to the open directory `directory`, as OpenPath opens a path: a reader
// of many files in one directory looks up the directory once, not for every file.
kelmo_document* OpenPathAt(int directory, const char* name, const kelmo_options* options,
                           const host::FilterEntries& entries,
                           host::DescriptorsToClose* closeLater = nullptr);
#endif
kelmo_document* OpenMemory(const void* data, size_t size, const kelmo_options* options,
                           const host::FilterEntries& entries);

}  // namespace kelmo::api
