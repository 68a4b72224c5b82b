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

// Each disk file's opener takes `reuse`, a document of the caller's that it has done with (it
// is not closed and no call uses it after): the document given back is then that one made
// anew, so that a batch of files needs no new document a file, or a new one in its place.
#if defined(_WIN32)
kelmo_document* OpenPath(const char* path, const kelmo_options* options,
                         const host::FilterEntries& entries, kelmo_document* reuse = nullptr);
#else
// With `closeLater`, the file's descriptor is handed there when the document closes or takes
// another file.
kelmo_document* OpenPath(const char* path, const kelmo_options* options,
                         const host::FilterEntries& entries,
                         host::DescriptorsToClose* closeLater = nullptr,
                         kelmo_document* reuse = nullptr);
// Opens `name` relative to the open directory `directory`, as OpenPath opens a path: a reader
// of many files in one directory looks up the directory once, not for every file.
kelmo_document* OpenPathAt(int directory, const char* name, const kelmo_options* options,
                           const host::FilterEntries& entries,
                           host::DescriptorsToClose* closeLater = nullptr,
                           kelmo_document* reuse = nullptr);
#endif
// A document over a file the caller opened (a descriptor, or a HANDLE under Windows), which
// it takes: closed with the document, or at once when it is not a file on disk.
#if defined(_WIN32)
kelmo_document* OpenOpened(void* handle, const kelmo_options* options,
                           const host::FilterEntries& entries);
#else
kelmo_document* OpenOpened(int descriptor, const kelmo_options* options,
                           const host::FilterEntries& entries);
#endif
kelmo_document* OpenMemory(const void* data, size_t size, const kelmo_options* options,
                           const host::FilterEntries& entries);

// Whether the document's reads in the library's view give its renderer whole records (the
// default), or the calls that each stands for; both give the caller the same properties.
void SetWholeRecords(kelmo_document* document, bool whole);

// The entries of the filter linked into the library or program (api/linked.cpp).
const host::FilterEntries& LinkedFilterEntries();

}  // namespace kelmo::api
