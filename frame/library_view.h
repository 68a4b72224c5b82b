// The library's view of a walk: what the host has no property id for (duration, tracks,
// location, pictures, the item list's numbers and flags, items by their own names, languages)
// reaches the library's own routine as records. Only the library's opener sets that routine;
// an instance made through the entry points has none, and its walk is the host's alone.
#pragma once

#include <cstdint>

#include "frame/host_abi.h"

struct FilterProc;

// What one call of the library's routine says.
enum class LibraryCall : uint16_t {
  kTrackBegins,  // the properties that follow belong to track `track`, until kTrackEnds
  kTrackEnds,
  kValue,       // one whole property of a type other than text
  kTextBegins,  // a text property opens: its characters follow as SOEmitChar, in the set
                // that the SOCharSet after it names, until kTextEnds
  kTextEnds,
  kLanguage,  // the language of the text property now open, host's or library's
  kStart,     // the start time of the property now open (a chapter's), seconds in number[0]
  // Whole properties in one call, for a host that asks for them (LibraryWalk::wholeRecords),
  // each standing for the calls it names; no other host is given them.
  kWholeText,    // a text of one-byte characters, `textSize` of them at `text`, under `key`:
                 // kTextBegins, SOCharSet of 16-bit Unicode, a character a byte, kTextEnds
  kHostInteger,  // the host's property `key` with the integer field `integer`: its property
                 // tag, a field tag around the field's display codes, the field's reference
                 // and its integer value, and the property tag's close
};

// The value types of the library's properties.
enum class LibraryType : uint8_t {
  kText,
  kDuration,  // seconds, in number[0]
  kInteger,   // in integer
  kNumber,    // a real number, in number[0]
  kFlag,      // integer is 0 or 1
  kLocation,  // latitude, longitude, altitude in number[0..2]; the ISO 6709 text in text
  kPicture,   // format, offset and size of the picture's bytes
};

// Picture formats.
enum class PictureFormat : uint8_t { kUnknown, kJpeg, kPng, kBmp, kGif };

// The flag bits of a record.
inline constexpr uint32_t kLibraryHasAltitude = 1;

struct LibraryRecord {
  LibraryCall call;
  uint16_t key;  // the library's key, by its number in the label table
  uint32_t track;
  // The key's own name, for a key that the file names (a free-form item, a Keys name, an item
  // type); valid during the call only.
  const uint8_t* name;
  uint32_t nameSize;
  LibraryType type;
  PictureFormat format;
  uint32_t language;  // three lower-case letters, the first in the high byte; 0 for none
  uint32_t flags;
  uint64_t integer;
  double number[3];
  int64_t offset;  // kPicture: where the bytes begin
  // A short text of the value (the ISO 6709 text of a location); valid during the call only.
  const char* text;
  uint32_t textSize;
};

using LibraryRoutine = void(KELMO_CDECL*)(const LibraryRecord* record, uint32_t user1,
                                          uint32_t user2);

// The library's keys: numbers of the label table's rows marked as the library's. The rows with
// a name of the file's own stand for every key of their kind.
enum LibraryKey : uint16_t {
  kKeyDuration = 0x100,
  kKeyDate,
  kKeyLocation,
  kKeyLocationName,
  kKeyPicture,
  kKeyTrackNumber,
  kKeyTrackCount,
  kKeyDiscNumber,
  kKeyDiscCount,
  kKeyTempo,
  kKeyCompilation,
  kKeyGapless,
  kKeyPodcast,
  kKeyHdVideo,
  kKeyMediaType,
  kKeyRating,
  kKeyTvSeason,
  kKeyTvEpisode,
  kKeyContentId,
  kKeyArtistId,
  kKeyPlaylistId,
  kKeyGenreId,
  kKeyStorefrontId,
  kKeyAlbumArtist,
  kKeySortTitle,
  kKeySortArtist,
  kKeySortAlbum,
  kKeySortAlbumArtist,
  kKeySortComposer,
  kKeySortShow,
  kKeyTrackKind,
  kKeyCodec,
  kKeyLanguage,
  kKeySampleRate,
  kKeyChannels,
  kKeyWidth,
  kKeyHeight,
  kKeyFrameRate,
  kKeyChapterStart,
  // Keys whose name comes from the file: text, integer, number or flag values under it.
  kKeyNamedText,
  kKeyNamedInteger,
  kKeyNamedNumber,
  kKeyNamedFlag,
  kKeyNamedLocation,
  kLibraryKeyEnd,
};

// What the library's view keeps of the track being walked.
struct LibraryTrack {
  uint32_t number;       // 1-based in file order
  uint32_t codec;        // the first sample entry's type
  uint32_t mediaScale;   // the media header's time scale
  uint64_t mediaLength;  // its duration, in that scale
  uint32_t language;     // the media header's, as three letters; 0 none
  uint32_t sampleRate;   // a sound entry's, whole hertz
  uint32_t entryWidth;   // a visual entry's
  uint32_t entryHeight;
  uint32_t sampleCount;  // from "stsz" or "stz2"
  uint32_t hasSampleCount;
  uint32_t hasMediaHeader;
  int64_t tableStart;  // where the sample table's children begin
};

// A run of ASCII characters (each from 1 to 0x7F) in one call, for the library's own host: it
// does what one SOEmitChar call a character would. Hosts of the entry points never see it.
using AsciiRunRoutine = void(KELMO_CDECL*)(const uint8_t* chars, uint32_t count, uint32_t user1,
                                           uint32_t user2);

struct LibraryWalk {
  LibraryRoutine routine;  // null in the host's view
  AsciiRunRoutine asciiRun;  // the library's host's, or null: a call a character
  uint32_t tracks;         // tracks begun in this document
  uint32_t movieScale;     // the movie header's time scale
  uint64_t movieLength;    // its duration; 0 until known
  uint32_t durationGiven;  // the movie's duration was emitted
  // Nonzero: the library's host takes a whole text and a host's integer property as one
  // record each (kWholeText, kHostInteger), which only its renderer of properties asks for.
  uint32_t wholeRecords;
  LibraryTrack track;
};

// The host's property `propertyId` with one integer field, as the one record kHostInteger where
// the library's host takes whole records (the field tag's number is used up as the calls would
// use it); false, having done nothing, where it does not.
bool EmitWholeHostInteger(FilterProc* proc, uint32_t propertyId, uint32_t value);
