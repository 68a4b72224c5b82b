// Runs bytes through the filter in the library's view and gives each property as one line.
#pragma once

#include <string>
#include <vector>

#include "host/output/render.h"
#include "tests/support/run_filter.h"

namespace kelmo::test {

// One property as a line: "#TRACK " for a track's, its key (or the file's own name), then the
// value: a text quoted (and " lang" after it when it has a language), a duration or number
// with three decimals ("duration 1.500"), an integer, a flag as yes or no, a location as
// "lat,lon[,alt] \"iso\"", a picture as "format size@offset", a date as "date DAYS".
std::string PropertyLine(const host::Property& property);

// The properties of the document read in the library's view (or with `hostView`, in the
// host's), as PropertyLine gives them.
std::vector<std::string> LibraryLines(const std::vector<uint8_t>& bytes, bool hostView = false);
inline std::vector<std::string> LibraryLines(const Bytes& bytes, bool hostView = false) {
  return LibraryLines(bytes.data, hostView);
}

// The same, with the run's trace (every call, the library's records as "Library ..." lines) and
// the memory file, for what it was asked.
struct LibraryRun {
  std::vector<std::string> lines;
  std::vector<std::string> trace;
  host::DocumentResult result;
};
LibraryRun RunLibraryView(const std::vector<uint8_t>& bytes, bool libraryView = true,
                          host::MemoryFile* file = nullptr);

}  // namespace kelmo::test
