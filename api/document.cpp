#include "api/document.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "api/identify.h"
#include "host/file/host_files.h"
#include "host/output/labels.h"
#include "host/output/render.h"

namespace {

using kelmo::host::Property;
using kelmo::host::PropertyType;

constexpr uint32_t kStopAtEveryBreak = 0xFFFFFFFF;
// A document that keeps its properties takes long texts in parts of this size, so that what
// it holds beyond the kept properties is bounded too.
constexpr size_t kKeptPartBytes = 64 * 1024;

// Why options cannot be taken, or null when they can: words this version does not know must
// be zero, so that a caller built for a later version is told rather than misread.
const char* OptionsFault(const kelmo_options* options) {
  if (options == nullptr) {
    return nullptr;
  }
  if (options->read_in_pieces != 0 && options->read_in_pieces != 1) {
    return "read_in_pieces is neither 0 nor 1";
  }
  if (options->host_view != 0 && options->host_view != 1) {
    return "host_view is neither 0 nor 1";
  }
  for (const uint32_t word : options->reserved) {
    if (word != 0) {
      return "a reserved word of the options is not zero";
    }
  }
  return nullptr;
}

}  // namespace

// One document: its file, what opening and reading it gave, and the properties of the last
// read, kept or handed on as they complete.
struct kelmo_document final : kelmo::host::PropertySink,
                              kelmo::host::OutputSink,
                              kelmo::host::OpenObserver {
  // Where a picture of the last read lies in the file.
  struct Picture {
    uint64_t offset;
    uint64_t size;
  };

  kelmo_document(const kelmo::host::FilterEntries& filter, const kelmo_options* given)
      : entries(filter), renderer(this) {
    TakeOptions(given);
  }

  // The options, or the defaults for none; their limits with zero read as the defaults.
  void TakeOptions(const kelmo_options* given) {
    options = given != nullptr ? *given : kelmo_options{};
    maxProperties = options.max_properties != 0 ? options.max_properties
                                                : KELMO_DEFAULT_MAX_PROPERTIES;
    maxTextBytes = options.max_text_bytes != 0 ? options.max_text_bytes
                                               : KELMO_DEFAULT_MAX_TEXT_BYTES;
  }
  ~kelmo_document() { instance.Release(entries); }
  kelmo_document(const kelmo_document&) = delete;
  kelmo_document& operator=(const kelmo_document&) = delete;

  // Identifies the opened file unless the options name its id.
  void Identify() {
    if (options.file_id != 0) {
      fileId = options.file_id;
      return;
    }
    bool readable = false;
    const std::optional<uint16_t> identified = kelmo::api::IdentifyFile(file, &readable);
    if (!readable) {
      Fail(KELMO_ERROR_READ, "cannot be read");
    } else if (!identified.has_value()) {
      Fail(KELMO_ERROR_FORMAT, "not a QuickTime or MPEG-4 file");
    } else {
      fileId = *identified;
    }
  }

  // Makes a document that was read ready for another file as a new one would be, keeping its
  // storage; nothing of its last file is left.
  void Renew(const kelmo_options* given) {
    disk.Close();
    TakeOptions(given);
    openError = KELMO_OK;
    error = KELMO_OK;
    message.clear();
    fileId = 0;
    format.reset();
    status = 0;
    hostCalls = 0;
    bytesRead = 0;
    onProperty = nullptr;
    onOpen = nullptr;
    onCall = nullptr;
    context = nullptr;
    if (kept.capacity() != 0) {
      std::vector<Property>().swap(kept);
    }
    ForgetKept();
    current = kelmo_property{};
  }

  void Fail(int code, const char* why) {
    openError = code;
    error = code;
    message = why;
  }

  // A call refused for its arguments: the document holds nothing of an earlier read, and a
  // later call with good arguments reads it as usual.
  int RefuseCall(const char* why) {
    ForgetKept();
    error = KELMO_ERROR_ARGUMENT;
    message = why;
    return error;
  }

  void ForgetKept() {
    kept.clear();
    pictures.clear();
    next = 0;
    keptTextBytes = 0;
    building = false;
    cut = KELMO_WHOLE;
  }

  // Takes the document through the filter into `sink`; gives the read's kelmo_error.
  int Drive(kelmo::host::OutputSink* sink) {
    ForgetKept();
    if (openError != KELMO_OK) {
      error = openError;
      return error;
    }
    kelmo::host::DocumentOptions driving;
    driving.fileId = fileId;
    driving.observer = this;
    driving.keep = &instance;
    driving.libraryView = options.host_view == 0;
    driving.steadyMode = !memory.has_value();
    driving.wholeRecords = wholeRecords;
    takesRecords = onProperty != nullptr;
    if (options.read_in_pieces != 0) {
      driving.stopPattern = kStopAtEveryBreak;
      driving.carryState = true;
    }
    renderer.Reset();
    const uint32_t callsBefore = HostCalls();
    const uint64_t bytesBefore = BytesRead();
    format.reset();
    status = 0;
    kelmo::host::DocumentResult result;
    try {
      result = kelmo::host::DriveDocument(entries, file, sink, driving);
    } catch (const std::bad_alloc&) {
      // Ours or the caller's: the document was let go by the filter, and ends here.
      hostCalls = HostCalls() - callsBefore;
      bytesRead = BytesRead() - bytesBefore;
      ForgetKept();
      error = KELMO_ERROR_MEMORY;
      message = "out of memory";
      return error;
    }
    hostCalls = HostCalls() - callsBefore;
    bytesRead = BytesRead() - bytesBefore;
    format = result.formatName;
    status = kelmo::host::DocumentStatus(result);
    if (status != 0) {
      error = KELMO_ERROR_FILTER;
      // An open gives 9 only for a file id that the filter does not handle.
      message = !result.abortStatus.has_value() && status == kStatusBadSize
                    ? "unhandled file id (status 9)"
                    : kelmo_status_text(status);
    } else if (!result.created) {
      error = KELMO_ERROR_MEMORY;
      message = "the filter could not create its instance";
    } else {
      error = KELMO_OK;
      message.clear();
    }
    return error;
  }

  uint32_t HostCalls() const { return memory ? memory->TotalCalls() : disk.hostCalls; }
  uint64_t BytesRead() const { return memory ? memory->bytesRead : disk.bytesRead; }

  // Sets to zero what the last description of another type set beyond the fields that every
  // one sets, so that `current` reads as a record made anew without its whole being cleared
  // each time (the callers are given it as const; only this document writes it). A description
  // of the same type sets each of those fields again itself.
  void ClearDescribed() {
    switch (current.type) {
      case KELMO_TEXT:
        current.text_size = 0;
        break;
      case KELMO_DATE:
        current.days = 0;
        current.base_julian_day = 0;
        current.has_time = 0;
        current.unix_seconds = 0;
        break;
      case KELMO_INTEGER:
      case KELMO_FLAG:
        current.integer = 0;
        break;
      case KELMO_DURATION:
      case KELMO_NUMBER:
        current.number = 0;
        break;
      case KELMO_LOCATION:
        current.text_size = 0;
        current.latitude = 0;
        current.longitude = 0;
        current.altitude = 0;
        current.has_altitude = 0;
        break;
      case KELMO_PICTURE:
        current.integer = 0;
        current.picture_format = kelmo_picture_format{};
        current.picture_offset = 0;
        current.picture_index = 0;
        break;
    }
  }

  // The C interface's type of each of the renderer's, by its number.
  static constexpr kelmo_type kTypeOf[] = {KELMO_TEXT,   KELMO_DATE, KELMO_INTEGER,  KELMO_DURATION,
                                           KELMO_NUMBER, KELMO_FLAG, KELMO_LOCATION, KELMO_PICTURE};

  // What Describe fills in of every property, as `type`: its key and label point into the label
  // table, or into this document's storage for an id the table does not name.
  void DescribeCommon(const Property& property, kelmo_type type) {
    if (current.type != type) {
      ClearDescribed();
      current.type = type;
    }
    current.continues = 0;
    const bool library = kelmo::host::IsLibraryProperty(property);
    current.id = library ? 0 : property.id;
    if (library && !property.name.empty()) {
      current.key = property.name.c_str();
      current.label = property.name.c_str();
    } else if (const kelmo::host::PropertyLabel* row =
                   kelmo::host::FindPropertyLabel(property.id)) {
      current.key = row->key;
      current.label = row->label;
    } else {
      DescribeUnnamed(property.id);
    }
    current.text = "";
    current.track = property.track;
    current.has_start = property.hasStart ? 1 : 0;
    current.start = property.start;
    SetLanguage(property.language);
  }

  // Fills `current` with a property for the caller.
  kelmo_property* Describe(const Property& property) {
    const kelmo_type type = kTypeOf[static_cast<size_t>(property.type)];
    DescribeCommon(property, type);
    switch (type) {
      case KELMO_TEXT:
        current.text = property.text.c_str();
        current.text_size = property.text.size();
        break;
      case KELMO_DATE:
        current.days = property.days;
        current.base_julian_day = property.dateBase;
        current.has_time = kelmo::host::UnixSecondsFromDays(property.days, property.dateBase,
                                                            &current.unix_seconds)
                               ? 1
                               : 0;
        if (current.has_time == 0) {
          current.unix_seconds = 0;
        }
        break;
      case KELMO_INTEGER:
      case KELMO_FLAG:
        current.integer = property.integer;
        break;
      case KELMO_DURATION:
      case KELMO_NUMBER:
        current.number = property.number[0];
        break;
      case KELMO_LOCATION:
        current.text = property.text.c_str();
        current.text_size = property.text.size();
        current.latitude = property.number[0];
        current.longitude = property.number[1];
        current.altitude = property.number[2];
        current.has_altitude = property.hasAltitude ? 1 : 0;
        break;
      case KELMO_PICTURE:
        current.integer = property.integer;
        current.picture_format = static_cast<kelmo_picture_format>(property.pictureFormat);
        current.picture_offset = static_cast<uint64_t>(property.offset);
        current.picture_index = property.pictureIndex;
        break;
    }
    return &current;
  }

  // The renderer's types of the records', in the C interface's terms; an unknown one is a text.
  static constexpr kelmo_type kRecordTypes[] = {KELMO_TEXT,   KELMO_DURATION, KELMO_INTEGER,
                                                KELMO_NUMBER, KELMO_FLAG,     KELMO_LOCATION};

  // What Describe fills in of every property, for a whole record of `type` under the key
  // `keyText` and label `labelText`, neither a chapter nor a part.
  [[gnu::always_inline]] void DescribeRecord(kelmo_type type, uint32_t id, const char* keyText,
                                             const char* labelText, uint32_t track,
                                             uint32_t language) {
    if (current.type != type) {
      ClearDescribed();
      current.type = type;
    }
    current.continues = 0;
    current.id = id >= kKeyDuration ? 0 : id;
    current.key = keyText;
    current.label = labelText;
    current.text = "";
    current.track = track;
    current.has_start = 0;
    current.start = 0;
    SetLanguage(language);
  }

  // A whole value for the caller's callback (taken while one is set), described as Describe
  // describes the property that the renderer would build of it. Each record of a key that the
  // label table names is described without a call before the callback's; the others make
  // their key and label first, out of line.
  void TakeRecord(const LibraryRecord& record, uint32_t track, std::string_view text) override {
    if (const kelmo::host::PropertyLabel* row = kelmo::host::FindPropertyLabel(record.key)) {
      GiveRecord(record, track, text, row->key, row->label);
      return;
    }
    TakeUnnamedRecord(record, track, text);
  }
  [[gnu::noinline]] void TakeUnnamedRecord(const LibraryRecord& record, uint32_t track,
                                           std::string_view text) {
    DescribeUnnamed(record.key);
    GiveRecord(record, track, text, key.c_str(), label.c_str());
  }
  [[gnu::always_inline]] void GiveRecord(const LibraryRecord& record, uint32_t track,
                                         std::string_view text, const char* keyText,
                                         const char* labelText) {
    const auto recordType = static_cast<size_t>(record.type);
    const kelmo_type type =
        recordType < std::size(kRecordTypes) ? kRecordTypes[recordType] : KELMO_TEXT;
    DescribeRecord(type, record.key, keyText, labelText, track, record.language);
    switch (type) {
      case KELMO_TEXT:
        current.text = text.empty() ? "" : text.data();
        current.text_size = text.size();
        break;
      case KELMO_INTEGER:
      case KELMO_FLAG:
        current.integer = record.integer;
        break;
      case KELMO_DURATION:
      case KELMO_NUMBER:
        current.number = record.number[0];
        break;
      case KELMO_LOCATION:
        current.text = text.empty() ? "" : text.data();
        current.text_size = text.size();
        current.latitude = record.number[0];
        current.longitude = record.number[1];
        current.altitude = record.number[2];
        current.has_altitude = (record.flags & kLibraryHasAltitude) != 0 ? 1 : 0;
        break;
      case KELMO_DATE:
      case KELMO_PICTURE:
        break;
    }
    onProperty(&current, context);
  }

  // A library text of the record's key, its text held by the renderer.
  void TakeWholeText(const LibraryRecord& record, uint32_t track, std::string_view text) override {
    if (const kelmo::host::PropertyLabel* row = kelmo::host::FindPropertyLabel(record.key)) {
      GiveWholeText(record, track, text, row->key, row->label);
      return;
    }
    TakeUnnamedWholeText(record, track, text);
  }
  [[gnu::noinline]] void TakeUnnamedWholeText(const LibraryRecord& record, uint32_t track,
                                              std::string_view text) {
    DescribeUnnamed(record.key);
    GiveWholeText(record, track, text, key.c_str(), label.c_str());
  }
  [[gnu::always_inline]] void GiveWholeText(const LibraryRecord& record, uint32_t track,
                                            std::string_view text, const char* keyText,
                                            const char* labelText) {
    DescribeRecord(KELMO_TEXT, record.key, keyText, labelText, track, record.language);
    current.text = text.data();
    current.text_size = text.size();
    onProperty(&current, context);
  }

  // The host's integer property `id`.
  void TakeHostInteger(uint32_t id, uint32_t value, uint32_t track) override {
    if (const kelmo::host::PropertyLabel* row = kelmo::host::FindPropertyLabel(id)) {
      GiveHostInteger(id, value, track, row->key, row->label);
      return;
    }
    TakeUnnamedHostInteger(id, value, track);
  }
  [[gnu::noinline]] void TakeUnnamedHostInteger(uint32_t id, uint32_t value, uint32_t track) {
    DescribeUnnamed(id);
    GiveHostInteger(id, value, track, key.c_str(), label.c_str());
  }
  [[gnu::always_inline]] void GiveHostInteger(uint32_t id, uint32_t value, uint32_t track,
                                              const char* keyText, const char* labelText) {
    DescribeRecord(KELMO_INTEGER, id, keyText, labelText, track, 0);
    current.integer = value;
    onProperty(&current, context);
  }

  // A text property for the caller's callback, its text held by the renderer. One of the
  // host's ids or of a library key without a name of the file's, which the label table names,
  // is described without a call before the callback's.
  void TakeText(const Property& property, std::string_view text) override {
    const bool library = kelmo::host::IsLibraryProperty(property);
    if (!library || property.name.empty()) {
      if (const kelmo::host::PropertyLabel* row = kelmo::host::FindPropertyLabel(property.id)) {
        GiveText(property, text, library, row->key, row->label);
        return;
      }
    }
    TakeOtherText(property, text);
  }
  [[gnu::noinline]] void TakeOtherText(const Property& property, std::string_view text) {
    DescribeCommon(property, KELMO_TEXT);
    current.text = text.data();
    current.text_size = text.size();
    onProperty(&current, context);
  }
  // What DescribeCommon and TakeOtherText fill in, with the key and label found.
  [[gnu::always_inline]] void GiveText(const Property& property, std::string_view text,
                                       bool library, const char* keyText, const char* labelText) {
    if (current.type != KELMO_TEXT) {
      ClearDescribed();
      current.type = KELMO_TEXT;
    }
    current.continues = 0;
    current.id = library ? 0 : property.id;
    current.key = keyText;
    current.label = labelText;
    current.track = property.track;
    current.has_start = property.hasStart ? 1 : 0;
    current.start = property.start;
    SetLanguage(property.language);
    current.text = text.data();
    current.text_size = text.size();
    onProperty(&current, context);
  }

  // Three letters, the first in the high byte, or none: "" either way ends in its NUL.
  void SetLanguage(uint32_t language) {
    current.language[0] = static_cast<char>(language >> 16 & 0xFF);
    current.language[1] = static_cast<char>(language >> 8 & 0xFF);
    current.language[2] = static_cast<char>(language & 0xFF);
    current.language[3] = 0;
  }

  // The key and label of an id that the label table does not name, made in this document.
  [[gnu::noinline]] void DescribeUnnamed(uint32_t id) {
    key.clear();
    label.clear();
    kelmo::host::AppendPropertyKey(id, &key);
    kelmo::host::AppendPropertyLabel(id, &label);
    current.key = key.c_str();
    current.label = label.c_str();
  }

  // Copies the picture's bytes from the file; false when they cannot all be read.
  bool ReadPicture(const Picture& picture, void* buffer, size_t size) {
    if (memory.has_value()) {
      const auto held = static_cast<uint64_t>(memory->dataSize);
      if (picture.offset > held || held - picture.offset < size) {
        return false;
      }
      std::memcpy(buffer, memory->data + picture.offset, size);
      return true;
    }
    return disk.ReadWholeAt(static_cast<int64_t>(picture.offset), buffer, size);
  }

  void Opened(const kelmo::host::DocumentResult& result) override {
    format = result.formatName;
    if (onOpen != nullptr) {
      onOpen(this, context);
    }
  }

  // With kelmo_read_stream the renderer gives long texts in parts; with kelmo_read they are
  // put together in the property kept.
  void OnTextPart(const Property& property) override {
    if (onProperty == nullptr) {
      Keep(property, true);
      return;
    }
    kelmo_property* part = Describe(property);
    part->continues = 1;
    onProperty(part, context);
  }

  // A property for the caller's callback goes to it at once; the rest (a picture, one to keep)
  // out of line.
  void OnProperty(const Property& property) override {
    if (onProperty != nullptr && property.type != PropertyType::kPicture) {
      onProperty(Describe(property), context);
      return;
    }
    KeepOrGivePicture(property);
  }

  [[gnu::noinline]] void KeepOrGivePicture(const Property& property) {
    const bool picture = property.type == PropertyType::kPicture;
    if (picture) {
      pictures.push_back(Picture{static_cast<uint64_t>(property.offset), property.integer});
    }
    if (onProperty != nullptr) {
      kelmo_property* given = Describe(property);
      if (picture) {
        given->picture_index = pictures.size() - 1;
      }
      onProperty(given, context);
      return;
    }
    const size_t keptBefore = kept.size();
    Keep(property, false);
    if (picture && kept.size() > keptBefore) {
      kept.back().pictureIndex = pictures.size() - 1;
    }
  }

  // Keeps a property, or the next part of the text being put together, while the limits
  // allow; past them the document is cut: nothing more is kept, and a text that does not fit
  // whole is not kept at all.
  // `more`: this is a part of a text whose next part comes after.
  void Keep(const Property& property, bool more) {
    if (cut != KELMO_WHOLE) {
      return;
    }
    if (property.text.size() > maxTextBytes - keptTextBytes) {
      if (building) {
        keptTextBytes -= static_cast<uint32_t>(kept.back().text.size());
        kept.pop_back();
      }
      Cut(KELMO_CUT_TEXT);
      return;
    }
    if (building) {
      kept.back().text.append(property.text);
    } else if (kept.size() >= maxProperties) {
      Cut(KELMO_CUT_PROPERTIES);
      return;
    } else {
      kept.push_back(property);
      kept.back().continued = false;
    }
    keptTextBytes += static_cast<uint32_t>(property.text.size());
    building = more;
  }

  void Cut(int reason) {
    cut = reason;
    building = false;
    cutMessage = reason == KELMO_CUT_PROPERTIES
                     ? "cut at " + std::to_string(maxProperties) + " properties"
                     : "cut at " + std::to_string(maxTextBytes) + " bytes of text";
  }

  // Raw calls, for kelmo_read_calls.
  void Receive(const kelmo::host::OutputCall& call) override {
    kelmo_call raw;
    raw.routine = call.routine;
    raw.arg_count = call.argCount;
    raw.null_arg = call.nullArg;
    for (size_t i = 0; i < std::size(raw.args); ++i) {
      raw.args[i] = call.args[i];
    }
    onCall(&raw, context);
  }

  const kelmo::host::FilterEntries& entries;
  kelmo_options options{};
  uint32_t maxProperties = KELMO_DEFAULT_MAX_PROPERTIES;
  uint32_t maxTextBytes = KELMO_DEFAULT_MAX_TEXT_BYTES;
  kelmo::host::DiskFile disk;
  std::optional<kelmo::host::MemoryFile> memory;
  HostFile* file = &disk.slots;

  int openError = KELMO_OK;
  int error = KELMO_OK;
  std::string message;
  uint16_t fileId = 0;
  std::optional<std::string> format;
  int32_t status = 0;
  uint32_t hostCalls = 0;
  uint64_t bytesRead = 0;

  kelmo::host::PropertyRenderer renderer;
  // The library's view gives our renderer whole records, which it hands to TakeRecord; false
  // gives it the calls they stand for (SetWholeRecords, for tests that compare the two).
  bool wholeRecords = true;
  // The filter's instance and reader, made once for the documents read through this one.
  kelmo::host::KeptInstance instance;
  kelmo_property_fn onProperty = nullptr;
  kelmo_open_fn onOpen = nullptr;
  kelmo_call_fn onCall = nullptr;
  void* context = nullptr;
  std::vector<Property> kept;
  std::vector<Picture> pictures;  // of the last read, in the order they came
  size_t next = 0;
  uint32_t keptTextBytes = 0;
  bool building = false;  // the last property kept is a text whose later parts are to come
  int cut = KELMO_WHOLE;
  std::string cutMessage;
  kelmo_property current{};
  std::string key;
  std::string label;
};

namespace kelmo::api {

namespace {

// What the thread's last closed document leaves for its next one: the document's block and
// its text's storage, so that a batch of files allocates them once. A text's storage larger
// than kKeptTextBytes is not kept.
constexpr size_t kKeptTextBytes = 4096;
struct SpareDocument {
  void* block = nullptr;
  std::string text;
  SpareDocument() = default;
  SpareDocument(const SpareDocument&) = delete;
  SpareDocument& operator=(const SpareDocument&) = delete;
  ~SpareDocument() { ::operator delete(block); }
};

// The thread's spare; none with mingw-w64, which at a thread's end can free a thread_local's
// storage before running its destructor, so that a thread_local owning memory corrupts the
// heap: there every document allocates its own.
SpareDocument* ThreadSpare() {
#if defined(__MINGW32__)
  return nullptr;
#else
  thread_local SpareDocument spare;
  return &spare;
#endif
}

// A document made anew in the spare block, or in a new one; null when memory runs out.
kelmo_document* NewDocument(const host::FilterEntries& entries, const kelmo_options* options) {
  SpareDocument* const spare = ThreadSpare();
  void* block = spare != nullptr ? std::exchange(spare->block, nullptr) : nullptr;
  if (block == nullptr) {
    block = ::operator new(sizeof(kelmo_document), std::nothrow);
    if (block == nullptr) {
      return nullptr;
    }
  }
  kelmo_document* document = new (block) kelmo_document(entries, options);
  if (spare != nullptr) {
    document->renderer.SwapTextStorage(&spare->text);
  }
  return document;
}

void FreeDocument(kelmo_document* document) {
  SpareDocument* const spare = ThreadSpare();
  if (spare != nullptr && document->renderer.TextCapacity() <= kKeptTextBytes) {
    document->renderer.SwapTextStorage(&spare->text);
  }
  document->~kelmo_document();
  if (spare != nullptr && spare->block == nullptr) {
    spare->block = document;
  } else {
    ::operator delete(document);
  }
}

// `reuse` made anew for another disk file, when it is a disk file's document over the same
// filter; otherwise it is closed and a new document made. Null when memory runs out.
kelmo_document* RenewDocument(kelmo_document* reuse, const host::FilterEntries& entries,
                              const kelmo_options* options) {
  if (&reuse->entries != &entries || reuse->memory.has_value()) {
    FreeDocument(reuse);
    return NewDocument(entries, options);
  }
  reuse->Renew(options);
  if (reuse->renderer.TextCapacity() > kKeptTextBytes) {
    std::string none;
    reuse->renderer.SwapTextStorage(&none);
  }
  return reuse;
}

// A document over the disk file that `open` opens, identified unless that fails: `reuse` made
// anew when given, else a new one.
template <typename Open>
kelmo_document* OpenDisk(kelmo_document* reuse, const kelmo_options* options,
                         const host::FilterEntries& entries, const char* name, Open open) {
  kelmo_document* document =
      reuse != nullptr ? RenewDocument(reuse, entries, options) : NewDocument(entries, options);
  if (document == nullptr) {
    return nullptr;
  }
  if (const char* fault = name == nullptr ? "no path" : OptionsFault(options)) {
    document->Fail(KELMO_ERROR_ARGUMENT, fault);
    return document;
  }
  std::string reason;
  if (!open(&document->disk, &reason)) {
    document->Fail(KELMO_ERROR_OPEN, "cannot be opened");
    if (!reason.empty()) {
      document->message = reason;
    }
    return document;
  }
  document->Identify();
  return document;
}

}  // namespace

#if defined(_WIN32)
kelmo_document* OpenPath(const char* path, const kelmo_options* options,
                         const host::FilterEntries& entries, kelmo_document* reuse) {
  return OpenDisk(reuse, options, entries, path,
                  [path](host::DiskFile* disk, std::string* reason) {
                    return disk->Open(path, reason);
                  });
}
#else
kelmo_document* OpenPath(const char* path, const kelmo_options* options,
                         const host::FilterEntries& entries,
                         host::DescriptorsToClose* closeLater, kelmo_document* reuse) {
  return OpenDisk(reuse, options, entries, path, [=](host::DiskFile* disk, std::string* reason) {
    disk->closeLater = closeLater;
    return disk->Open(path, reason);
  });
}

kelmo_document* OpenPathAt(int directory, const char* name, const kelmo_options* options,
                           const host::FilterEntries& entries,
                           host::DescriptorsToClose* closeLater, kelmo_document* reuse) {
  return OpenDisk(reuse, options, entries, name, [=](host::DiskFile* disk, std::string* reason) {
    disk->closeLater = closeLater;
    return disk->OpenAt(directory, name, reason);
  });
}
#endif

#if defined(_WIN32)
kelmo_document* OpenOpened(void* handle, const kelmo_options* options,
                           const host::FilterEntries& entries) {
  // An opened file needs no path; "" stands for it.
  kelmo_document* document = OpenDisk(nullptr, options, entries, "",
                                      [handle](host::DiskFile* disk, std::string* reason) {
                                        return disk->Adopt(handle, reason);
                                      });
  // Refused before the file was handed over, the handle is closed here: a disk file of its
  // own takes it and closes it as it goes.
  if (document == nullptr || document->error == KELMO_ERROR_ARGUMENT) {
    host::DiskFile closing;
    std::string ignored;
    closing.Adopt(handle, &ignored);
  }
  return document;
}
#else
kelmo_document* OpenOpened(int descriptor, const kelmo_options* options,
                           const host::FilterEntries& entries) {
  // An opened file needs no path; "" stands for it.
  kelmo_document* document = OpenDisk(
      nullptr, options, entries, "", [descriptor](host::DiskFile* disk, std::string* reason) {
        return disk->Adopt(descriptor, reason);
      });
  // Refused before the file was handed over, the descriptor is still the caller's to close.
  if (document == nullptr || document->error == KELMO_ERROR_ARGUMENT) {
    ::close(descriptor);
  }
  return document;
}
#endif

kelmo_document* OpenMemory(const void* data, size_t size, const kelmo_options* options,
                           const host::FilterEntries& entries) {
  kelmo_document* document = NewDocument(entries, options);
  if (document == nullptr) {
    return nullptr;
  }
  // No bytes at all when there is no data to point to.
  const bool sized = data != nullptr && uint64_t{size} >> 63 == 0;
  document->memory.emplace(data, sized ? static_cast<int64_t>(size) : 0);
  document->file = &document->memory->slots;
  const char* fault = data == nullptr && size != 0 ? "no data for a size above 0"
                      : !sized && size != 0        ? "a size past the largest position"
                                                   : OptionsFault(options);
  if (fault != nullptr) {
    document->Fail(KELMO_ERROR_ARGUMENT, fault);
    return document;
  }
  document->Identify();
  return document;
}

void SetWholeRecords(kelmo_document* document, bool whole) {
  if (document != nullptr) {
    document->wholeRecords = whole;
  }
}

}  // namespace kelmo::api

// Every call takes a null document, as kelmo_open gives when memory runs out, and answers as
// for a document that memory ran out for.
extern "C" {

int kelmo_read(kelmo_document* document) {
  if (document == nullptr) {
    return KELMO_ERROR_MEMORY;
  }
  document->onProperty = nullptr;
  document->renderer.SetTextPartBytes(kKeptPartBytes);
  const int error = document->Drive(&document->renderer);
  document->renderer.SetTextPartBytes(0);
  return error;
}

int kelmo_cut(const kelmo_document* document) {
  return document != nullptr ? document->cut : KELMO_WHOLE;
}

const char* kelmo_cut_message(const kelmo_document* document) {
  return document != nullptr && document->cut != KELMO_WHOLE ? document->cutMessage.c_str() : "";
}

const kelmo_property* kelmo_next_property(kelmo_document* document) {
  if (document == nullptr || document->next >= document->kept.size()) {
    return nullptr;
  }
  return document->Describe(document->kept[document->next++]);
}

int kelmo_read_each(kelmo_document* document, kelmo_property_fn on_property, void* context) {
  if (document == nullptr) {
    return KELMO_ERROR_MEMORY;
  }
  if (on_property == nullptr) {
    return document->RefuseCall("no property callback");
  }
  document->onProperty = on_property;
  document->context = context;
  const int error = document->Drive(&document->renderer);
  document->onProperty = nullptr;
  return error;
}

int kelmo_read_stream(kelmo_document* document, size_t part_size, kelmo_open_fn on_open,
                      kelmo_property_fn on_property, void* context) {
  if (document == nullptr) {
    return KELMO_ERROR_MEMORY;
  }
  if (on_property == nullptr) {
    return document->RefuseCall("no property callback");
  }
  constexpr size_t kDefaultPart = 64 * 1024;
  document->onProperty = on_property;
  document->onOpen = on_open;
  document->context = context;
  document->renderer.SetTextPartBytes(part_size != 0 ? part_size : kDefaultPart);
  const int error = document->Drive(&document->renderer);
  document->renderer.SetTextPartBytes(0);
  document->onProperty = nullptr;
  document->onOpen = nullptr;
  return error;
}

int kelmo_read_calls(kelmo_document* document, kelmo_call_fn on_call, void* context) {
  if (document == nullptr) {
    return KELMO_ERROR_MEMORY;
  }
  if (on_call == nullptr) {
    return document->RefuseCall("no call callback");
  }
  document->onCall = on_call;
  document->context = context;
  const int error = document->Drive(document);
  document->onCall = nullptr;
  return error;
}

int kelmo_error_code(const kelmo_document* document) {
  return document != nullptr ? document->error : KELMO_ERROR_MEMORY;
}

const char* kelmo_error_message(const kelmo_document* document) {
  return document != nullptr ? document->message.c_str() : "out of memory";
}

uint16_t kelmo_file_id(const kelmo_document* document) {
  return document != nullptr ? document->fileId : 0;
}

const char* kelmo_format_name(const kelmo_document* document) {
  return document != nullptr && document->format.has_value() ? document->format->c_str() : nullptr;
}

int32_t kelmo_status(const kelmo_document* document) {
  return document != nullptr ? document->status : 0;
}

uint32_t kelmo_host_calls(const kelmo_document* document) {
  return document != nullptr ? document->hostCalls : 0;
}

uint64_t kelmo_bytes_read(const kelmo_document* document) {
  return document != nullptr ? document->bytesRead : 0;
}

size_t kelmo_picture(kelmo_document* document, size_t index, void* buffer, size_t size) {
  if (document == nullptr || index >= document->pictures.size()) {
    return 0;
  }
  const auto& picture = document->pictures[index];
  if (picture.size > SIZE_MAX) {
    return 0;
  }
  const auto whole = static_cast<size_t>(picture.size);
  const size_t copied = size < whole ? size : whole;
  if (copied != 0 && (buffer == nullptr || !document->ReadPicture(picture, buffer, copied))) {
    return 0;
  }
  return whole;
}

void kelmo_close(kelmo_document* document) {
  if (document != nullptr) {
    kelmo::api::FreeDocument(document);
  }
}

const char* kelmo_version(void) { return KELMO_VERSION; }

}  // extern "C"
