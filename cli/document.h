// Reads one input through the filter and renders it: one DocumentReader per thread, reused
// for every file that thread reads.
#pragma once

#include <string>

#include "cli/inputs.h"
#include "cli/options.h"
#include "host/driver/driver.h"
#include "host/file/host_files.h"
#include "host/output/render.h"

namespace kelmo::cli {

class DocumentReader final : host::PropertySink, host::OutputSink {
 public:
  DocumentReader(const Options& options, const host::FilterEntries& entries);

  // Appends the input's rendering to *out and any diagnostic line to *diagnostics; false when
  // the input failed (not readable, not identified, or a failure the filter reported).
  bool Read(const Input& input, std::string* out, std::string* diagnostics);

 private:
  void OnProperty(const host::Property& property) override;  // text and JSON
  void Receive(const host::OutputCall& call) override;        // trace

  void AppendTextProperty(const host::Property& property);
  void AppendJsonProperty(const host::Property& property);

  const Options& options_;
  const host::FilterEntries& entries_;
  host::DiskFile file_;
  host::PropertyRenderer renderer_;
  std::string properties_;  // this document's rendered properties
  std::string* trace_ = nullptr;
  size_t propertyCount_ = 0;
  size_t labelWidth_;
};

}  // namespace kelmo::cli
