/*
 * Turns numeric property ids into text: a key such as creation_date or a label such as "creation
 * date". One constant table supplies both, and an index computed from it at compile time lets an
 * id lead straight to its row. The append functions look the id up and fall back to its
 * hexadecimal digits when no row is found, so an unknown property still gets a name. Nothing here
 * changes at run time, so calls need no order. In the table, the bytes C2 A9 stand in a literal of
 * their own because a hex escape would also take in a following hex digit, such as the a of "alb".
 */
#include "host/output/labels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "frame/library_view.h"

namespace kelmo::host {
namespace {

// One row per property id the filter emits: the movie header, the profile, the user-data text
// items, the copyright notice and the item-list values. An id without a row is printed by
// number.
constexpr PropertyLabel kLabels[] = {
    {0xa3, "album", "album",
     "\xC2\xA9"
     "alb"},
    {0xa4, "arranger", "arranger",
     "\xC2\xA9"
     "arg"},
    {0xa5, "artist", "artist",
     "\xC2\xA9"
     "ART"},
    {0xa6, "author", "author",
     "\xC2\xA9"
     "aut"},
    {0xa7, "chapter", "chapter",
     "\xC2\xA9"
     "chp"},
    {0xa8, "comment", "comment",
     "\xC2\xA9"
     "cmt"},
    {0xa9, "composer", "composer",
     "\xC2\xA9"
     "com"},
    {0xaa, "copyright", "copyright",
     "\xC2\xA9"
     "cpy, cprt"},
    {0xab, "creation_date", "creation date",
     "mvhd creation time, \xC2\xA9"
     "day",
     "date"},
    {0xac, "description", "description",
     "\xC2\xA9"
     "des, desc"},
    {0xad, "director", "director",
     "\xC2\xA9"
     "dir"},
    {0xae, "disclaimer", "disclaimer",
     "\xC2\xA9"
     "dis"},
    {0xaf, "edit_description", "edit description",
     "\xC2\xA9"
     "ed1 to \xC2\xA9"
     "ed9"},
    {0xb0, "encoder", "encoder",
     "\xC2\xA9"
     "enc, \xC2\xA9"
     "too"},
    {0xb1, "format", "format",
     "\xC2\xA9"
     "fmt"},
    {0xb2, "genre", "genre",
     "\xC2\xA9"
     "gen"},
    {0xb3, "host_computer", "host computer",
     "\xC2\xA9"
     "hst"},
    {0xb4, "information", "information",
     "\xC2\xA9"
     "inf"},
    {0xb5, "irc", "IRC",
     "\xC2\xA9"
     "irc"},
    {0xb6, "record_label", "record label",
     "\xC2\xA9"
     "lab"},
    {0xb7, "record_label_url", "record label URL",
     "\xC2\xA9"
     "lal"},
    {0xb8, "make", "make",
     "\xC2\xA9"
     "mak"},
    {0xb9, "maker_url", "maker URL",
     "\xC2\xA9"
     "mal"},
    {0xba, "model", "model",
     "\xC2\xA9"
     "mod"},
    {0xbb, "title", "title",
     "\xC2\xA9"
     "nam"},
    {0xbc, "original_artist", "original artist",
     "\xC2\xA9"
     "ope"},
    {0xbd, "recording_copyright", "recording copyright",
     "\xC2\xA9"
     "phg"},
    {0xbe, "producer", "producer",
     "\xC2\xA9"
     "prd"},
    {0xbf, "performers", "performers",
     "\xC2\xA9"
     "prf"},
    {0xc0, "performer_url", "performer URL",
     "\xC2\xA9"
     "prl"},
    {0xc1, "product", "product",
     "\xC2\xA9"
     "PRD"},
    {0xc2, "requirements", "requirements",
     "\xC2\xA9"
     "req"},
    {0xc3, "subtitle", "subtitle",
     "\xC2\xA9"
     "snm"},
    {0xc4, "source_credits", "source credits",
     "\xC2\xA9"
     "src"},
    {0xc5, "songwriter", "songwriter",
     "\xC2\xA9"
     "swf"},
    {0xc6, "software", "software",
     "\xC2\xA9"
     "swr"},
    {0xc7, "track", "track",
     "\xC2\xA9"
     "trk"},
    {0xc8, "warning", "warning",
     "\xC2\xA9"
     "wrn"},
    {0xc9, "writer", "writer",
     "\xC2\xA9"
     "wrt"},
    {0xca, "url", "URL",
     "\xC2\xA9"
     "url"},
    {0xcb, "max_video_width", "maximum video width", "prfl mvsz, first half", "integer"},
    {0xcc, "max_video_height", "maximum video height", "prfl mvsz, second half", "integer"},
    {0xcf, "keywords", "keywords",
     "\xC2\xA9"
     "ark \xC2\xA9"
     "cok \xC2\xA9"
     "nak \xC2\xA9"
     "prk \xC2\xA9"
     "snk \xC2\xA9"
     "swk, keyw"},
    {0xe0, "audio_channels", "audio channels", "prfl achc", "integer"},
    {0xe1, "max_audio_bit_rate", "maximum audio bit rate", "prfl mabr", "integer"},
    {0xe2, "grouping", "grouping",
     "\xC2\xA9"
     "grp"},
    {0xe3, "category", "category", "catg"},
    {0xe4, "lyrics", "lyrics",
     "\xC2\xA9"
     "lyr"},
    {0xe5, "tv_network", "TV network", "tvnn"},
    {0xe6, "tv_show", "TV show", "tvsh"},
    {0xe7, "tv_episode_id", "TV episode ID", "tven"},
    {0xe8, "purchase_date", "purchase date", "purd"},
    // The library's view. Text dates get a key of their own, so that creation_date is always
    // the movie header's date there.
    {kKeyDuration, "duration", "duration", "mvhd duration over its time scale, or mehd; mdhd per track", "duration", true},
    {kKeyDate, "date", "date", "\xC2\xA9" "day, yrrc, Keys creationdate, year, date", "text", true},
    {kKeyLocation, "location", "location", "\xC2\xA9" "xyz, Keys location.ISO6709 or location, loci", "location", true},
    {kKeyLocationName, "location_name", "location name", "loci place name, Keys location.name", "text", true},
    {kKeyPicture, "picture", "picture", "covr, each data", "picture", true},
    {kKeyTrackNumber, "track_number", "track number", "trkn", "integer", true},
    {kKeyTrackCount, "track_count", "track count", "trkn", "integer", true},
    {kKeyDiscNumber, "disc_number", "disc number", "disk", "integer", true},
    {kKeyDiscCount, "disc_count", "disc count", "disk", "integer", true},
    {kKeyTempo, "tempo", "tempo", "tmpo", "integer", true},
    {kKeyCompilation, "compilation", "compilation", "cpil", "flag", true},
    {kKeyGapless, "gapless", "gapless", "pgap", "flag", true},
    {kKeyPodcast, "podcast", "podcast", "pcst", "flag", true},
    {kKeyHdVideo, "hd_video", "HD video", "hdvd", "flag", true},
    {kKeyMediaType, "media_type", "media type", "stik", "text", true},
    {kKeyRating, "rating", "rating", "rtng", "text", true},
    {kKeyTvSeason, "tv_season", "TV season", "tvsn", "integer", true},
    {kKeyTvEpisode, "tv_episode", "TV episode", "tves", "integer", true},
    {kKeyContentId, "content_id", "content ID", "cnID", "integer", true},
    {kKeyArtistId, "artist_id", "artist ID", "atID", "integer", true},
    {kKeyPlaylistId, "playlist_id", "playlist ID", "plID", "integer", true},
    {kKeyGenreId, "genre_id", "genre ID", "geID", "integer", true},
    {kKeyStorefrontId, "storefront_id", "storefront ID", "sfID", "integer", true},
    {kKeyAlbumArtist, "album_artist", "album artist", "aART", "text", true},
    {kKeySortTitle, "sort_title", "sort title", "sonm", "text", true},
    {kKeySortArtist, "sort_artist", "sort artist", "soar", "text", true},
    {kKeySortAlbum, "sort_album", "sort album", "soal", "text", true},
    {kKeySortAlbumArtist, "sort_album_artist", "sort album artist", "soaa", "text", true},
    {kKeySortComposer, "sort_composer", "sort composer", "soco", "text", true},
    {kKeySortShow, "sort_show", "sort show", "sosn", "text", true},
    {kKeyTrackKind, "kind", "kind", "hdlr of the track's media", "text", true},
    {kKeyCodec, "codec", "codec", "the first sample entry's type", "text", true},
    {kKeyLanguage, "language", "language", "mdhd language", "text", true},
    {kKeySampleRate, "sample_rate", "sample rate", "sound sample entry", "integer", true},
    {kKeyChannels, "channels", "channels", "sound sample entry", "integer", true},
    {kKeyWidth, "width", "width", "visual sample entry, tkhd", "integer", true},
    {kKeyHeight, "height", "height", "visual sample entry, tkhd", "integer", true},
    {kKeyFrameRate, "frame_rate", "frame rate", "stsz or stz2 sample count over mdhd duration", "number", true},
    {kKeyChapterStart, "chapter_start", "chapter start", "the chapter's start time", "duration", true},
};

// Appends the value in lower case without prefix or leading zeros, leaving what the string already
// holds; both fallbacks below put their own prefix first.
void AppendHex(uint32_t value, std::string* out) {
  // Eight digits are enough for any 32-bit value, at four bits a digit, and no terminator is
  // stored because the characters are pushed one by one.
  char digits[8];
  int count = 0;
  // The lowest digit comes out first: 0x1a3 is stored as 3, a, 1. Testing after the body makes
  // zero yield one digit, "0", where a plain while loop would append nothing.
  do {
    digits[count++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  // Reads the digits back from the last stored, so 3, a, 1 comes out as "1a3".
  while (count > 0) {
    out->push_back(digits[--count]);
  }
}

// Checks the table at compile time, so a row whose id is too large stops the build. It does not
// compare ids with each other; keeping them unique is up to whoever adds a row.
constexpr bool IdsFitTheIndex() {
  for (const PropertyLabel& row : kLabels) {
    // The limit itself is already too large: an array of kLabelIdLimit entries ends at index
    // kLabelIdLimit - 1.
    if (row.id >= kLabelIdLimit) {
      return false;
    }
  }
  return true;
}
// A new row with a higher id needs kLabelIdLimit raised with it. Asserting this ahead of the index
// gives a readable message in place of an error from inside its constant evaluation.
static_assert(IdsFitTheIndex(), "FindPropertyLabel indexes the rows by id");

// Builds an array with one slot per possible id, trading some empty slots for a lookup without a
// search. The order of the table's rows therefore doesn't matter to lookups.
constexpr std::array<const PropertyLabel*, kLabelIdLimit> IndexRows() {
  // The braces set every slot to null, which is how an id without a row stays recognizable.
  std::array<const PropertyLabel*, kLabelIdLimit> rows{};
  for (const PropertyLabel& row : kLabels) {
    // Slot 0xa3, for example, gets the address of the "album" row. The row is not copied, and the
    // pointer stays valid because the table has static storage. If two rows shared an id, the
    // later one would take the slot.
    rows[row.id] = &row;
  }
  return rows;
}

}  // namespace

// Being constexpr, the index is complete before any code runs, so even the initializers of other
// static objects can rely on it.
constexpr std::array<const PropertyLabel*, kLabelIdLimit> kLabelRows = IndexRows();

// A view of the table itself, in its written order: the filter's properties first, then the
// library's view. The rows last as long as the program, so the caller may keep the span.
std::span<const PropertyLabel> PropertyLabels() { return kLabels; }

// Appends the machine-readable name, words joined by underscores: 0xab gives "creation_date".
void AppendPropertyKey(uint32_t id, std::string* out) {
  if (const PropertyLabel* row = FindPropertyLabel(id)) {
    out->append(row->key);
    return;
  }
  // The prefix keeps the fallback in the shape of the other keys, starting with a letter: an id
  // 0x1234 without a row gives "property_1234".
  out->append("property_");
  AppendHex(id, out);
}

// The counterpart for people to read, with spaces and capitals where the table has them: 0xb5
// gives "IRC" where the key is "irc".
void AppendPropertyLabel(uint32_t id, std::string* out) {
  if (const PropertyLabel* row = FindPropertyLabel(id)) {
    out->append(row->label);
    return;
  }
  // Here the number stands alone, so it carries the usual hex prefix: 0x1234 without a row gives
  // "0x1234".
  out->append("0x");
  AppendHex(id, out);
}

// Measures the widest label in the whole table, whether or not a given file has that property, so
// a column set from it doesn't vary between files. The fallback labels are not measured but fit
// too: "0x" and eight digits make 10, while "maximum audio bit rate" alone takes 22.
size_t WidestPropertyLabel() {
  size_t widest = 0;
  for (const PropertyLabel& row : kLabels) {
    // strlen counts bytes, which equals characters only while the labels are plain ASCII, as they
    // are now; a label with a multi-byte character would measure wider than it prints.
    widest = std::max(widest, std::strlen(row.label));
  }
  return widest;
}

}  // namespace kelmo::host
