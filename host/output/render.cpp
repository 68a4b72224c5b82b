/*
 * Converts day counts to calendar or Unix time, decodes character codes to UTF-8, and builds one
 * property at a time for a PropertySink. Calls arrive through Receive or the renderer's direct
 * methods: an open tag starts a property, plain ASCII gathers in a small window, other characters
 * go through AddChar, and a close or end-of-document break hands the property over. Whole library
 * records skip those steps but leave the renderer as if they had been taken. One property record
 * and one window serve every property, so waiting characters must be moved into the text before
 * the window is reset, and the window reshaped after the text changes.
 */
#include "host/output/render.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

namespace kelmo::host {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr int64_t kSecondsPerDay = 86400;
// Keeps the cast to int64_t and the calendar arithmetic far from overflow. A double near this size
// still resolves an eighth of a day.
constexpr double kDayLimit = 1e15;
// Julian day number of 1970-01-01, the day the calendar arithmetic below counts from.
constexpr int64_t kUnixEpochJulianDay = 2440588;

// Apple's Macintosh Roman mapping of the bytes 0x80 to 0xFF (0xDB is the euro sign).
constexpr uint16_t kMacRoman[128] = {
    0x00c4, 0x00c5, 0x00c7, 0x00c9, 0x00d1, 0x00d6, 0x00dc, 0x00e1, 0x00e0, 0x00e2, 0x00e4, 0x00e3,
    0x00e5, 0x00e7, 0x00e9, 0x00e8, 0x00ea, 0x00eb, 0x00ed, 0x00ec, 0x00ee, 0x00ef, 0x00f1, 0x00f3,
    0x00f2, 0x00f4, 0x00f6, 0x00f5, 0x00fa, 0x00f9, 0x00fb, 0x00fc, 0x2020, 0x00b0, 0x00a2, 0x00a3,
    0x00a7, 0x2022, 0x00b6, 0x00df, 0x00ae, 0x00a9, 0x2122, 0x00b4, 0x00a8, 0x2260, 0x00c6, 0x00d8,
    0x221e, 0x00b1, 0x2264, 0x2265, 0x00a5, 0x00b5, 0x2202, 0x2211, 0x220f, 0x03c0, 0x222b, 0x00aa,
    0x00ba, 0x03a9, 0x00e6, 0x00f8, 0x00bf, 0x00a1, 0x00ac, 0x221a, 0x0192, 0x2248, 0x2206, 0x00ab,
    0x00bb, 0x2026, 0x00a0, 0x00c0, 0x00c3, 0x00d5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201c, 0x201d,
    0x2018, 0x2019, 0x00f7, 0x25ca, 0x00ff, 0x0178, 0x2044, 0x20ac, 0x2039, 0x203a, 0xfb01, 0xfb02,
    0x2021, 0x00b7, 0x201a, 0x201e, 0x2030, 0x00c2, 0x00ca, 0x00c1, 0x00cb, 0x00c8, 0x00cd, 0x00ce,
    0x00cf, 0x00cc, 0x00d3, 0x00d4, 0xf8ff, 0x00d2, 0x00da, 0x00db, 0x00d9, 0x0131, 0x02c6, 0x02dc,
    0x00af, 0x02d8, 0x02d9, 0x02da, 0x00b8, 0x02dd, 0x02db, 0x02c7,
};

// Windows-1252 for 0x80 to 0x9F; the five bytes it leaves undefined stay the C1 controls.
constexpr uint16_t kWindows1252[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
};

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Days since 1970-01-01 to a Gregorian date (the era arithmetic of H. Hinnant's algorithm).
void CivilFromDays(int64_t days, CivilTime* out) {
  // Moves the origin to 0000-03-01, so that a year starts in March and its leap day comes last.
  // Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year,
  // March month 10, hence 1 January 1970.
  days += 719468;
  // Integer division truncates toward zero, so negative days are first lowered by 146096 to get
  // the floor: day -1 belongs to era -1, not 0.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  out->day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  out->month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  // January and February close the March-based year, so they belong to the next civil year.
  out->year = yearOfEra + era * 400 + (out->month <= 2 ? 1 : 0);
}

// Splits days from the base into whole days since 1970-01-01 and the second of that day,
// rounded to the nearest second; false when the value is not finite or out of range.
bool SplitDays(double days, uint32_t baseJulianDay, int64_t* unixDay, int64_t* second) {
  if (!std::isfinite(days) || std::fabs(days) > kDayLimit) {
    return false;
  }
  // Flooring keeps the fraction non-negative before the base too: -0.25 is day -1 plus 0.75, which
  // is second 64800.
  const double whole = std::floor(days);
  int64_t day = static_cast<int64_t>(whole);
  *second = std::llround((days - whole) * static_cast<double>(kSecondsPerDay));
  // Rounding can reach a full day: 0.999999 gives 86399.91 seconds, rounded to 86400, which is
  // second 0 of the next day.
  if (*second >= kSecondsPerDay) {
    ++day;
    *second -= kSecondsPerDay;
  }
  *unixDay = day + static_cast<int64_t>(baseJulianDay) - kUnixEpochJulianDay;
  return true;
}

}  // namespace

bool UnixSecondsFromDays(double days, uint32_t baseJulianDay, int64_t* out) {
  int64_t day = 0;
  int64_t second = 0;
  // SplitDays admits up to 10^15 days, but 64-bit seconds hold only about 1.07 * 10^14. The day
  // subtracted from the limit leaves room for adding the seconds. On failure the output is left
  // untouched.
  if (!SplitDays(days, baseJulianDay, &day, &second) ||
      std::abs(day) > std::numeric_limits<int64_t>::max() / kSecondsPerDay - 1) {
    return false;
  }
  *out = day * kSecondsPerDay + second;
  return true;
}

bool CivilTimeFromDays(double days, uint32_t baseJulianDay, CivilTime* out) {
  int64_t day = 0;
  int64_t second = 0;
  if (!SplitDays(days, baseJulianDay, &day, &second)) {
    return false;
  }
  CivilFromDays(day, out);
  out->hour = static_cast<int>(second / 3600);
  out->minute = static_cast<int>(second / 60 % 60);
  out->second = static_cast<int>(second % 60);
  return true;
}

void AppendUtf8(uint32_t codePoint, std::string* out) {
  // UTF-8 has no form for surrogates or for values past U+10FFFF, so replacing them here keeps
  // whatever is appended valid.
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    codePoint = kReplacement;
  }
  if (codePoint < 0x80) {
    out->push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out->push_back(static_cast<char>(0xC0 | codePoint >> 6));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    // For example U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
    out->push_back(static_cast<char>(0xE0 | codePoint >> 12));
    out->push_back(static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | codePoint >> 18));
    out->push_back(static_cast<char>(0x80 | (codePoint >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

uint32_t DecodeCharCode(uint32_t charSet, uint32_t code) {
  // Bits above the low 16 are ignored. With the Unicode set the result may be half of a surrogate
  // pair, which AddChar joins.
  const uint32_t unit = code & 0xFFFF;
  if (charSet == kCharSetUnicode) {
    return unit;
  }
  if (unit > 0xFF) {
    return kReplacement;
  }
  if (charSet == kCharSetMacintosh) {
    return unit < 0x80 ? unit : kMacRoman[unit - 0x80];
  }
  // From 0xA0 up, Windows-1252 agrees with Unicode, so only 0x80 to 0x9F need the table.
  return unit >= 0x80 && unit < 0xA0 ? kWindows1252[unit - 0x80] : unit;
}

// A property still open is dropped without reaching the sink. Its record is left as it is, since
// ClearProperty prepares it at the next opening.
void PropertyRenderer::Reset() {
  open_ = false;
  inField_ = false;
  hasValue_ = false;
  charSet_ = kCharSetSectionDefault;
  dateBase_ = kDateBaseJulianDay;
  pendingHigh_ = 0;
  track_ = 0;
  // The waiting run is discarded before the window is shaped, because ShapeWindow would otherwise
  // keep the end past those characters.
  window_.next = ascii_;
  UpdateTakingText();
}

void PropertyRenderer::ShapeWindow() {
  size_t room = 0;
  if (takingText_ && pendingHigh_ == 0) {
    // A character is run while the text and the run, with it, stay short of the part size.
    const size_t taken = property_.text.size() + 1;
    // With a part size of 10 and 4 bytes of text, 5 characters may wait, making 9. The tenth finds
    // the window full and goes through AddChar, which completes the part.
    room = taken < textPartBytes_ ? std::min(textPartBytes_ - taken, kWindowChars) : 0;
  }
  // The end must not fall behind `next`: writers stop when the two are equal, so a smaller end
  // would let them run past the buffer.
  window_.end = ascii_ + std::max(room, AsciiCount());
}

void PropertyRenderer::CloseWithText() {
  // Must come before ShutWindow, which resets the run without copying it. The property is also
  // marked closed before the sink is called, so an exception from OnProperty does not leave it
  // open.
  TakeWaiting();
  open_ = false;
  ShutWindow();
  if (sink_ != nullptr) {
    sink_->OnProperty(property_);
  }
}

void PropertyRenderer::TakeWaiting() {
  TakeAscii();
  // The window is shut while a high surrogate is pending, so a run and a half do not wait
  // together. The three bytes added here may reach the part size without a part being given; that
  // happens after a later character is added.
  if (pendingHigh_ != 0) {
    AppendUtf8(kReplacement, &property_.text);
    pendingHigh_ = 0;
  }
}

void PropertyRenderer::FlushWaiting() {
  TakeWaiting();
  ShapeWindow();
}

// Gives the text gathered so far as a part once it reaches the part size.
void PropertyRenderer::EndTextPart() {
  // Runs after whole characters, so a part does not split a UTF-8 sequence and may exceed the size
  // by a few bytes. With a size of 4, "abcd" goes out as a part and OnProperty then gets an empty
  // last text with `continued` set.
  if (property_.text.size() >= textPartBytes_) {
    if (sink_ != nullptr) {
      sink_->OnTextPart(property_);
    }
    property_.text.clear();
    property_.continued = true;
  }
}

// Two 16-bit units that form a surrogate pair become one character; a half on its own is
// shown as U+FFFD.
void PropertyRenderer::AddChar(uint32_t code) {
  // The waiting run came before this character, so it must enter the text first. The caller,
  // ReceiveChar, reshapes the window afterwards.
  TakeAscii();
  // Every character set maps the codes below 0x80 to themselves.
  if (code < 0x80 && pendingHigh_ == 0) {
    property_.text.push_back(static_cast<char>(code));
    EndTextPart();
    return;
  }
  const uint32_t codePoint = DecodeCharCode(charSet_, code);
  if (charSet_ == kCharSetUnicode) {
    if (pendingHigh_ != 0 && IsLowSurrogate(codePoint)) {
      // For example D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      AppendUtf8(0x10000 + ((pendingHigh_ - 0xD800) << 10) + (codePoint - 0xDC00), &property_.text);
      pendingHigh_ = 0;
      EndTextPart();
      return;
    }
    // A pending half that found no partner becomes U+FFFD before the new unit is handled: D83D
    // D83D DE00 gives U+FFFD, then U+1F600. A low half on its own falls through to AppendUtf8,
    // which replaces it.
    FlushSurrogate();
    if (IsHighSurrogate(codePoint)) {
      pendingHigh_ = codePoint;
      return;
    }
  }
  AppendUtf8(codePoint, &property_.text);
  EndTextPart();
}

void PropertyRenderer::ReceiveOtherLibrary(const LibraryRecord& record) {
  switch (record.call) {
    case LibraryCall::kTrackBegins:
      // A property copies `track_` when it opens, so the open one is finished before the number
      // changes for those that follow.
      if (open_) {
        CloseProperty();
      }
      track_ = record.track;
      return;
    case LibraryCall::kTrackEnds:
      if (open_) {
        CloseProperty();
      }
      track_ = 0;
      return;
    case LibraryCall::kStart:
      if (open_) {
        property_.hasStart = true;
        property_.start = record.number[0];
      }
      return;
    case LibraryCall::kTextBegins:
      BeginText(record);
      return;
    default:
      return;
  }
}

void PropertyRenderer::BeginText(const LibraryRecord& record) {
  // Closes any open property and clears the record, so the name and language have to be set after
  // it.
  OpenProperty(record.key);
  if (record.name != nullptr) {
    property_.name.assign(reinterpret_cast<const char*>(record.name), record.nameSize);
  }
  property_.language = record.language;
  // its characters follow
}

// A whole value opens and closes its property at once: the state it leaves is the one that
// opening, taking the value and closing would leave, with the window shaped once, shut.
void PropertyRenderer::TakeValue(const LibraryRecord& record) {
  // The helper closes the open property and calls back here, where the second pass finds none
  // open.
  if (open_) {
    CloseThenTakeValue(record);
    return;
  }
  inField_ = false;
  hasValue_ = true;
  pendingHigh_ = 0;
  ShutWindow();
  // Named keys and pictures go through OnProperty even for a sink that takes records, because
  // TakeRecord is defined without them.
  if (sink_ != nullptr && sink_->takesRecords && record.name == nullptr &&
      record.type != LibraryType::kPicture) {
    if (record.text != nullptr) {
      GiveRecordWithText(record);
      return;
    }
    sink_->TakeRecord(record, track_, std::string_view());
    return;
  }
  GiveValue(record);
}

void PropertyRenderer::GiveRecordWithText(const LibraryRecord& record) {
  // Copying into the property's storage gives the sink a NUL-terminated text, which the record's
  // pointer and size alone do not promise. The caller has checked that the sink is not null.
  property_.text.assign(record.text, record.textSize);
  sink_->TakeRecord(record, track_, property_.text);
}

void PropertyRenderer::CloseThenTakeValue(const LibraryRecord& record) {
  CloseProperty();
  TakeValue(record);
}

void PropertyRenderer::GiveValue(const LibraryRecord& record) {
  ClearProperty(record.key);
  if (record.name != nullptr) {
    property_.name.assign(reinterpret_cast<const char*>(record.name), record.nameSize);
  }
  property_.language = record.language;
  // Indexed by the number of LibraryType, so the order must follow that enum, and a new type needs
  // its entry here. A number past the end is treated as text.
  constexpr PropertyType kTypes[] = {PropertyType::kText,   PropertyType::kDuration,
                                     PropertyType::kInteger, PropertyType::kNumber,
                                     PropertyType::kFlag,   PropertyType::kLocation,
                                     PropertyType::kPicture};
  const auto type = static_cast<size_t>(record.type);
  property_.type = type < std::size(kTypes) ? kTypes[type] : PropertyType::kText;
  property_.integer = record.integer;
  // ClearProperty does not reset the numbers, the altitude flag, the picture format or the offset,
  // so they are copied for every type of value.
  std::copy(std::begin(record.number), std::end(record.number), std::begin(property_.number));
  property_.hasAltitude = (record.flags & kLibraryHasAltitude) != 0;
  property_.pictureFormat = record.format;
  property_.offset = record.offset;
  if (record.text != nullptr) {
    property_.text.assign(record.text, record.textSize);
  }
  if (sink_ != nullptr) {
    sink_->OnProperty(property_);
  }
}

namespace {

// Copies `count` bytes, at most 64, and tells whether each is below 0x80: eight at a time,
// the last eight (or four) overlapping the ones before.
bool CopyAscii(char* to, const uint8_t* from, uint32_t count) {
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  // For 13 bytes the loop copies 0 to 7 and the tail copies 5 to 12. Overlapping avoids a byte
  // loop and stays inside both buffers; the bytes copied twice are the same.
  if (count >= 8) {
    uint64_t bits = 0;
    uint64_t word = 0;
    for (uint32_t at = 0; at + 8 <= count; at += 8) {
      std::memcpy(&word, from + at, 8);
      std::memcpy(to + at, &word, 8);
      bits |= word;
    }
    std::memcpy(&word, from + count - 8, 8);
    std::memcpy(to + count - 8, &word, 8);
    return ((bits | word) & kHighBits) == 0;
  }
  if (count >= 4) {
    uint32_t first = 0;
    uint32_t last = 0;
    std::memcpy(&first, from, 4);
    std::memcpy(&last, from + count - 4, 4);
    std::memcpy(to, &first, 4);
    std::memcpy(to + count - 4, &last, 4);
    return ((first | last) & static_cast<uint32_t>(kHighBits)) == 0;
  }
  uint8_t bits = 0;
  for (uint32_t i = 0; i < count; ++i) {
    bits |= from[i];
    to[i] = static_cast<char>(from[i]);
  }
  // An empty text counts as ASCII. When the answer is false the bytes have been copied all the
  // same, so the caller must disregard them.
  return bits < 0x80;
}

}  // namespace

void PropertyRenderer::TakeWholeText(const LibraryRecord& record) {
  if (open_) {
    CloseThenTakeWholeText(record);
    return;
  }
  const uint32_t count = record.textSize;
  // Every character set maps the codes below 0x80 to themselves, so a text of them that fits
  // the window, shorter than a part, is the text whole; any other is taken a character at a
  // time. Nothing waits in the window with no property open, so the text may wait in its
  // room, where a NUL fits after it.
  if (count > kWindowChars || count >= textPartBytes_ ||
      !CopyAscii(ascii_, reinterpret_cast<const uint8_t*>(record.text), count)) {
    ReplayWholeText(record);
    return;
  }
  // The replayed calls would set this character set, and it stays in force for later properties,
  // so the short path must set it too.
  charSet_ = kCharSetUnicode;
  inField_ = false;
  hasValue_ = false;
  pendingHigh_ = 0;
  ShutWindow();
  if (sink_ == nullptr) {
    return;
  }
  if (sink_->takesRecords && record.name == nullptr) {
    // ShutWindow has moved `next` back but left the bytes in place, so the view holds until
    // something else is written to the window.
    ascii_[count] = '\0';
    sink_->TakeWholeText(record, track_, std::string_view(ascii_, count));
    return;
  }
  GiveWholeText(record);
}

void PropertyRenderer::CloseThenTakeWholeText(const LibraryRecord& record) {
  CloseProperty();
  TakeWholeText(record);
}

void PropertyRenderer::ReplayWholeText(const LibraryRecord& record) {
  const auto* chars = reinterpret_cast<const uint8_t*>(record.text);
  const uint32_t count = record.textSize;
  // The copy keeps the key, name and language. Changing its call number sends it to BeginText
  // rather than back to TakeWholeText.
  LibraryRecord begins = record;
  begins.call = LibraryCall::kTextBegins;
  begins.text = nullptr;
  begins.textSize = 0;
  ReceiveLibrary(begins, 0, 0);
  ReceiveCharSet(kCharSetUnicode, 0, 0);
  for (uint32_t i = 0; i < count; ++i) {
    // Each byte stands for one code point, not for a piece of UTF-8: E9 becomes U+00E9, stored as
    // C3 A9. Reading the bytes as unsigned prevents sign extension.
    ReceiveChar(chars[i], 0, 0);
  }
  LibraryRecord ends = begins;
  ends.call = LibraryCall::kTextEnds;
  ReceiveLibrary(ends, 0, 0);
}

void PropertyRenderer::GiveWholeText(const LibraryRecord& record) {
  const uint32_t count = record.textSize;
  ClearProperty(record.key);
  property_.text.assign(record.text, count);
  if (record.name != nullptr) {
    property_.name.assign(reinterpret_cast<const char*>(record.name), record.nameSize);
  }
  property_.language = record.language;
  sink_->OnProperty(property_);
}

void PropertyRenderer::TakeHostInteger(const LibraryRecord& record) {
  if (open_) {
    CloseThenTakeHostInteger(record);
    return;
  }
  inField_ = false;
  hasValue_ = true;
  pendingHigh_ = 0;
  ShutWindow();
  if (sink_ == nullptr) {
    return;
  }
  if (sink_->takesRecords) {
    // A host's integer is 32 bits wide, so the upper half of the record's number is dropped here
    // and in GiveHostInteger alike.
    sink_->TakeHostInteger(record.key, static_cast<uint32_t>(record.integer), track_);
    return;
  }
  GiveHostInteger(record);
}

void PropertyRenderer::CloseThenTakeHostInteger(const LibraryRecord& record) {
  CloseProperty();
  TakeHostInteger(record);
}

void PropertyRenderer::GiveHostInteger(const LibraryRecord& record) {
  ClearProperty(record.key);
  property_.type = PropertyType::kInteger;
  property_.integer = static_cast<uint32_t>(record.integer);
  sink_->OnProperty(property_);
}

// Takes calls that come as records and passes most to the direct methods, so both routes share the
// same state. Section information and field values are handled here, and routines not listed are
// ignored.
void PropertyRenderer::Receive(const OutputCall& call) {
  switch (call.routine) {
    case kSOCharSet:
      ReceiveCharSet(call.args[0], call.user1, call.user2);
      break;
    case kSOSectionInfo:
      if (call.args[0] == kDateBaseAttribute) {
        dateBase_ = call.args[1];
        // A base announced between the open tag and the value still applies to that property. Once
        // a value has been taken, its base stays fixed and the new one serves later properties.
        if (open_ && !hasValue_) {
          property_.dateBase = dateBase_;
        }
      }
      break;
    case kSOOpenTag:
      ReceiveOpenTag(call.args[0], call.args[1], nullptr, call.user1, call.user2);
      break;
    case kSOCloseTag:
      ReceiveCloseTag(call.args[0], call.args[1], call.user1, call.user2);
      break;
    case kSOEmitChar:
      ReceiveChar(call.args[0], call.user1, call.user2);
      break;
    case kSOFieldValue:
      // A text already given in parts stays a text.
      if (open_ && call.nullArg == kNoNullArg && call.argCount >= 5 && !property_.continued) {
        hasValue_ = true;
        // Later characters are now ignored, while those already waiting remain and join the text
        // at the close.
        UpdateTakingText();
        if (call.args[0] == kValueDate) {
          property_.type = PropertyType::kDate;
          // The double arrives as two words, low one first: 1.5 is 0 in args[2] and 0x3FF80000 in
          // args[3].
          property_.days =
              std::bit_cast<double>(static_cast<uint64_t>(call.args[3]) << 32 | call.args[2]);
        } else {
          property_.type = PropertyType::kInteger;
          property_.integer = call.args[2];
        }
      }
      break;
    case kSOEmitBreak:
      // Delivers a last property whose close tag did not arrive; other kinds of break do not
      // affect the property.
      if (call.args[0] == kBreakEndOfDocument && open_) {
        CloseProperty();
      }
      break;
    default:
      break;
  }
}

}  // namespace kelmo::host
