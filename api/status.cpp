// The filter's statuses in words, for the library's messages and the command's.
#include <cstdio>

#include "input/local_stream.h"
#include "kelmo/kelmo_c.h"

namespace {

struct StatusWords {
  int32_t status;
  const char* text;
};

// Every status the filter reports, widened with its sign as SOAbortFilter carries it; another
// number is shown as it stands.
constexpr StatusWords kStatusWords[] = {
    {kStatusDone, "read cleanly (status 0)"},
    {static_cast<int16_t>(kStatusHostRefused), "the host refused a seek or a tell (status -1)"},
    {kStatusBadSize, "malformed atom size (status 9)"},
    {kStatusMissing, "no reader (status 18)"},
};

}  // namespace

extern "C" const char* kelmo_status_text(int32_t status) {
  for (const StatusWords& row : kStatusWords) {
    if (row.status == status) {
      return row.text;
    }
  }
  thread_local char other[40];
  std::snprintf(other, sizeof other, "unknown status (status %d)", static_cast<int>(status));
  return other;
}
