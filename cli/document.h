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
#include "host/output/labels.h"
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
  // Text, JSON and CSV, each written by its own instance of the property's writing.
  template <Rendering kRendering>
  static void OnPropertyAs(const kelmo_property* property, void* reader);
  static void OnCall(const kelmo_call* call, void* reader);  // trace

  void Opened(const kelmo_document* document);
  char* PutRecordText(std::string_view text, char* at);
  template <Rendering kRendering>
  void Property(const kelmo_property& property);
  void Call(const kelmo_call& call);
  // A property is written into room taken once for it: each part below writes at `at` and
  // gives the end of what it wrote. The room holds a kept start, a text up to kShortText bytes
  // that needs no escape or any other value, and the end, with a track's heading and a
  // chapter's start in text.
  static constexpr size_t kStartBytes = 120;  // a kept start is at most this long
  static constexpr size_t kStartBlock = 64;   // and copied as one block and the rest
  static constexpr size_t kShortText = 256;
  static constexpr size_t kPropertyRoom = kStartBytes + kShortText + 256;
  template <Rendering kRendering>
  char* PutStart(const kelmo_property& property, char* at);
  template <Rendering kRendering>
  char* PutValue(const kelmo_property& property, char* at);
  char* PutOtherValue(const kelmo_property& property, char* at);
  template <Rendering kRendering>
  static char* PutEnd(const kelmo_property& open, char* at);
  template <Rendering kRendering>
  char* PutText(const kelmo_property& property, std::string_view text, char* at);
  // Takes in what the room holds, leaving the property open so that a failure still ends it,
  // then runs `append` on the buffer itself; gives room for the rest of the property.
  template <typename Append>
  char* AppendOutside(const kelmo_property& property, char* at, Append append);
  void KeepOpen(const kelmo_property& property);
  // The start of a property's rendering up to its value, written the long way.
  void AppendStart(const kelmo_property& property, TextBuffer* out) const;
  static void AppendJsonStart(const kelmo_property& property, TextBuffer* out);
  // The row of starts_ that a property's start is kept in; 0, which keeps none, for one that is
  // not kept.
  template <Rendering kRendering>
  uint32_t StartRow(const kelmo_property& property) const;
  // Makes the start kept in `slot` for this property; null when it is too long to keep, its
  // row keeps none, or as many starts are kept as can be.
  struct Start;
  const Start* MakeStart(const kelmo_property& property, size_t slot, uint32_t form);
  void EndProperty();
  void EndRecord(std::string_view error);
  void BeginCsvRecord(std::string_view path);
  // A CSV row is held whole until its document ends: its values go to their columns.
  void SpillIfFull(Rendering rendering) {
    if (rendering != Rendering::kCsv && out_->Size() >= kSpillBytes) {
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
  // Without -k every property is kept, with no call to ask.
  bool filtering_ = false;
  // The start of a property's rendering up to its value, made the first time its key comes and
  // copied from then on: a text line's label and its column, a JSON record up to its value, a
  // CSV line's key. It is kept by the key's row (StartRow) and depends on a form of the
  // property too: its type in JSON, whether it stands under a track's heading in text.
  // Left unset until it is made, so that the starts no run reaches take no memory.
  struct Start {
    char bytes[kStartBytes];
    uint32_t size;
    uint32_t made;  // 1 + the form it was made for
  };
  static constexpr uint32_t kStartRows = host::kLabelIdLimit;
  static constexpr size_t kFormSlots = 2;
  static constexpr size_t kStartSlots = kFormSlots * kStartRows;
  static_assert(sizeof(Start) == 128);  // so that a start is found by a shift
  // The starts are kept in the order they are first made, a slot naming its own (1 + its place,
  // 0 for none yet): a run meets a few dozen keys, so the starts stay a few pages that every
  // worker of -j fills for itself, where one per slot would be 128 KB each.
  static constexpr size_t kKeptStarts = 96;
  std::array<uint8_t, kStartSlots> startOfSlot_{};
  size_t startsKept_ = 0;
  std::unique_ptr<std::array<Start, kKeptStarts>> starts_;
  // The library's keys come with the label table's own texts: the address of a key (or, in
  // text, of a label) finds its row, with no compare of the text. An open-addressed table; a
  // slot without a key ends a search.
  struct KeyRow {
    const char* key = nullptr;
    uint32_t row = 0;
  };
  static constexpr size_t kKeySlots = 256;
  std::array<KeyRow, kKeySlots> keyRows_{};
  TextBuffer scratch_;     // a start being made
  std::string traceLine_;  // one call of a trace, before it joins the rendering

  // Where this document's rendering stands, so that a failure can still end it well formed.
  bool recordOpen_ = false;  // JSON: the record is open, its property list too
  // A property's start is in the rendering and its end is not yet: a text given in parts, or
  // one whose text was being written when memory ran out. open_ holds its type, track,
  // language and chapter start, which its end writes.
  bool valueOpen_ = false;
  kelmo_property open_{};
  uint32_t trackShown_ = 0;  // text: the track whose heading the last property stood under
  size_t propertiesKept_ = 0;
  bool traceKeeping_ = false;      // trace with -k: inside the tag of a kept property
  std::optional<int32_t> status_;  // the filter's status, once the document is read
};

}  // namespace kelmo::cli
