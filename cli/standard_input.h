// Standard input as a document: told apart by its first bytes before anything more is read,
// then read through a file on disk, so that memory does not grow with its size.
#pragma once

#include <string>

#include "host/driver/driver.h"
#include "kelmo/kelmo_c.h"

namespace kelmo::cli {

// A document over standard input. Unless the options name a file id, its first bytes must be
// a QuickTime movie's or an MPEG-4 file's, or nothing more is read: *error then says why and
// the result is null. A regular file is read where it is; anything else (a pipe, a terminal)
// is copied, as it comes, into an unnamed temporary file that the document reads. Null with
// *error empty when memory runs out.
kelmo_document* OpenStandardInput(const kelmo_options& options,
                                  const host::FilterEntries& entries, std::string* error);

}  // namespace kelmo::cli
