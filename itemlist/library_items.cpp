// The item list in the library's view: the items the host has no id for. Numbers and flags of
// iTunes, the album artist and sort names, pictures, free-form items by their mean and name,
// Keys items by their key's name, and any other text item by its type.
#include <cstring>

#include "itemlist/itemlist.h"
#include "userdata/userdata.h"

namespace {

constexpr int64_t kIndicatorSize = 4;
constexpr int64_t kLocaleSize = 4;
constexpr int64_t kVersionFlagsSize = 4;
constexpr int64_t kLongestInteger = 8;

// Type indicators of "data" atoms.
constexpr uint32_t kImplicit = 0;
constexpr uint32_t kUtf8 = 1;
constexpr uint32_t kUtf16 = 2;
constexpr uint32_t kGif = 12;
constexpr uint32_t kJpeg = 13;
constexpr uint32_t kPng = 14;
constexpr uint32_t kSigned = 21;
constexpr uint32_t kUnsigned = 22;
constexpr uint32_t kFloat32 = 23;
constexpr uint32_t kFloat64 = 24;
constexpr uint32_t kBmp = 27;

enum class Role : uint8_t {
  kPair,       // a number and a count after two bytes: trkn, disk
  kInteger,    // a big-endian integer of the value's size
  kFlag,       // one byte, nonzero for yes
  kMediaType,  // stik, by name
  kRating,     // rtng, by name
  kText,       // a text under a key of the library's
  kPicture,    // covr
  kFreeForm,   // "----"
};

struct LibraryItem {
  uint32_t type;
  Role role;
  uint16_t key;
  uint16_t secondKey;  // kPair: the count's key
};

// clang-format off
constexpr LibraryItem kLibraryItems[] = {
    {FourCC("trkn"), Role::kPair, kKeyTrackNumber, kKeyTrackCount},
    {FourCC("disk"), Role::kPair, kKeyDiscNumber, kKeyDiscCount},
    {FourCC("tmpo"), Role::kInteger, kKeyTempo, 0},
    {FourCC("cpil"), Role::kFlag, kKeyCompilation, 0},
    {FourCC("pgap"), Role::kFlag, kKeyGapless, 0},
    {FourCC("pcst"), Role::kFlag, kKeyPodcast, 0},
    {FourCC("hdvd"), Role::kFlag, kKeyHdVideo, 0},
    {FourCC("stik"), Role::kMediaType, kKeyMediaType, 0},
    {FourCC("rtng"), Role::kRating, kKeyRating, 0},
    {FourCC("tvsn"), Role::kInteger, kKeyTvSeason, 0},
    {FourCC("tves"), Role::kInteger, kKeyTvEpisode, 0},
    {FourCC("cnID"), Role::kInteger, kKeyContentId, 0},
    {FourCC("atID"), Role::kInteger, kKeyArtistId, 0},
    {FourCC("plID"), Role::kInteger, kKeyPlaylistId, 0},
    {FourCC("geID"), Role::kInteger, kKeyGenreId, 0},
    {FourCC("sfID"), Role::kInteger, kKeyStorefrontId, 0},
    {FourCC("aART"), Role::kText, kKeyAlbumArtist, 0},
    {FourCC("sonm"), Role::kText, kKeySortTitle, 0},
    {FourCC("soar"), Role::kText, kKeySortArtist, 0},
    {FourCC("soal"), Role::kText, kKeySortAlbum, 0},
    {FourCC("soaa"), Role::kText, kKeySortAlbumArtist, 0},
    {FourCC("soco"), Role::kText, kKeySortComposer, 0},
    {FourCC("sosn"), Role::kText, kKeySortShow, 0},
    {FourCC("covr"), Role::kPicture, kKeyPicture, 0},
    {FourCC("----"), Role::kFreeForm, 0, 0},
};

// The media types of "stik" by number.
struct MediaTypeName {
  uint8_t number;
  const char* name;
};
constexpr MediaTypeName kMediaTypes[] = {
    {0, "movie"}, {1, "music"}, {2, "audiobook"}, {5, "whacked bookmark"}, {6, "music video"},
    {9, "movie"}, {10, "TV show"}, {11, "booklet"}, {14, "ringtone"}, {21, "podcast"},
    {23, "iTunes U"},
};
// clang-format on

// The location text item, in an item list as in user data.
constexpr uint32_t kLocationItem = MarkedCode("xyz");

constexpr std::string_view kLocationKey = "com.apple.quicktime.location.ISO6709";
constexpr std::string_view kLocationNameKey = "com.apple.quicktime.location.name";
// ffmpeg's key for the same text: a location too, so that the key "location" has one type.
constexpr std::string_view kPlainLocationKey = "location";

// One value of an item: its type indicator and where its bytes lie; cut when its "data" atom
// claims more than its item holds.
struct Value {
  uint32_t indicator;
  int64_t start;
  int64_t end;
  bool cut;
};

// A big-endian number of 1 to 8 bytes; false for another size or bytes the host did not give.
bool ReadInteger(LocalStream* stream, const Value& value, uint64_t* number) {
  const int64_t size = value.end - value.start;
  if (size < 1 || size > kLongestInteger || LocalStreamSeek(stream, kSeekSet, value.start) != kStatusDone) {
    return false;
  }
  uint64_t result = 0;
  for (int64_t i = 0; i < size; ++i) {
    uint8_t byte = 0;
    if (!ReadFieldWithin(stream, value.end, &byte)) {
      return false;
    }
    result = result << 8 | byte;
  }
  *number = result;
  return true;
}

void EmitName(FilterProc* proc, uint16_t key, const char* name) {
  EmitLibraryAscii(proc, key, name, static_cast<uint32_t>(std::strlen(name)));
}

// A text value under a key, the library's own (name null) or the file's.
void EmitText(FilterProc* proc, uint16_t key, const uint8_t* name, uint32_t nameSize,
              const Value& value) {
  if (LocalStreamSeek(proc->stream, kSeekSet, value.start) != kStatusDone) {
    return;
  }
  BeginLibraryText(proc, key, name, nameSize);
  CallRoutine<kSOCharSet>(proc, kCharSetUnicode);
  if (value.indicator == kUtf16) {
    EmitUtf16Run(proc, value.start, value.end, InvalidChar::kDrop, TextDecoding::kLibrary);
  } else {
    EmitUtf8Run(proc, value.start, value.end, InvalidChar::kDrop, TextDecoding::kLibrary);
  }
  EndLibraryText(proc);
}

// The picture's format by its type, or else by the first bytes' signature.
PictureFormat FormatOf(LocalStream* stream, const Value& value) {
  switch (value.indicator) {
    case kJpeg:
      return PictureFormat::kJpeg;
    case kPng:
      return PictureFormat::kPng;
    case kBmp:
      return PictureFormat::kBmp;
    case kGif:
      return PictureFormat::kGif;
    default:
      break;
  }
  uint32_t head = 0;
  if (!ReadFieldAt(stream, value.start, value.end, &head)) {
    uint16_t two = 0;
    return ReadFieldAt(stream, value.start, value.end, &two) && two == 0x424D
               ? PictureFormat::kBmp
               : PictureFormat::kUnknown;
  }
  if ((head >> 8) == 0xFFD8FF) return PictureFormat::kJpeg;
  if (head == 0x89504E47) return PictureFormat::kPng;
  if (head == FourCC("GIF8")) return PictureFormat::kGif;
  if ((head >> 16) == 0x424D) return PictureFormat::kBmp;
  return PictureFormat::kUnknown;
}

// Its bytes are not read: the walk goes past them by a seek. A "data" atom with no bytes, cut
// short by its item or running past the end of the data gives none: it holds no whole picture.
void EmitPicture(FilterProc* proc, uint16_t key, const uint8_t* name, uint32_t nameSize,
                 const Value& value) {
  if (value.cut || value.start >= value.end || value.end > proc->streamLength) {
    return;
  }
  LibraryRecord record = LibraryValue(key, LibraryType::kPicture);
  record.name = name;
  record.nameSize = nameSize;
  record.format = FormatOf(proc->stream, value);
  record.offset = value.start;
  record.integer = static_cast<uint64_t>(value.end - value.start);
  CallLibrary(proc, record);
}

// A value under a name of the file's: text, a number, a picture, a location.
void EmitNamedValue(FilterProc* proc, const uint8_t* name, uint32_t nameSize, const Value& value) {
  LocalStream* stream = proc->stream;
  const std::string_view key(reinterpret_cast<const char*>(name), nameSize);
  switch (value.indicator) {
    case kUtf8:
    case kUtf16:
      if ((key == kLocationKey || key == kPlainLocationKey) && value.indicator == kUtf8) {
        char text[kShortText];
        const uint32_t size = ReadShortText(stream, value.start, value.end, text);
        EmitLocation(proc, kKeyLocation, nullptr, 0, text, size);
      } else if (key == kLocationNameKey) {
        EmitText(proc, kKeyLocationName, nullptr, 0, value);
      } else {
        EmitText(proc, kKeyNamedText, name, nameSize, value);
      }
      return;
    case kSigned:
    case kUnsigned: {
      uint64_t number = 0;
      if (!ReadInteger(stream, value, &number)) {
        return;
      }
      const int64_t size = value.end - value.start;
      const bool negative = value.indicator == kSigned && size < kLongestInteger
                                ? (number >> (8 * size - 1)) != 0
                                : value.indicator == kSigned && (number >> 63) != 0;
      LibraryRecord record = LibraryValue(kKeyNamedInteger, LibraryType::kInteger);
      if (negative) {
        // A negative number is given as a real one: the integers are unsigned.
        const uint64_t extended = size < kLongestInteger ? number | (~uint64_t{0} << (8 * size)) : number;
        record = LibraryValue(kKeyNamedNumber, LibraryType::kNumber);
        record.number[0] = static_cast<double>(static_cast<int64_t>(extended));
      }
      record.integer = number;
      record.name = name;
      record.nameSize = nameSize;
      CallLibrary(proc, record);
      return;
    }
    case kFloat32:
    case kFloat64: {
      uint64_t bits = 0;
      const int64_t size = value.end - value.start;
      if ((size != 4 && size != 8) || !ReadInteger(stream, value, &bits)) {
        return;
      }
      double number = 0;
      if (size == 4) {
        float single = 0;
        const auto narrow = static_cast<uint32_t>(bits);
        std::memcpy(&single, &narrow, sizeof single);
        number = single;
      } else {
        std::memcpy(&number, &bits, sizeof number);
      }
      LibraryRecord record = LibraryValue(kKeyNamedNumber, LibraryType::kNumber);
      record.number[0] = number;
      record.name = name;
      record.nameSize = nameSize;
      CallLibrary(proc, record);
      return;
    }
    case kGif:
    case kJpeg:
    case kPng:
    case kBmp:
      EmitPicture(proc, kKeyPicture, nullptr, 0, value);
      return;
    default:
      return;
  }
}

// An item's value under a key of the library's table.
void EmitTableValue(FilterProc* proc, const LibraryItem& row, const Value& value) {
  LocalStream* stream = proc->stream;
  uint64_t number = 0;
  switch (row.role) {
    case Role::kPair: {
      uint16_t first = 0;
      uint16_t count = 0;
      if (ReadFieldAt(stream, AddPosition(value.start, 2), value.end, &first)) {
        if (first != 0) {
          EmitLibraryInteger(proc, row.key, first);
        }
        if (ReadFieldAt(stream, AddPosition(value.start, 4), value.end, &count) && count != 0) {
          EmitLibraryInteger(proc, row.secondKey, count);
        }
      }
      return;
    }
    case Role::kInteger:
      if ((value.indicator == kImplicit || value.indicator == kSigned ||
           value.indicator == kUnsigned) &&
          ReadInteger(stream, value, &number)) {
        EmitLibraryInteger(proc, row.key, number);
      }
      return;
    case Role::kFlag:
      if (ReadInteger(stream, value, &number)) {
        EmitLibraryFlag(proc, row.key, number != 0);
      }
      return;
    case Role::kMediaType:
      if (ReadInteger(stream, value, &number)) {
        for (const MediaTypeName& type : kMediaTypes) {
          if (type.number == number) {
            EmitName(proc, row.key, type.name);
            return;
          }
        }
      }
      return;
    case Role::kRating:
      if (ReadInteger(stream, value, &number)) {
        EmitName(proc, row.key, number == 2 ? "clean" : number == 1 || number == 4 ? "explicit"
                                                                                  : "none");
      }
      return;
    case Role::kText:
      if (value.indicator == kUtf8 || value.indicator == kUtf16) {
        EmitText(proc, row.key, nullptr, 0, value);
      }
      return;
    case Role::kPicture:
      EmitPicture(proc, row.key, nullptr, 0, value);
      return;
    case Role::kFreeForm:
      return;
  }
}

// The type as the key of a text item without a row: its four characters in UTF-8.
uint32_t TypeName(uint32_t type, uint8_t (&name)[8]) {
  uint32_t size = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<uint8_t>(type >> shift);
    if (byte >= 0x80) {
      name[size++] = static_cast<uint8_t>(0xC0 | byte >> 6);
      name[size++] = static_cast<uint8_t>(0x80 | (byte & 0x3F));
    } else if (byte >= 0x20 && byte != 0x7F) {
      name[size++] = byte;
    } else {
      return 0;  // a type that no text names
    }
  }
  return size;
}

// The free-form item's "mean" and "name", joined with a colon into `key`; the bytes are
// taken as they are, up to the key's room.
constexpr uint32_t kLongestFreeFormKey = 255;
uint32_t ReadFreeFormPart(LocalStream* stream, const AtomHeader& part, uint8_t* key,
                          uint32_t size) {
  const int64_t from = AddPosition(LocalStreamTell(stream), kVersionFlagsSize);
  if (LocalStreamSeek(stream, kSeekSet, from) != kStatusDone) {
    return size;
  }
  uint8_t byte = 0;
  while (size < kLongestFreeFormKey && ReadFieldWithin(stream, part.end, &byte)) {
    key[size++] = byte;
  }
  return size;
}

}  // namespace

void ReadLibraryItem(FilterProc* proc, const AtomHeader& item, const uint8_t* keyName,
                     uint32_t keyNameSize) {
  LocalStream* stream = proc->stream;
  const LibraryItem* row = keyName == nullptr ? FindRow(kLibraryItems, item.type) : nullptr;
  uint8_t typeName[8];
  uint32_t typeNameSize = 0;
  if (keyName == nullptr && row == nullptr) {
    typeNameSize = TypeName(item.type, typeName);
    if (typeNameSize == 0) {
      return;
    }
  }
  uint8_t freeFormKey[kLongestFreeFormKey + 1];
  uint32_t freeFormSize = 0;
  bool meanGiven = false;
  AtomHeader data;
  Status status = kStatusDone;
  int64_t dataStart = LocalStreamTell(stream);
  while (WalkGoesOn(proc, item.end) &&
         ReadChildHeader(&data, stream, item.end, HeaderForm::kAtom, &status) &&
         status == kStatusDone && data.size > 0) {
    if (row != nullptr && row->role == Role::kFreeForm && data.type != FourCC("data")) {
      // "mean" and "name" come before the values.
      if (data.type == FourCC("mean") && !meanGiven) {
        freeFormSize = ReadFreeFormPart(stream, data, freeFormKey, 0);
        meanGiven = true;
      } else if (data.type == FourCC("name") && meanGiven && freeFormSize < kLongestFreeFormKey) {
        freeFormKey[freeFormSize++] = ':';
        freeFormSize = ReadFreeFormPart(stream, data, freeFormKey, freeFormSize);
      }
    } else if (data.type == FourCC("data") && FieldWithin(stream, kIndicatorSize + kLocaleSize,
                                                           data.end)) {
      const int64_t start = AddPosition(LocalStreamTell(stream), kIndicatorSize + kLocaleSize);
      uint32_t indicator = 0;
      if (ReadFieldWithin(stream, data.end, &indicator)) {
        const Value value{indicator & 0xFFFFFF, start, data.end,
                          AddPosition(dataStart, data.size) != data.end};
        if (keyName != nullptr) {
          EmitNamedValue(proc, keyName, keyNameSize, value);
        } else if (row == nullptr && item.type == kLocationItem) {
          if (value.indicator == kUtf8) {
            char text[kShortText];
            const uint32_t size = ReadShortText(stream, value.start, value.end, text);
            EmitLocation(proc, kKeyLocation, nullptr, 0, text, size);
          }
        } else if (row == nullptr) {
          if (value.indicator == kUtf8 || value.indicator == kUtf16) {
            EmitText(proc, kKeyNamedText, typeName, typeNameSize, value);
          }
        } else if (row->role == Role::kFreeForm) {
          if (meanGiven) {
            EmitNamedValue(proc, freeFormKey, freeFormSize, value);
          }
        } else {
          EmitTableValue(proc, *row, value);
        }
      }
    } else if (data.type != FourCC("data")) {
      break;
    }
    if (LocalStreamSeek(stream, kSeekSet, data.end) != kStatusDone) {
      return;
    }
    dataStart = data.end;
  }
}
