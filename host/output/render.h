// A sink that turns the filter's call stream into document properties as the calls arrive:
// text decoded from the character set in force, dates from their value record, integers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/host_output.h"
#include "host/output/output.h"

namespace kelmo::host {

// The host's properties are texts, dates and integers; the library's view adds the rest.
enum class PropertyType : uint8_t {
  kText,
  kDate,
  kInteger,
  kDuration,
  kNumber,
  kFlag,
  kLocation,
  kPicture
};

// A UTC time of day on the proleptic Gregorian calendar; the year may have more than 4 digits.
struct CivilTime {
  int64_t year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Days counted from the Julian day `baseJulianDay` as a UTC time, rounded to the nearest
// second; false when the value is not finite or lies more than 10^15 days from the base.
bool CivilTimeFromDays(double days, uint32_t baseJulianDay, CivilTime* out);
// The same time as seconds since 1970-01-01 00:00:00 UTC; false also when they overflow 64 bits.
bool UnixSecondsFromDays(double days, uint32_t baseJulianDay, int64_t* out);

// Appends a code point as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void AppendUtf8(uint32_t codePoint, std::string* out);

// The code point behind a character code in a character set: 0x30100 Macintosh Roman,
// 0x14b00000 16-bit Unicode (one UTF-16 unit), the section default 0x80101 and any other
// set as Windows-1252. A code that the set cannot hold gives U+FFFD.
uint32_t DecodeCharCode(uint32_t charSet, uint32_t code);

struct Property {
  uint32_t id = 0;
  PropertyType type = PropertyType::kText;
  std::string text;                        // kText: valid UTF-8; a lone surrogate has become U+FFFD
  double days = 0;                         // kDate: the value record's double
  uint32_t dateBase = kDateBaseJulianDay;  // kDate: the base last announced by the section
  uint64_t integer = 0;  // kInteger: the record's first word, or the library's number;
                         // kFlag: 0 or 1; kPicture: the size in bytes
  bool continued = false;  // kText: earlier parts went to OnTextPart
  // The library's view: the track (1-based, 0 for the movie), the language as three letters
  // (the first in the high byte, 0 for none), and the key's own name for a key the file names.
  uint32_t track = 0;
  uint32_t language = 0;
  std::string name;
  double number[3] = {};  // kDuration: seconds; kNumber; kLocation: latitude, longitude, altitude
  bool hasAltitude = false;  // kLocation
  PictureFormat pictureFormat = PictureFormat::kUnknown;
  int64_t offset = 0;  // kPicture: where its bytes begin in the file
  size_t pictureIndex = 0;  // kPicture: its number among the document's, given by the reader
  bool hasStart = false;    // a start time (a chapter's), in seconds
  double start = 0;
};

// Whether the property is one of the library's view (its id is a library key, not a host id).
inline bool IsLibraryProperty(const Property& property) { return property.id >= kKeyDuration; }

class PropertySink {
 public:
  virtual ~PropertySink() = default;
  // Called once per property, when its tag closes; the record is reused for the next one.
  virtual void OnProperty(const Property& property) = 0;
  // With a renderer that gives texts in parts: a text has reached the part size, and
  // property.text holds the part. Later parts follow, and OnProperty gives the last one.
  virtual void OnTextPart(const Property& /*property*/) {}
  // A whole record of the library's view other than a picture and without a name of the
  // file's (a value, a whole text of ASCII characters, a host's integer property), for a sink
  // that describes it itself while `takesRecords` is set: the property is the one the renderer
  // would build of it, under `track`, with the text `text` (NUL-terminated; empty for none).
  // Without the flag the sink is given that property through OnProperty.
  virtual void TakeRecord(const LibraryRecord& /*record*/, uint32_t /*track*/,
                          std::string_view /*text*/) {}
  // The same for the two records that stand for calls: a whole text (kWholeText), and a host's
  // integer property (kHostInteger) by its id and value.
  virtual void TakeWholeText(const LibraryRecord& /*record*/, uint32_t /*track*/,
                             std::string_view /*text*/) {}
  virtual void TakeHostInteger(uint32_t /*id*/, uint32_t /*value*/, uint32_t /*track*/) {}
  // With `takesRecords` set, a text property whose text is `text` (NUL-terminated, held by
  // the renderer) where property.text is empty: what OnProperty would be given with the text
  // in place.
  virtual void TakeText(const Property& /*property*/, std::string_view /*text*/) {}
  bool takesRecords = false;
};

class PropertyRenderer final : public OutputSink {
 public:
  // With a part size, a text longer than it reaches the sink in parts of about that size, so
  // that no text is held whole; without one, every text is given whole.
  explicit PropertyRenderer(PropertySink* sink, size_t textPartBytes = 0)
      : sink_(sink),
        textPartBytes_(PartBytes(textPartBytes)),
        openRoom_(OpenRoom(textPartBytes_)) {
    ShapeWindow();
  }
  PropertyRenderer(const PropertyRenderer&) = delete;
  PropertyRenderer& operator=(const PropertyRenderer&) = delete;
  void SetTextPartBytes(size_t bytes) {
    textPartBytes_ = PartBytes(bytes);
    openRoom_ = OpenRoom(textPartBytes_);
    ShapeWindow();
  }

  // Forgets what an earlier document left: the character set, the date base, an open tag.
  void Reset();
  // Trades the storage of the property's text for `storage`, both left empty: storage that an
  // earlier renderer gave up then serves this one.
  void SwapTextStorage(std::string* storage) {
    storage->clear();
    property_.text.clear();
    property_.text.swap(*storage);
  }
  size_t TextCapacity() const { return property_.text.capacity(); }
  void Receive(const OutputCall& call) override;
  // Characters inside a field tag belong to its display format, not to the value. An ASCII
  // character that completes no part waits in a short run (the window), taken into the text
  // whole; the rest go through AddChar.
  void ReceiveChar(uint32_t code, uint32_t /*user1*/, uint32_t /*user2*/) override {
    if (!takingText_) {
      return;
    }
    if (code < 0x80 && window_.next != window_.end) {
      *window_.next++ = static_cast<char>(code);
      return;
    }
    AddChar(code);
    ShapeWindow();
  }
  CharWindow* TextWindow() override { return &window_; }
  // A field's display codes and its reference lay it out; they make no part of its value.
  bool TakesFieldLayout() const override { return false; }
  bool TakesWholeRecords() const override { return true; }
  PropertyRenderer* AsRenderer() override { return this; }
  // The steps that call nothing that may throw, for the routines to take before their guarded
  // path: each does what the matching Receive call would and says so, or does nothing and
  // says no.
  bool QuickOpenTag(uint32_t tagClass, uint32_t id) {
    if (tagClass != kPropertyTag || open_) {
      return false;
    }
    OpenProperty(id);
    return true;
  }
  bool QuickCharSet(uint32_t charSet) {
    if (window_.next != ascii_ || pendingHigh_ != 0) {
      return false;
    }
    charSet_ = charSet;
    return true;
  }
  // In line, so that the routines, which call them directly, take the short cases at once.
  void ReceiveOpenTag(uint32_t tagClass, uint32_t id, const void* /*info*/, uint32_t /*user1*/,
                      uint32_t /*user2*/) override {
    if (tagClass == kPropertyTag) {
      OpenProperty(id);
    } else if (tagClass == kFieldTag) {
      inField_ = true;
      UpdateTakingText();
    }
  }
  void ReceiveCloseTag(uint32_t tagClass, uint32_t /*id*/, uint32_t /*user1*/,
                       uint32_t /*user2*/) override {
    if (tagClass == kFieldTag) {
      inField_ = false;
      UpdateTakingText();
    } else if (tagClass == kPropertyTag && open_) {
      CloseProperty();
    }
  }
  void ReceiveCharSet(uint32_t charSet, uint32_t /*user1*/, uint32_t /*user2*/) override {
    FlushSurrogate();
    charSet_ = charSet;
  }
  void ReceiveBreak(uint32_t kind, uint32_t /*zero*/, uint32_t /*user1*/,
                    uint32_t /*user2*/) override {
    if (kind == kBreakEndOfDocument && open_) {
      CloseProperty();
    }
  }
  void ReceiveLibrary(const LibraryRecord& record, uint32_t /*user1*/,
                      uint32_t /*user2*/) override {
    switch (record.call) {
      case LibraryCall::kLanguage:
        if (open_) {
          property_.language = record.language;
        }
        return;
      case LibraryCall::kTextEnds:
        if (open_) {
          CloseProperty();
        }
        return;
      case LibraryCall::kWholeText:
        TakeWholeText(record);
        return;
      case LibraryCall::kHostInteger:
        TakeHostInteger(record);
        return;
      case LibraryCall::kValue:
        TakeValue(record);
        return;
      default:
        ReceiveOtherLibrary(record);
        return;
    }
  }

 private:
  // Opens a property of `id`: a text until a value says otherwise, its characters taken, with
  // the window opened as ShapeWindow opens it for an empty text (openRoom_).
  void OpenProperty(uint32_t id) {
    if (open_) {
      CloseProperty();
    }
    open_ = true;
    inField_ = false;
    hasValue_ = false;
    pendingHigh_ = 0;
    ClearProperty(id);
    takingText_ = true;
    window_.next = ascii_;
    window_.end = ascii_ + openRoom_;
  }
  // Makes the property record a new one of `id`, as the calls that build it expect to find it.
  void ClearProperty(uint32_t id) {
    property_.id = id;
    property_.type = PropertyType::kText;
    property_.text.clear();
    property_.days = 0;
    property_.dateBase = dateBase_;
    property_.integer = 0;
    property_.continued = false;
    property_.track = track_;
    property_.language = 0;
    if (!property_.name.empty()) {
      property_.name.clear();
    }
    property_.hasStart = false;
    property_.start = 0;
  }
  // A text that the window holds whole is given from there, to a sink that takes it so; in
  // line, so that the close of a host's text calls the sink at once.
  void CloseProperty() {
    if (sink_ != nullptr && sink_->takesRecords && property_.type == PropertyType::kText &&
        property_.text.empty() && pendingHigh_ == 0 && !property_.continued) {
      const size_t count = AsciiCount();
      ascii_[count] = '\0';
      open_ = false;
      ShutWindow();
      sink_->TakeText(property_, std::string_view(ascii_, count));
      return;
    }
    CloseWithText();
  }
  // CloseProperty for a text that is not given from the window, which the sink is given in
  // the property.
  [[gnu::noinline]] void CloseWithText();
  // The whole records that find a property open: it is closed, then the record is taken.
  // Out of line, so that the records' own paths keep no registers across a call.
  [[gnu::noinline]] void CloseThenTakeValue(const LibraryRecord& record);
  [[gnu::noinline]] void CloseThenTakeWholeText(const LibraryRecord& record);
  [[gnu::noinline]] void CloseThenTakeHostInteger(const LibraryRecord& record);
  // A whole text that is not ASCII or not short, taken as the calls it stands for.
  [[gnu::noinline]] void ReplayWholeText(const LibraryRecord& record);
  // The library's records that mark a track or a start, or open a text.
  [[gnu::noinline]] void ReceiveOtherLibrary(const LibraryRecord& record);
  // The library's records that open a text and that give a whole value.
  [[gnu::noinline]] void BeginText(const LibraryRecord& record);
  [[gnu::noinline]] void TakeValue(const LibraryRecord& record);
  // What the calls that the whole records stand for would do.
  [[gnu::noinline]] void TakeWholeText(const LibraryRecord& record);
  [[gnu::noinline]] void TakeHostInteger(const LibraryRecord& record);
  // The property each whole record makes, given to the sink as OnProperty takes it.
  [[gnu::noinline]] void GiveValue(const LibraryRecord& record);
  // A whole value with a text, for a sink that takes records: the text is held in the
  // property's storage for the call.
  [[gnu::noinline]] void GiveRecordWithText(const LibraryRecord& record);
  [[gnu::noinline]] void GiveWholeText(const LibraryRecord& record);
  [[gnu::noinline]] void GiveHostInteger(const LibraryRecord& record);
  [[gnu::noinline]] void AddChar(uint32_t code);
  void TakeAscii() {
    if (window_.next != ascii_) {
      property_.text.append(ascii_, AsciiCount());
      window_.next = ascii_;
    }
  }
  size_t AsciiCount() const { return static_cast<size_t>(window_.next - ascii_); }
  // Opens the run to as many ASCII characters as may wait in it now: none unless the text is
  // being taken with no surrogate half pending, and none that would complete a part. Every
  // change to the text, the part size, a pending surrogate or whether text is taken ends here.
  void ShapeWindow();
  // Takes the ASCII run into the text, and a high surrogate left without its low half as
  // U+FFFD; FlushSurrogate then shapes the window anew, out of line, when anything waited.
  void TakeWaiting();
  void FlushSurrogate() {
    if (window_.next != ascii_ || pendingHigh_ != 0) {
      FlushWaiting();
    }
  }
  [[gnu::noinline]] void FlushWaiting();
  void EndTextPart();
  // What UpdateTakingText does with no property open and nothing waiting in the window.
  void ShutWindow() {
    takingText_ = false;
    window_.next = ascii_;
    window_.end = ascii_;
  }
  void UpdateTakingText() {
    takingText_ = open_ && !inField_ && !hasValue_;
    ShapeWindow();
  }
  // No part size gives texts whole: a size no text reaches.
  static size_t PartBytes(size_t bytes) { return bytes != 0 ? bytes : SIZE_MAX; }
  // The room ShapeWindow gives an empty text that is being taken: a character is run while
  // the text with it stays short of the part size.
  static size_t OpenRoom(size_t partBytes) {
    return 1 < partBytes ? std::min(partBytes - 1, kWindowChars) : 0;
  }

  PropertySink* sink_;
  size_t textPartBytes_;
  size_t openRoom_;
  Property property_;
  bool open_ = false;
  bool inField_ = false;
  bool hasValue_ = false;
  bool takingText_ = false;  // characters now go to the property's text
  uint32_t charSet_ = kCharSetSectionDefault;
  uint32_t dateBase_ = kDateBaseJulianDay;
  uint32_t pendingHigh_ = 0;  // a high surrogate waiting for its low half
  uint32_t track_ = 0;        // the track whose walk the properties come from, 0 for none
  static constexpr size_t kWindowChars = 64;
  // ASCII characters that follow the text, not yet in it, and room for a NUL after them
  char ascii_[kWindowChars + 1];
  CharWindow window_{ascii_, ascii_};
};

}  // namespace kelmo::host
