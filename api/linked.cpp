// The library's opening calls: documents read through the filter linked into the library.
#include "api/document.h"
#include "host/driver/linked_filter.h"

namespace kelmo::api {

const host::FilterEntries& LinkedFilterEntries() { return host::LinkedEntries(); }

}  // namespace kelmo::api

extern "C" {

kelmo_document* kelmo_open(const char* path, const kelmo_options* options) {
  return kelmo::api::OpenPath(path, options, kelmo::host::LinkedEntries());
}

kelmo_document* kelmo_open_memory(const void* data, size_t size, const kelmo_options* options) {
  return kelmo::api::OpenMemory(data, size, options, kelmo::host::LinkedEntries());
}

}  // extern "C"
