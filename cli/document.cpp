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

// A CSV field's value: texts as they are, dates as in JSON (nothing for a date without a
// time), durations in seconds, numbers in decimal, flags as true or false, a place as its
// ISO 6709 text, a picture as its format and size.
void AppendCsvValue(const kelmo_property& property, TextBuffer* out) {
  host::CivilTime time;
  switch (property.type) {
    case KELMO_TEXT:
    case KELMO_LOCATION:
      AppendCsvText(std::string_view(property.text, property.text_size), out);
      break;
    case KELMO_DATE:
      if (host::CivilTimeFromDays(property.days, property.base_julian_day, &time)) {
        AppendIsoTime(time, out);
      }
      break;
    case KELMO_INTEGER:
      AppendUnsigned(property.integer, out);
      break;
    case KELMO_DURATION:
      AppendSeconds(property.number, out);
      break;
    case KELMO_NUMBER:
      AppendShortDouble(property.number, out);
      break;
    case KELMO_FLAG:
      out->Append(property.integer != 0 ? "true" : "false");
      break;
    case KELMO_PICTURE: {
      static constexpr const char* kFormats[] = {"unknown", "jpeg", "png", "bmp", "gif"};
      const auto format = static_cast<size_t>(property.picture_format);
      out->Append(format < std::size(kFormats) ? kFormats[format] : "unknown");
      out->Append(", ");
      AppendUnsigned(property.integer, out);
      out->Append(" bytes");
      break;
    }
  }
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

DocumentReader::DocumentReader(const Options& options, const host::FilterEntries& entries)
    : options_(options), entries_(entries), labelWidth_(host::WidestPropertyLabel()) {
  reading_.file_id = options.fileId.value_or(0);
  reading_.read_in_pieces = options.resume ? 1 : 0;
  reading_.host_view = options.hostView ? 1 : 0;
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
    read = kelmo_read_stream(document, kSpillBytes, &OnOpen, &OnProperty, this);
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

void DocumentReader::OnProperty(const kelmo_property* property, void* reader) {
  static_cast<DocumentReader*>(reader)->Property(*property);
}

void DocumentReader::OnCall(const kelmo_call* call, void* reader) {
  static_cast<DocumentReader*>(reader)->Call(*call);
}

void DocumentReader::Opened(const kelmo_document* document) {
  const char* formatName = kelmo_format_name(document);
  switch (options_.rendering) {
    case Rendering::kText:
      if (!options_.valuesOnly) {
        AppendDisplayText(shownPath_, out_);
        out_->Append(": ");
        if (formatName != nullptr) {
          AppendDisplayText(formatName, out_);
        } else {
          out_->Append("(no format name)");
        }
        out_->Push('\n');
      }
      break;
    case Rendering::kJson:
      out_->Append("{\"file\":");
      AppendJsonString(shownPath_, out_);
      out_->Append(",\"file_id\":");
      AppendUnsigned(kelmo_file_id(document), out_);
      out_->Append(",\"format\":");
      if (formatName != nullptr) {
        AppendJsonString(formatName, out_);
      } else {
        out_->Append("null");
      }
      out_->Append(",\"properties\":[");
      recordOpen_ = true;
      break;
    case Rendering::kTrace:
    case Rendering::kCsv:
      break;
  }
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
  if (!recordOpen_) {
    out_->Append("{\"file\":");
    AppendJsonString(shownPath_, out_);
    out_->Append(",\"file_id\":null,\"format\":null,\"properties\":[");
  }
  out_->Append("],\"status\":");
  if (status_.has_value()) {
    AppendSigned(*status_, out_);
  } else {
    out_->Append("null");
  }
  out_->Append(",\"error\":");
  if (error.empty()) {
    out_->Append("null");
  } else {
    AppendJsonString(error, out_);
  }
  out_->Append("}\n");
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
  SpillIfFull();
}

// A property, or a part of a long text: the first part opens the value, the last closes it.
void DocumentReader::Property(const kelmo_property& property) {
  // Without -k every property is kept, with no call to ask.
  if ((!options_.keys.empty() || !options_.namedKeys.empty()) &&
      !options_.Keeps(property.id, property.key)) {
    return;
  }
  if (!valueOpen_) {
    BeginProperty(property);
    valueOpen_ = true;
  }
  AppendValue(property);
  if (property.continues == 0) {
    EndProperty();
  }
  SpillIfFull();
}

// The start of a property, up to its value: the label and its column, or the JSON record up
// to the value (and its opening quote, for a text).
void DocumentReader::BeginProperty(const kelmo_property& property) {
  typeOpen_ = property.type;
  trackOpen_ = property.track;
  std::memcpy(languageOpen_, property.language, sizeof languageOpen_);
  hasStartOpen_ = property.has_start != 0;
  startOpen_ = property.start;
  if (options_.rendering == Rendering::kCsv) {
    out_->Push('"');
    AppendCsvText(property.key, out_);
    out_->Append("\",\"");
    return;
  }
  if (options_.rendering == Rendering::kText) {
    if (options_.valuesOnly) {
      return;
    }
    // A track's properties stand under its heading, indented by two.
    if (property.track != trackShown_) {
      trackShown_ = property.track;
      if (trackShown_ != 0) {
        out_->Append("  track ");
        AppendUnsigned(trackShown_, out_);
        out_->Append(":\n");
      }
    }
    if (trackShown_ != 0) {
      // Two more spaces before the label, two fewer after it: the values keep their column.
      out_->Append("  ");
      AppendLineStart(property.label, labelWidth_ - 2, out_);
    } else if (property.id != 0 && property.id < kLineStartIds) {
      TextBuffer& lineStart = lineStarts_[property.id];
      if (lineStart.Empty()) {
        AppendLineStart(property.label, labelWidth_, &lineStart);
      }
      out_->Append(lineStart.View());
    } else {
      AppendLineStart(property.label, labelWidth_, out_);
    }
    if (hasStartOpen_) {
      AppendClockDuration(startOpen_, out_);
      out_->Append("  ");
    }
    return;
  }
  if (propertiesKept_ != 0) {
    out_->Push(',');
  }
  if (property.id != 0 && property.id < kLineStartIds) {
    TextBuffer& start = lineStarts_[property.id];
    if (start.Empty() || startTypes_[property.id] != property.type) {
      start.Clear();
      AppendJsonStart(property, &start);
      startTypes_[property.id] = property.type;
    }
    out_->Append(start.View());
  } else if (property.id == 0) {
    // The library's keys, found by where their text lies and checked by the text itself: a
    // key the file names may lie where another one lay before.
    const auto slot =
        static_cast<size_t>(reinterpret_cast<uintptr_t>(property.key) >> 4) % kKeyStarts;
    KeyStart& start = keyStarts_[slot];
    if (start.start.Empty() || start.type != property.type ||
        std::strcmp(start.key.c_str(), property.key) != 0) {
      start.start.Clear();
      AppendJsonStart(property, &start.start);
      start.key.assign(property.key);
      start.type = property.type;
    }
    out_->Append(start.start.View());
  } else {
    AppendJsonStart(property, out_);
  }
}

// A JSON record up to its value: its id, key and type.
void DocumentReader::AppendJsonStart(const kelmo_property& property, TextBuffer* out) {
  out->Append("{\"id\":");
  if (property.id != 0) {
    AppendUnsigned(property.id, out);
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

// The value, or the part of a text that the property holds.
void DocumentReader::AppendValue(const kelmo_property& property) {
  const bool json = options_.rendering == Rendering::kJson;
  host::CivilTime time;
  if (options_.rendering == Rendering::kCsv) {
    AppendCsvValue(property, out_);
    return;
  }
  switch (property.type) {
    case KELMO_TEXT: {
      const std::string_view text(property.text, property.text_size);
      if (json) {
        AppendJsonUtf8(text, out_);  // the library's texts are valid UTF-8
      } else {
        AppendDisplayText(text, out_);
      }
      break;
    }
    case KELMO_DATE:
      if (host::CivilTimeFromDays(property.days, property.base_julian_day, &time)) {
        if (json) {
          out_->Push('"');
          AppendIsoTime(time, out_);
          out_->Append("\",\"days\":");
          AppendDouble(property.days, out_);
        } else {
          AppendPersonTime(time, out_);
        }
      } else if (json) {
        out_->Append("null,\"days\":");
        if (std::isfinite(property.days)) {
          AppendDouble(property.days, out_);
        } else {
          out_->Append("null");
        }
      } else {
        out_->Append("(no date: ");
        AppendDouble(property.days, out_);
        out_->Append(" days)");
      }
      break;
    case KELMO_INTEGER:
      AppendUnsigned(property.integer, out_);
      break;
    case KELMO_DURATION:
      if (json) {
        AppendSeconds(property.number, out_);
      } else {
        AppendClockDuration(property.number, out_);
      }
      break;
    case KELMO_NUMBER:
      AppendShortDouble(property.number, out_);
      break;
    case KELMO_FLAG:
      out_->Append(json ? (property.integer != 0 ? "true" : "false")
                        : (property.integer != 0 ? "yes" : "no"));
      break;
    case KELMO_LOCATION:
      if (json) {
        out_->Append("{\"latitude\":");
        AppendShortDouble(property.latitude, out_);
        out_->Append(",\"longitude\":");
        AppendShortDouble(property.longitude, out_);
        out_->Append(",\"altitude\":");
        if (property.has_altitude != 0) {
          AppendShortDouble(property.altitude, out_);
        } else {
          out_->Append("null");
        }
        out_->Append(",\"iso6709\":");
        AppendJsonString(std::string_view(property.text, property.text_size), out_);
        out_->Push('}');
      } else {
        AppendShortDouble(property.latitude, out_);
        out_->Append(", ");
        AppendShortDouble(property.longitude, out_);
        if (property.has_altitude != 0) {
          out_->Append(", ");
          AppendShortDouble(property.altitude, out_);
          out_->Append(" m");
        }
      }
      break;
    case KELMO_PICTURE: {
      static constexpr const char* kFormats[] = {"unknown", "jpeg", "png", "bmp", "gif"};
      const auto format = static_cast<size_t>(property.picture_format);
      const char* name = format < std::size(kFormats) ? kFormats[format] : "unknown";
      if (json) {
        out_->Append("{\"format\":\"");
        out_->Append(name);
        out_->Append("\",\"size\":");
        AppendUnsigned(property.integer, out_);
        out_->Append(",\"offset\":");
        AppendUnsigned(property.picture_offset, out_);
        out_->Push('}');
      } else {
        out_->Append(name);
        out_->Append(", ");
        AppendUnsigned(property.integer, out_);
        out_->Append(" bytes at ");
        AppendUnsigned(property.picture_offset, out_);
      }
      break;
    }
  }
}

void DocumentReader::EndProperty() {
  if (options_.rendering == Rendering::kCsv) {
    out_->Append("\"\n");
  } else if (options_.rendering == Rendering::kJson) {
    if (typeOpen_ == KELMO_TEXT) {
      out_->Push('"');
    }
    if (trackOpen_ != 0) {
      out_->Append(",\"track\":");
      AppendUnsigned(trackOpen_, out_);
    }
    if (languageOpen_[0] != '\0') {
      out_->Append(",\"language\":\"");
      out_->Append(std::string_view(languageOpen_, strnlen(languageOpen_, sizeof languageOpen_)));
      out_->Push('"');
    }
    if (hasStartOpen_) {
      out_->Append(",\"start\":");
      AppendSeconds(startOpen_, out_);
    }
    out_->Push('}');
  } else {
    out_->Push('\n');
  }
  valueOpen_ = false;
  ++propertiesKept_;
}

}  // namespace kelmo::cli
