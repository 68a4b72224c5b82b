// Reads one input through the filter and renders it: one DocumentReader per thread, reused
// for every file that thread reads.
#pragma once

#include <string>
#include <string_view>

#include "cli/inputs.h"
#include "cli/options.h"
#include "host/driver/driver.h"
#include "host/file/host_files.h"
#include "host/output/render.h"

namespace kelmo::cli {

class DocumentReader final : host::PropertySink, host::OutputSink {
 public:
  DocumentReader(const Options& options, const host::FilterEntries& entries);

  // Appends the rendering of the input at `path` to *out and any diagnostic line to
  // *diagnostics; false when the input failed (`error` already says why, or it is not
  // readable, not identified, or the filter reported a failure).
  bool Read(std::string_view path, std::string_view error, std::string* out,
            std::string* diagnostics);

 private:
  void OnProperty(const host::Property& property) override;  // text and JSON
  void Receive(const host::OutputCall& call) override;       // trace

  void AppendTextProperty(const host::Property& property);
  void AppendJsonProperty(const host::Property& property);

  const Options& options_;
  const host::FilterEntries& entries_;
  host::DiskFile file_;
  std::string path_;  // the path being opened, its storage kept from file to file
  host::PropertyRenderer renderer_;
  std::string properties_;  // this document's rendered properties
  std::string* trace_ = nullptr;
  size_t propertyCount_ = 0;
  size_t labelWidth_;
};

}  // namespace kelmo::cli
