#include "cli/keys.h"

#include <algorithm>
#include <vector>

#include "host/output/labels.h"

namespace kelmo::cli {
namespace {

// Names that exiftool and ffprobe give the same properties, where they differ from the key by
// more than letter case ("Title" is the key "title" already). Compared in any case. ffprobe's
// "date" and "channels" are keys of the library's view (the text date, a track's channels).
constexpr KeyAlias kKeyAliases[] = {
    {"CreateDate", "creation_date"},           // exiftool: the movie header's date
    {"CreationDate", "creation_date"},         // exiftool: the Keys date
    {"ContentCreateDate", "creation_date"},    // exiftool: the user-data date
    {"creation_time", "creation_date"},        // ffprobe: the movie header's date
    {"Year", "creation_date"},                 // exiftool: the 3GPP year
    {"EncodedBy", "encoder"},                  // exiftool
    {"SoftwareVersion", "software"},           // exiftool: the user-data software
    {"Performer", "performers"},               // exiftool, ffprobe
    {"HostComputer", "host_computer"},         // exiftool
    {"RecordLabelName", "record_label"},       // exiftool
    {"RecordLabelURL", "record_label_url"},    // exiftool
    {"OriginalArtist", "original_artist"},     // exiftool
    {"SourceCredits", "source_credits"},       // exiftool
    {"PlaybackRequirements", "requirements"},  // exiftool
    {"TVNetworkName", "tv_network"},           // exiftool
    {"network", "tv_network"},                 // exiftool, ffprobe: the Keys name
    {"TVShow", "tv_show"},                     // exiftool
    {"show", "tv_show"},                       // exiftool, ffprobe: the Keys name
    {"TVEpisodeID", "tv_episode_id"},          // exiftool
    {"episode_id", "tv_episode_id"},           // ffprobe
    {"EpisodeId", "tv_episode_id"},            // exiftool: the Keys name
    {"PurchaseDate", "purchase_date"},         // exiftool
    {"AudioChannels", "audio_channels"},       // exiftool
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameInAnyCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool KeyId(std::string_view key, uint32_t* id) {
  for (const host::PropertyLabel& row : host::PropertyLabels()) {
    if (SameInAnyCase(key, row.key)) {
      *id = row.id;
      return true;
    }
  }
  return false;
}

// "property_<hex>", for an id the table does not name; the key of an id in the table is its
// name, never its number.
bool NumberedId(std::string_view name, uint32_t* id) {
  constexpr std::string_view kPrefix = "property_";
  if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 8 ||
      !SameInAnyCase(name.substr(0, kPrefix.size()), kPrefix)) {
    return false;
  }
  uint32_t value = 0;
  for (const char c : name.substr(kPrefix.size())) {
    const char l = Lower(c);
    const int digit = l >= '0' && l <= '9' ? l - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
    if (digit < 0) {
      return false;
    }
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  if (host::FindPropertyLabel(value) != nullptr) {
    return false;
  }
  *id = value;
  return true;
}

}  // namespace

std::span<const KeyAlias> KeyAliases() { return kKeyAliases; }

bool PropertyIdForName(std::string_view name, uint32_t* id) {
  if (KeyId(name, id)) {
    return true;
  }
  for (const KeyAlias& alias : kKeyAliases) {
    if (SameInAnyCase(name, alias.name)) {
      return KeyId(alias.key, id);
    }
  }
  return NumberedId(name, id);
}

size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the table at a time: row[j] is the distance between a's first i characters
  // and b's first j.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t replace = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string_view Nearest(std::string_view name, std::span<const std::string_view> known) {
  // Of names as near, one that begins with what was typed ("durat": "duration", not "format").
  const auto begins = [name](std::string_view candidate) {
    return candidate.size() >= name.size() && SameInAnyCase(candidate.substr(0, name.size()), name);
  };
  std::string_view best;
  size_t bestDistance = SIZE_MAX;
  bool bestBegins = false;
  for (const std::string_view candidate : known) {
    const size_t distance = EditDistance(name, candidate);
    const bool candidateBegins = begins(candidate);
    if (distance < bestDistance || (distance == bestDistance && candidateBegins && !bestBegins)) {
      best = candidate;
      bestDistance = distance;
      bestBegins = candidateBegins;
    }
  }
  return best;
}

std::string NearestKey(std::string_view name) {
  std::vector<std::string_view> known;
  for (const host::PropertyLabel& row : host::PropertyLabels()) {
    known.emplace_back(row.key);
  }
  for (const KeyAlias& alias : kKeyAliases) {
    known.emplace_back(alias.name);
  }
  return std::string(Nearest(name, known));
}

}  // namespace kelmo::cli
