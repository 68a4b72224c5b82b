// Reads one input through the library's C interface and renders it: one DocumentReader per
// thread, reused for every file that thread reads.
#pragma once

#include <string>
#include <string_view>

#include "cli/inputs.h"
#include "cli/options.h"
#include "host/driver/driver.h"
#include "kelmo/kelmo_c.h"

namespace kelmo::cli {

class DocumentReader final {
 public:
  DocumentReader(const Options& options, const host::FilterEntries& entries);

  // Appends the rendering of the input at `path` to *out and any diagnostic line to
  // *diagnostics; false when the input failed (`error` already says why, or it is not
  // readable, not identified, or the filter reported a failure).
  bool Read(std::string_view path, std::string_view error, std::string* out,
            std::string* diagnostics);

 private:
  static void OnProperty(const kelmo_property* property, void* reader);  // text and JSON
  static void OnCall(const kelmo_call* call, void* reader);              // trace

  void AppendTextProperty(const kelmo_property& property);
  void AppendJsonProperty(const kelmo_property& property);

  const Options& options_;
  const host::FilterEntries& entries_;
  kelmo_options reading_{};
  std::string path_;        // the path being opened, its storage kept from file to file
  std::string properties_;  // this document's rendered properties
  std::string* trace_ = nullptr;
  size_t propertyCount_ = 0;
  size_t labelWidth_;
};

}  // namespace kelmo::cli
