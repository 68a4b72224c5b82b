// Reads one input through the library's C interface and renders it as its properties come: one
// DocumentReader per thread, reused for every file that thread reads.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/text_buffer.h"
#include "host/driver/driver.h"
#include "host/file/host_files.h"
#include "kelmo/kelmo_c.h"

namespace kelmo::cli {

// The size to which a document's rendering is gathered before it is handed on, and the size
// of the parts in which a long text reaches the rendering.
inline constexpr size_t kSpillBytes = 64 * 1024;

// Where a document's rendering goes while the document is read.
class OutputGate {
 public:
  virtual ~OutputGate() = default;
  // The rendering has grown to kSpillBytes: takes it (at once, or when the document's turn
  // to be written comes) and leaves *text empty.
  virtual void Spill(TextBuffer* text) = 0;
};

class DocumentReader final {
 public:
  DocumentReader(const Options& options, const host::FilterEntries& entries);
  ~DocumentReader();
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;

  // Renders the input at `path` ("-" for standard input) into *out, handing it to the gate
  // whenever it grows to kSpillBytes, and appends any diagnostic line to *diagnostics; false
  // when the input failed (`error` already says why, or it is not readable, not identified,
  // or the filter reported a failure, or memory ran out).
  bool Read(std::string_view path, std::string_view error, TextBuffer* out,
            TextBuffer* diagnostics, OutputGate* gate);

 private:
  bool ReadDocument(std::string_view path, std::string* error, TextBuffer* diagnostics);
  // Opens the file into document_.
  void OpenFile(std::string_view path);
  static void OnOpen(const kelmo_document* document, void* reader);
  static void OnProperty(const kelmo_property* property, void* reader);  // text and JSON
  static void OnCall(const kelmo_call* call, void* reader);              // trace

  void Opened(const kelmo_document* document);
  void Property(const kelmo_property& property);
  void Call(const kelmo_call& call);
  void BeginProperty(const kelmo_property& property);
  static void AppendJsonStart(const kelmo_property& property, TextBuffer* out);
  void AppendValue(const kelmo_property& property);
  void EndProperty();
  void EndRecord(std::string_view error);
  void BeginCsvRecord(std::string_view path);
  // A CSV row is held whole until its document ends: its values go to their columns.
  void SpillIfFull() {
    if (out_->Size() >= kSpillBytes && options_.rendering != Rendering::kCsv) {
      gate_->Spill(out_);
    }
  }

  const Options& options_;
  const host::FilterEntries& entries_;
  kelmo_options reading_{};
  std::string path_;  // the path being opened, its storage kept from file to file
  // The directory of the last file opened, held open while the files that follow lie in it,
  // so that they are opened by their names alone; -1 when it could not be opened.
  std::string directoryPath_;
  int directory_ = -1;
#if !defined(_WIN32)
  // The files read are closed in groups: one system call for several.
  host::DescriptorsToClose closing_;
#endif
  // The document of the last file read from disk, made anew for the next one; after closing_,
  // which takes its descriptor when it closes.
  struct CloseDocument {
    void operator()(kelmo_document* document) const { kelmo_close(document); }
  };
  std::unique_ptr<kelmo_document, CloseDocument> document_;
  TextBuffer* out_ = nullptr;
  OutputGate* gate_ = nullptr;
  std::string_view shownPath_;
  size_t labelWidth_;
  // The start of a property's rendering for each property id below kLineStartIds, made the
  // first time the id comes: a text line's label and its column (a label is its id's), or a
  // JSON record up to its value, for the type in startTypes_ (a key is its id's).
  static constexpr uint32_t kLineStartIds = 0x100;
  std::array<TextBuffer, kLineStartIds> lineStarts_;
  std::array<kelmo_type, kLineStartIds> startTypes_{};
  // JSON record starts of the library's keys (id 0), by key and type, in a few slots.
  struct KeyStart {
    std::string key;
    kelmo_type type = KELMO_TEXT;
    TextBuffer start;
  };
  static constexpr size_t kKeyStarts = 32;
  std::array<KeyStart, kKeyStarts> keyStarts_;
  std::string traceLine_;  // one call of a trace, before it joins the rendering

  // Where this document's rendering stands, so that a failure can still end it well formed.
  bool recordOpen_ = false;           // JSON: the record is open, its property list too
  bool valueOpen_ = false;            // a text given in parts is being written
  kelmo_type typeOpen_ = KELMO_TEXT;  // of the value being written
  uint32_t trackOpen_ = 0;            // and its track and language, written after it
  char languageOpen_[4] = {};
  bool hasStartOpen_ = false;  // and a chapter's start time
  double startOpen_ = 0;
  uint32_t trackShown_ = 0;  // text: the track whose heading the last property stood under
  size_t propertiesKept_ = 0;
  bool traceKeeping_ = false;      // trace with -k: inside the tag of a kept property
  std::optional<int32_t> status_;  // the filter's status, once the document is read
};

}  // namespace kelmo::cli
