#include "cli/document.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "api/document.h"
#include "cli/formats.h"
#include "cli/plain_text.h"
#include "cli/standard_input.h"
#include "host/output/labels.h"
#include "host/output/render.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelmo::cli {
namespace {

constexpr std::string_view kStandardInputName = "-";

void AppendDiagnostic(std::string_view path, std::string_view reason, TextBuffer* out) {
  out->Append("kelmo: ");
  AppendDisplayText(path, out);
  out->Append(": ");
  out->Append(reason);
  out->Push('\n');
}

// The line before each file's values with -s over several files, as exiftool writes it.
void AppendFileHeading(std::string_view path, TextBuffer* out) {
  out->Append("======== ");
  AppendDisplayText(path, out);
  out->Push('\n');
}

// The start of a property's text line: two spaces, the label padded to the column's width, two
// spaces; one run of spaces with the label copied in.
void AppendLineStart(const char* label, size_t width, TextBuffer* out) {
  const size_t labelLength = std::strlen(label);
  const size_t lineLength = 2 + std::max(labelLength, width) + 2;
  out->Reserve(lineLength);
  std::memset(out->End(), ' ', lineLength);
  std::memcpy(out->End() + 2, label, labelLength);
  out->Commit(lineLength);
}

}  // namespace

namespace {

// The host's ids below this have their starts kept by id; the library's keys' rows lie above.
constexpr uint32_t kHostIds = 0x100;

size_t KeySlot(const char* key, size_t slots) {
  constexpr uint64_t kSpread = 0x9E3779B97F4A7C15u;  // 2^64 over the golden ratio
  return static_cast<size_t>((static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * kSpread) >>
                             32) %
         slots;
}

}  // namespace

DocumentReader::DocumentReader(const Options& options, const host::FilterEntries& entries)
    : options_(options),
      entries_(entries),
      labelWidth_(host::WidestPropertyLabel()),
      filtering_(!options.keys.empty() || !options.namedKeys.empty()),
      starts_(new std::array<Start, kKeptStarts>) {
  reading_.file_id = options.fileId.value_or(0);
  reading_.read_in_pieces = options.resume ? 1 : 0;
  reading_.host_view = options.hostView ? 1 : 0;
  // The library's rows by the address of the text their start is made of: the label in text,
  // the key otherwise. An address that two rows share (the same text, stored once) finds
  // neither, as their labels or ids may differ.
  const bool byLabel = options.rendering == Rendering::kText;
  size_t used = 0;
  for (const host::PropertyLabel& row : host::PropertyLabels()) {
    if (!row.library || row.id < kHostIds || row.id >= kStartRows || used >= kKeySlots / 2) {
      continue;
    }
    const char* key = byLabel ? row.label : row.key;
    size_t slot = KeySlot(key, kKeySlots);
    while (keyRows_[slot].key != nullptr && keyRows_[slot].key != key) {
      slot = (slot + 1) % kKeySlots;
    }
    if (keyRows_[slot].key == key) {
      keyRows_[slot].row = 0;
    } else {
      keyRows_[slot] = {key, row.id};
      ++used;
    }
  }
}

bool DocumentReader::Read(std::string_view path, std::string_view inputError, TextBuffer* out,
                          TextBuffer* diagnostics, OutputGate* gate) {
  out_ = out;
  gate_ = gate;
  shownPath_ = path;
  recordOpen_ = false;
  valueOpen_ = false;
  propertiesKept_ = 0;
  traceKeeping_ = false;
  trackShown_ = 0;
  status_.reset();
  if (options_.rendering == Rendering::kCsv) {
    BeginCsvRecord(path);
  }
  std::string error(inputError);
  try {
    ReadDocument(path, &error, diagnostics);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  if (error.empty()) {
    EndRecord({});
    return true;
  }
  // What is left to say may itself need memory; the document then ends unsaid.
  try {
    EndRecord(error);
    AppendDiagnostic(path, error, diagnostics);
  } catch (const std::bad_alloc&) {
  }
  return false;
}

DocumentReader::~DocumentReader() {
#if !defined(_WIN32)
  if (directory_ >= 0) {
    ::close(directory_);
  }
#endif
}

// A path with a directory is opened relative to that directory, kept open from file to file:
// the system then looks up the directory's components once, not for every file in it. When
// the directory cannot be opened the path is opened whole, which gives the reason.
void DocumentReader::OpenFile(std::string_view path) {
  kelmo_document* reuse = document_.release();
#if !defined(_WIN32)
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < path.size()) {
    const std::string_view directory = path.substr(0, slash + 1);
    if (directory != directoryPath_) {
      if (directory_ >= 0) {
        ::close(directory_);
      }
      directoryPath_.assign(directory);
#if defined(O_PATH)
      directory_ = ::open(directoryPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
      directory_ = ::open(directoryPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    }
    if (directory_ >= 0) {
      path_.assign(path.substr(slash + 1));
      document_.reset(
          api::OpenPathAt(directory_, path_.c_str(), &reading_, entries_, &closing_, reuse));
      return;
    }
  }
  path_.assign(path);
  document_.reset(api::OpenPath(path_.c_str(), &reading_, entries_, &closing_, reuse));
#else
  path_.assign(path);
  document_.reset(api::OpenPath(path_.c_str(), &reading_, entries_, reuse));
#endif
}

bool DocumentReader::ReadDocument(std::string_view path, std::string* error,
                                  TextBuffer* diagnostics) {
  if (!error->empty()) {
    return false;
  }
  decltype(document_) inputDocument;
  if (path == kStandardInputName) {
    inputDocument.reset(OpenStandardInput(reading_, entries_, error));
    if (!error->empty()) {
      return false;
    }
  } else {
    OpenFile(path);
  }
  kelmo_document* document = inputDocument != nullptr ? inputDocument.get() : document_.get();
  if (document == nullptr) {
    throw std::bad_alloc();
  }
  if (options_.fileHeadings && kelmo_error_code(document) != KELMO_ERROR_OPEN) {
    AppendFileHeading(path, out_);
  }
  if (kelmo_error_code(document) != KELMO_OK) {
    *error = kelmo_error_message(document);
    return false;
  }
  int read = KELMO_OK;
  if (options_.rendering == Rendering::kTrace) {
    out_->Append("file ");
    AppendDisplayText(path, out_);
    out_->Push('\n');
    read = kelmo_read_calls(document, &OnCall, this);
  } else {
    void (*onProperty)(const kelmo_property*, void*) = &OnPropertyAs<Rendering::kText>;
    if (options_.rendering == Rendering::kJson) {
      onProperty = &OnPropertyAs<Rendering::kJson>;
    } else if (options_.rendering == Rendering::kCsv) {
      onProperty = &OnPropertyAs<Rendering::kCsv>;
    }
    read = kelmo_read_stream(document, kSpillBytes, &OnOpen, onProperty, this);
  }
  if (options_.stats) {
    AppendDisplayText(path, diagnostics);
    diagnostics->Append(": " + std::to_string(kelmo_host_calls(document)) + " host calls, " +
                        std::to_string(kelmo_bytes_read(document)) + " bytes read\n");
  }
  if (read == KELMO_OK || read == KELMO_ERROR_FILTER) {
    status_ = kelmo_status(document);
  }
  if (read != KELMO_OK) {
    *error = kelmo_error_message(document);
    return false;
  }
  return true;
}

void DocumentReader::OnOpen(const kelmo_document* document, void* reader) {
  static_cast<DocumentReader*>(reader)->Opened(document);
}

void DocumentReader::OnCall(const kelmo_call* call, void* reader) {
  static_cast<DocumentReader*>(reader)->Call(*call);
}

// A JSON string (with its quotes) or a text for a terminal that needs no escape and is short is
// copied into the room; another is escaped into the buffer after what the room holds, and
// room taken again for what follows.
char* DocumentReader::PutRecordText(std::string_view text, char* at) {
  const bool json = options_.rendering == Rendering::kJson;
  if (text.size() <= kShortText) {
    if (!json) {
      if (char* end = plain_text::PutIfPlain<plain_text::DisplayPlain>(at, text)) {
        return end;
      }
    } else if (char* end = plain_text::PutIfPlain<plain_text::JsonPlain>(at + 1, text)) {
      *at = '"';
      *end = '"';
      return end + 1;
    }
  }
  out_->CommitTo(at);
  if (json) {
    AppendJsonString(text, out_);
  } else {
    AppendDisplayText(text, out_);
  }
  return out_->Room(kPropertyRoom);
}

// The line or record that begins a document, with its path and format.
void DocumentReader::Opened(const kelmo_document* document) {
  const char* formatName = kelmo_format_name(document);
  char* at = out_->Room(kPropertyRoom);
  switch (options_.rendering) {
    case Rendering::kText:
      if (!options_.valuesOnly) {
        at = PutRecordText(shownPath_, at);
        at = Put(at, ": ");
        at = formatName != nullptr ? PutRecordText(formatName, at) : Put(at, "(no format name)");
        *at++ = '\n';
      }
      break;
    case Rendering::kJson:
      at = Put(at, "{\"file\":");
      at = PutRecordText(shownPath_, at);
      at = Put(at, ",\"file_id\":");
      at = PutUnsigned(at, kelmo_file_id(document));
      at = Put(at, ",\"format\":");
      at = formatName != nullptr ? PutRecordText(formatName, at) : Put(at, "null");
      at = Put(at, ",\"properties\":[");
      recordOpen_ = true;
      break;
    case Rendering::kTrace:
    case Rendering::kCsv:
      break;
  }
  out_->CommitTo(at);
}

// A CSV row as the document gives it: its path, then a line per property, the property's id
// in hex and its value in quotes. The writer puts the values in their columns (CsvTable).
void DocumentReader::BeginCsvRecord(std::string_view path) {
  out_->Push('"');
  AppendCsvText(path, out_);
  out_->Append("\"\n");
}

// Ends the document's rendering. A JSON record that was never opened is written whole, with
// null where nothing was read, so that every record has the same keys.
void DocumentReader::EndRecord(std::string_view error) {
  if (valueOpen_) {
    EndProperty();
  }
  if (options_.rendering != Rendering::kJson) {
    return;
  }
  char* at = out_->Room(kPropertyRoom);
  if (!recordOpen_) {
    at = Put(at, "{\"file\":");
    at = PutRecordText(shownPath_, at);
    at = Put(at, ",\"file_id\":null,\"format\":null,\"properties\":[");
  }
  at = Put(at, "],\"status\":");
  at = status_.has_value() ? PutSigned(at, *status_) : Put(at, "null");
  at = Put(at, ",\"error\":");
  at = error.empty() ? Put(at, "null") : PutRecordText(error, at);
  at = Put(at, "}\n");
  out_->CommitTo(at);
  recordOpen_ = false;
}

void DocumentReader::Call(const kelmo_call& call) {
  if (!options_.keys.empty() || !options_.namedKeys.empty()) {
    // With -k the trace keeps the calls from a kept property's tag to its closing; the
    // library's records by their key (a named key's record is kept with every such key).
    const bool propertyTag =
        (call.routine == kSOOpenTag || call.routine == kSOCloseTag) && call.args[0] == kPropertyTag;
    const auto libraryCall = static_cast<LibraryCall>(call.args[0]);
    const bool libraryOpens =
        call.routine == host::kLibraryCallNumber &&
        (libraryCall == LibraryCall::kTextBegins || libraryCall == LibraryCall::kValue);
    const bool libraryCloses =
        call.routine == host::kLibraryCallNumber &&
        (libraryCall == LibraryCall::kTextEnds || libraryCall == LibraryCall::kValue);
    if (propertyTag && call.routine == kSOOpenTag) {
      traceKeeping_ = options_.Keeps(call.args[1]);
    }
    if (libraryOpens) {
      traceKeeping_ = options_.Keeps(call.args[1]) ||
                      (call.args[1] >= kKeyNamedText && !options_.namedKeys.empty());
    }
    const bool keep = traceKeeping_;
    if ((propertyTag && call.routine == kSOCloseTag) || libraryCloses) {
      traceKeeping_ = false;
    }
    if (!keep) {
      return;
    }
  }
  host::OutputCall record;
  record.routine = call.routine;
  record.argCount = call.arg_count;
  record.nullArg = call.null_arg;
  std::copy(std::begin(call.args), std::end(call.args), std::begin(record.args));
  traceLine_.clear();
  host::AppendTraceLine(record, &traceLine_);
  out_->Append(traceLine_);
  out_->Push('\n');
  SpillIfFull(Rendering::kTrace);
}

void DocumentReader::KeepOpen(const kelmo_property& property) {
  open_.type = property.type;
  open_.track = property.track;
  std::memcpy(open_.language, property.language, sizeof open_.language);
  open_.has_start = property.has_start;
  open_.start = property.start;
  valueOpen_ = true;
}

template <typename Append>
[[gnu::noinline]] char* DocumentReader::AppendOutside(const kelmo_property& property, char* at,
                                                      Append append) {
  if (!valueOpen_) {
    KeepOpen(property);
  }
  out_->CommitTo(at);
  append();
  return out_->Room(kPropertyRoom);
}

template <Rendering kRendering>
[[gnu::always_inline]] inline uint32_t DocumentReader::StartRow(
    const kelmo_property& property) const {
  if (property.id != 0) {
    return property.id < kHostIds ? property.id : 0;
  }
  const char* key = kRendering == Rendering::kText ? property.label : property.key;
  for (size_t slot = KeySlot(key, kKeySlots);; slot = (slot + 1) % kKeySlots) {
    if (keyRows_[slot].key == key) {
      return keyRows_[slot].row;
    }
    if (keyRows_[slot].key == nullptr) {
      return 0;  // a key the file names, or of no row
    }
  }
}

[[gnu::noinline]] const DocumentReader::Start* DocumentReader::MakeStart(
    const kelmo_property& property, size_t slot, uint32_t form) {
  if (slot < kFormSlots) {
    return nullptr;  // row 0
  }
  scratch_.Clear();
  AppendStart(property, &scratch_);
  if (scratch_.Size() > kStartBytes) {
    return nullptr;
  }
  if (startOfSlot_[slot] == 0) {
    if (startsKept_ == kKeptStarts) {
      return nullptr;
    }
    startOfSlot_[slot] = static_cast<uint8_t>(++startsKept_);
  }
  Start& start = (*starts_)[startOfSlot_[slot] - 1u];
  std::memcpy(start.bytes, scratch_.View().data(), scratch_.Size());
  start.size = static_cast<uint32_t>(scratch_.Size());
  start.made = form + 1;
  return &start;
}

// The start of a property, up to its value: the label and its column, the JSON record up to the
// value (and its opening quote, for a text), or the CSV line's key.
template <Rendering kRendering>
[[gnu::always_inline]] inline char* DocumentReader::PutStart(const kelmo_property& property,
                                                             char* at) {
  uint32_t form = 0;
  if constexpr (kRendering == Rendering::kJson) {
    *at = ',';
    at += propertiesKept_ != 0 ? 1 : 0;
    form = static_cast<uint32_t>(property.type);
  } else if constexpr (kRendering == Rendering::kText) {
    if (options_.valuesOnly) {
      return at;
    }
    // A track's properties stand under its heading, indented by two.
    if (property.track != trackShown_) {
      trackShown_ = property.track;
      if (trackShown_ != 0) {
        at = Put(at, "  track ");
        at = PutUnsigned(at, trackShown_);
        at = Put(at, ":\n");
      }
    }
    form = trackShown_ != 0 ? 1 : 0;
  }
  // A text line's start under a track's heading has a slot of its own: a key comes both there
  // and at the top.
  const size_t slot =
      kFormSlots * StartRow<kRendering>(property) + (kRendering == Rendering::kText ? form : 0);
  const uint8_t kept = startOfSlot_[slot];
  const Start* start = kept != 0 ? &(*starts_)[kept - 1u] : nullptr;
  if (start == nullptr || start->made != form + 1) {
    start = MakeStart(property, slot, form);
  }
  if (start != nullptr) {
    // Whole blocks: the room reaches past the start's end.
    std::memcpy(at, start->bytes, kStartBlock);
    if (start->size > kStartBlock) {
      std::memcpy(at + kStartBlock, start->bytes + kStartBlock, kStartBytes - kStartBlock);
    }
    at += start->size;
  } else {
    at = AppendOutside(property, at, [&] { AppendStart(property, out_); });
  }
  if (kRendering == Rendering::kText && property.has_start != 0) {
    at = PutClockDuration(at, property.start);
    at = Put(at, "  ");
  }
  return at;
}

void DocumentReader::AppendStart(const kelmo_property& property, TextBuffer* out) const {
  switch (options_.rendering) {
    case Rendering::kJson:
      AppendJsonStart(property, out);
      break;
    case Rendering::kText:
      if (property.track != 0) {
        // Two more spaces before the label, two fewer after it: the values keep their column.
        out->Append("  ");
        AppendLineStart(property.label, labelWidth_ - 2, out);
      } else {
        AppendLineStart(property.label, labelWidth_, out);
      }
      break;
    case Rendering::kCsv:
      out->Push('"');
      AppendCsvText(property.key, out);
      out->Append("\",\"");
      break;
    case Rendering::kTrace:
      break;
  }
}

// A JSON record up to its value: its id, key and type.
void DocumentReader::AppendJsonStart(const kelmo_property& property, TextBuffer* out) {
  out->Append("{\"id\":");
  if (property.id != 0) {
    out->CommitTo(PutUnsigned(out->Room(kLongestNumber), property.id));
    out->Append(",\"key\":\"");
    out->Append(property.key);  // snake_case: nothing to escape
    out->Push('"');
  } else {
    // The library's view: a key of its own or one the file names, which may need escapes.
    out->Append("null,\"key\":");
    AppendJsonString(property.key, out);
  }
  out->Append(",\"type\":");
  switch (property.type) {
    case KELMO_TEXT:
      out->Append("\"text\",\"value\":\"");
      break;
    case KELMO_DATE:
      out->Append("\"date\",\"value\":");
      break;
    case KELMO_INTEGER:
      out->Append("\"integer\",\"value\":");
      break;
    case KELMO_DURATION:
      out->Append("\"duration\",\"value\":");
      break;
    case KELMO_NUMBER:
      out->Append("\"number\",\"value\":");
      break;
    case KELMO_FLAG:
      out->Append("\"flag\",\"value\":");
      break;
    case KELMO_LOCATION:
      out->Append("\"location\",\"value\":");
      break;
    case KELMO_PICTURE:
      out->Append("\"picture\",\"value\":");
      break;
  }
}

// The value, or the part of a text that the property holds. CSV writes texts as they are,
// dates as in JSON (nothing for a date without a time), durations in seconds, numbers in
// decimal, flags as true or false, a place as its ISO 6709 text, a picture as its format and
// size.
template <Rendering kRendering>
[[gnu::always_inline]] inline char* DocumentReader::PutValue(const kelmo_property& property,
                                                             char* at) {
  constexpr bool json = kRendering == Rendering::kJson;
  constexpr bool csv = kRendering == Rendering::kCsv;
  switch (property.type) {
    case KELMO_TEXT:
      return PutText<kRendering>(property, std::string_view(property.text, property.text_size), at);
    case KELMO_INTEGER:
      return PutUnsigned(at, property.integer);
    case KELMO_DURATION:
      return json || csv ? PutSeconds(at, property.number) : PutClockDuration(at, property.number);
    case KELMO_NUMBER:
      return PutShortDouble(at, property.number);
    case KELMO_DATE:
    case KELMO_FLAG:
    case KELMO_LOCATION:
    case KELMO_PICTURE:
      break;
  }
  return PutOtherValue(property, at);
}

// Dates, flags, places and pictures.
[[gnu::noinline]] char* DocumentReader::PutOtherValue(const kelmo_property& property, char* at) {
  const bool json = options_.rendering == Rendering::kJson;
  const bool csv = options_.rendering == Rendering::kCsv;
  const std::string_view text(property.text, property.text_size);
  host::CivilTime time;
  switch (property.type) {
    case KELMO_TEXT:
    case KELMO_INTEGER:
    case KELMO_DURATION:
    case KELMO_NUMBER:
      break;
    case KELMO_DATE:
      if (host::CivilTimeFromDays(property.days, property.base_julian_day, &time)) {
        if (json) {
          *at++ = '"';
          at = PutIsoTime(at, time);
          at = Put(at, "\",\"days\":");
          return PutDouble(at, property.days);
        }
        return csv ? PutIsoTime(at, time) : PutPersonTime(at, time);
      }
      if (json) {
        at = Put(at, "null,\"days\":");
        return std::isfinite(property.days) ? PutDouble(at, property.days) : Put(at, "null");
      }
      if (csv) {
        return at;
      }
      at = Put(at, "(no date: ");
      at = PutDouble(at, property.days);
      return Put(at, " days)");
    case KELMO_FLAG:
      if (json || csv) {
        return property.integer != 0 ? Put(at, "true") : Put(at, "false");
      }
      return property.integer != 0 ? Put(at, "yes") : Put(at, "no");
    case KELMO_LOCATION:
      if (csv) {
        return PutText<Rendering::kCsv>(property, text, at);
      }
      if (json) {
        at = Put(at, "{\"latitude\":");
        at = PutShortDouble(at, property.latitude);
        at = Put(at, ",\"longitude\":");
        at = PutShortDouble(at, property.longitude);
        at = Put(at, ",\"altitude\":");
        at = property.has_altitude != 0 ? PutShortDouble(at, property.altitude) : Put(at, "null");
        at = Put(at, ",\"iso6709\":");
        at = AppendOutside(property, at, [&] { AppendJsonString(text, out_); });
        *at = '}';
        return at + 1;
      }
      at = PutShortDouble(at, property.latitude);
      at = Put(at, ", ");
      at = PutShortDouble(at, property.longitude);
      if (property.has_altitude != 0) {
        at = Put(at, ", ");
        at = PutShortDouble(at, property.altitude);
        at = Put(at, " m");
      }
      return at;
    case KELMO_PICTURE: {
      static constexpr std::string_view kFormats[] = {"unknown", "jpeg", "png", "bmp", "gif"};
      const auto format = static_cast<size_t>(property.picture_format);
      const std::string_view name = format < std::size(kFormats) ? kFormats[format] : kFormats[0];
      if (json) {
        at = Put(at, "{\"format\":\"");
        at = PutBytes(at, name);
        at = Put(at, "\",\"size\":");
        at = PutUnsigned(at, property.integer);
        at = Put(at, ",\"offset\":");
        at = PutUnsigned(at, property.picture_offset);
        *at = '}';
        return at + 1;
      }
      at = PutBytes(at, name);
      at = Put(at, ", ");
      at = PutUnsigned(at, property.integer);
      if (csv) {
        return Put(at, " bytes");
      }
      at = Put(at, " bytes at ");
      return PutUnsigned(at, property.picture_offset);
    }
  }
  return at;
}

// A text that needs no escape and is short is copied into the room; another is escaped into the
// buffer.
template <Rendering kRendering>
[[gnu::always_inline]] inline char* DocumentReader::PutText(const kelmo_property& property,
                                                            std::string_view text, char* at) {
  if constexpr (kRendering == Rendering::kJson) {
    // The library's texts are valid UTF-8.
    if (char* end = text.size() <= kShortText
                        ? plain_text::PutIfPlain<plain_text::JsonUtf8Plain>(at, text)
                        : nullptr) {
      return end;
    }
    return AppendOutside(property, at, [&] { AppendJsonUtf8(text, out_); });
  } else if constexpr (kRendering == Rendering::kText) {
    // Valid UTF-8 too: a byte of a character that may need an escape sends it the long way.
    if (char* end = text.size() <= kShortText
                        ? plain_text::PutIfPlain<plain_text::DisplayUtf8Plain>(at, text)
                        : nullptr) {
      return end;
    }
    return AppendOutside(property, at, [&] { AppendDisplayText(text, out_); });
  } else {
    return AppendOutside(property, at, [&] { AppendCsvText(text, out_); });
  }
}

// The end: a JSON record's closing quote of a text, its track, language and chapter start.
template <Rendering kRendering>
[[gnu::always_inline]] inline char* DocumentReader::PutEnd(const kelmo_property& open, char* at) {
  if constexpr (kRendering == Rendering::kCsv) {
    return Put(at, "\"\n");
  } else if constexpr (kRendering != Rendering::kJson) {
    *at = '\n';
    return at + 1;
  }
  *at = '"';
  at += open.type == KELMO_TEXT ? 1 : 0;
  if (open.track != 0) {
    at = Put(at, ",\"track\":");
    at = PutUnsigned(at, open.track);
  }
  if (open.language[0] != '\0') {
    at = Put(at, ",\"language\":\"");
    size_t length = 1;
    while (length < sizeof open.language && open.language[length] != '\0') {
      ++length;
    }
    at = PutBytes(at, open.language, length);
    *at++ = '"';
  }
  if (open.has_start != 0) {
    at = Put(at, ",\"start\":");
    at = PutSeconds(at, open.start);
  }
  *at = '}';
  return at + 1;
}

// A property, or a part of a long text: the first part writes the start, the last the end.
template <Rendering kRendering>
[[gnu::always_inline]] inline void DocumentReader::Property(const kelmo_property& property) {
  if (filtering_ && !options_.Keeps(property.id, property.key)) {
    return;
  }
  const bool first = !valueOpen_;
  char* at = out_->Room(kPropertyRoom);
  if (first) {
    at = PutStart<kRendering>(property, at);
  }
  at = PutValue<kRendering>(property, at);
  if (property.continues == 0) {
    at = PutEnd<kRendering>(first ? property : open_, at);
    valueOpen_ = false;
    ++propertiesKept_;
  } else if (!valueOpen_) {
    KeepOpen(property);
  }
  out_->CommitTo(at);
  SpillIfFull(kRendering);
}

template <Rendering kRendering>
void DocumentReader::OnPropertyAs(const kelmo_property* property, void* reader) {
  static_cast<DocumentReader*>(reader)->Property<kRendering>(*property);
}

void DocumentReader::EndProperty() {
  char* at = out_->Room(kPropertyRoom);
  switch (options_.rendering) {
    case Rendering::kJson:
      at = PutEnd<Rendering::kJson>(open_, at);
      break;
    case Rendering::kText:
      at = PutEnd<Rendering::kText>(open_, at);
      break;
    case Rendering::kCsv:
      at = PutEnd<Rendering::kCsv>(open_, at);
      break;
    case Rendering::kTrace:
      break;
  }
  out_->CommitTo(at);
  valueOpen_ = false;
  ++propertiesKept_;
}

}  // namespace kelmo::cli
