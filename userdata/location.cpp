// Locations in the library's view: the ISO 6709 text of "©xyz" and of the Keys location, and
// the 3GPP "loci" box with its 16.16 coordinates and place name.
#include <cstdio>

#include "userdata/userdata.h"

namespace {

constexpr int64_t kRecordHeaderSize = 4;  // a text item record's length and language
constexpr int64_t kVersionFlagsSize = 4;
constexpr int64_t kLanguageSize = 2;
constexpr int64_t kRoleSize = 1;
constexpr double kFixedPointOne = 65536.0;

// One signed ISO 6709 number from text[*at]: degrees (or metres for the altitude), written as
// D, DM or DMS, told apart by the count of whole digits after the degrees' own. False where
// none stands.
bool ParseCoordinate(const char* text, uint32_t size, uint32_t* at, int degreeDigits,
                     double* value) {
  if (*at >= size || (text[*at] != '+' && text[*at] != '-')) {
    return false;
  }
  const bool negative = text[*at] == '-';
  uint32_t i = *at + 1;
  const uint32_t digitsFrom = i;
  while (i < size && text[i] >= '0' && text[i] <= '9') {
    ++i;
  }
  const int wholeDigits = static_cast<int>(i - digitsFrom);
  double fraction = 0;
  double scale = 1;
  if (i < size && text[i] == '.') {
    ++i;
    while (i < size && text[i] >= '0' && text[i] <= '9') {
      scale /= 10;
      fraction += (text[i] - '0') * scale;
      ++i;
    }
  }
  const int extra = degreeDigits > 0 ? wholeDigits - degreeDigits : 0;
  if (wholeDigits == 0 || (extra != 0 && extra != 2 && extra != 4)) {
    return false;
  }
  // The whole digits in groups: degrees, then two of minutes, then two of seconds; the
  // fraction belongs to the last group.
  const auto number = [&](uint32_t from, int count) {
    double n = 0;
    for (int d = 0; d < count; ++d) {
      n = n * 10 + (text[from + static_cast<uint32_t>(d)] - '0');
    }
    return n;
  };
  const int headDigits = extra == 0 ? wholeDigits : degreeDigits;
  double result = number(digitsFrom, headDigits);
  // Minutes and seconds run from 0 to 59.
  const auto group = [&](int index) {
    return number(digitsFrom + static_cast<uint32_t>(degreeDigits + 2 * index), 2);
  };
  if ((extra >= 2 && group(0) >= 60) || (extra == 4 && group(1) >= 60)) {
    return false;
  }
  if (extra == 0) {
    result += fraction;
  } else if (extra == 2) {
    result += (number(digitsFrom + static_cast<uint32_t>(degreeDigits), 2) + fraction) / 60;
  } else {
    result += number(digitsFrom + static_cast<uint32_t>(degreeDigits), 2) / 60 +
              (number(digitsFrom + static_cast<uint32_t>(degreeDigits) + 2, 2) + fraction) / 3600;
  }
  *value = negative ? -result : result;
  *at = i;
  return true;
}

}  // namespace

bool ParseIso6709(const char* text, uint32_t size, double (&numbers)[3], bool* hasAltitude) {
  uint32_t at = 0;
  if (!ParseCoordinate(text, size, &at, 2, &numbers[0]) ||
      !ParseCoordinate(text, size, &at, 3, &numbers[1])) {
    return false;
  }
  *hasAltitude = ParseCoordinate(text, size, &at, 0, &numbers[2]);
  if (at < size && (text[at] == '+' || text[at] == '-')) {
    return false;  // a sign with no altitude after it
  }
  // Then a coordinate reference system ("CRSWGS_84") may stand before the closing slash, and
  // nothing after it: a text that goes on otherwise is not a point.
  if (size - at >= 3 && text[at] == 'C' && text[at + 1] == 'R' && text[at + 2] == 'S') {
    while (at < size && text[at] != '/') {
      ++at;
    }
  }
  if (at < size && text[at] == '/') {
    ++at;
  }
  return at == size && numbers[0] >= -90 && numbers[0] <= 90 && numbers[1] >= -180 &&
         numbers[1] <= 180;
}

void EmitLocation(FilterProc* proc, uint16_t key, const uint8_t* name, uint32_t nameSize,
                  const char* text, uint32_t size) {
  double numbers[3] = {};
  bool hasAltitude = false;
  if (!ParseIso6709(text, size, numbers, &hasAltitude)) {
    return;
  }
  LibraryRecord record = LibraryValue(key, LibraryType::kLocation);
  record.name = name;
  record.nameSize = nameSize;
  record.number[0] = numbers[0];
  record.number[1] = numbers[1];
  record.number[2] = numbers[2];
  record.flags = hasAltitude ? kLibraryHasAltitude : 0;
  record.text = text;
  record.textSize = size;
  CallLibrary(proc, record);
}

uint32_t ReadShortText(LocalStream* stream, int64_t from, int64_t to, char (&text)[kShortText]) {
  uint32_t size = 0;
  if (LocalStreamSeek(stream, kSeekSet, from) != kStatusDone) {
    return 0;
  }
  uint8_t byte = 0;
  while (size < kShortText && ReadFieldWithin(stream, to, &byte) && byte != 0) {
    text[size++] = static_cast<char>(byte);
  }
  // A text longer than the room gives none: its beginning alone may read as another point.
  if (size == kShortText && ReadFieldWithin(stream, to, &byte) && byte != 0) {
    return 0;
  }
  return size;
}

// "©xyz": a text item whose first record holds the ISO 6709 text.
void ReadLocationItem(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  const int64_t record = LocalStreamTell(stream);
  uint16_t length = 0;
  if (!ReadFieldAt(stream, record, end, &length)) {
    return;
  }
  const int64_t textStart = AddPosition(record, kRecordHeaderSize);
  char text[kShortText];
  const uint32_t size =
      ReadShortText(stream, textStart, BoundedEnd(AddPosition(textStart, length), end), text);
  EmitLocation(proc, kKeyLocation, nullptr, 0, text, size);
}

// "loci": version and flags, the language, the place name (a notice-form string), a role byte,
// then longitude, latitude and altitude as signed 16.16 numbers.
void ReadLocationBox(FilterProc* proc, int64_t end) {
  LocalStream* stream = proc->stream;
  const int64_t body = LocalStreamTell(stream);
  uint16_t code = 0;
  if (!ReadFieldAt(stream, AddPosition(body, kVersionFlagsSize), end, &code)) {
    return;
  }
  const uint32_t language = LanguageOfPackedCode(code);
  const int64_t nameStart = AddPosition(body, kVersionFlagsSize + kLanguageSize);
  // The name ends at its terminator: a zero byte, or a zero unit after a UTF-16 mark.
  uint16_t mark = 0;
  const bool wide = ReadFieldAt(stream, nameStart, end, &mark) && mark == 0xFEFF;
  int64_t nameEnd = wide ? AddPosition(nameStart, 2) : nameStart;
  bool terminated = false;
  while (nameEnd < end) {
    uint16_t unit = 0;
    uint8_t byte = 0;
    if (wide ? !ReadFieldAt(stream, nameEnd, end, &unit) : !ReadFieldAt(stream, nameEnd, end, &byte)) {
      break;
    }
    if ((wide ? unit : byte) == 0) {
      terminated = true;
      break;
    }
    nameEnd = AddPosition(nameEnd, wide ? 2 : 1);
  }
  if (!terminated) {
    return;
  }
  const int64_t numbers = AddPosition(nameEnd, (wide ? 2 : 1) + kRoleSize);
  uint32_t fixed[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (!ReadFieldAt(stream, AddPosition(numbers, 4 * i), end, &fixed[i])) {
      return;
    }
  }
  const double longitude = static_cast<int32_t>(fixed[0]) / kFixedPointOne;
  const double latitude = static_cast<int32_t>(fixed[1]) / kFixedPointOne;
  const double altitude = static_cast<int32_t>(fixed[2]) / kFixedPointOne;
  char text[kShortText];
  const int written = std::snprintf(text, sizeof text, "%+09.5f%+010.5f%+.3f/", latitude,
                                    longitude, altitude);
  if (written > 0 && static_cast<size_t>(written) < sizeof text) {
    EmitLocation(proc, kKeyLocation, nullptr, 0, text, static_cast<uint32_t>(written));
  }
  // A name of no characters (a lone terminator, or a mark and one) gives no property.
  if (nameEnd > AddPosition(nameStart, wide ? 2 : 0) &&
      LocalStreamSeek(stream, kSeekSet, nameStart) == kStatusDone) {
    BeginLibraryText(proc, kKeyLocationName);
    AnnotateLanguage(proc, language);
    CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
    EmitUnicodeText(proc, nameStart, nameEnd, InvalidChar::kStop, TextDecoding::kLibrary);
    EndLibraryText(proc);
  }
}
