// The command's names for properties: the keys of the label table in any letter case, the tag
// names of exiftool and ffprobe that name the same properties, and the nearest known name to
// one that is not.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelmo::cli {

// Another tool's name for a property, and the key it stands for.
struct KeyAlias {
  const char* name;
  const char* key;
};
std::span<const KeyAlias> KeyAliases();

// The property id of a name: a key of the label table or an alias, in any letter case, or
// "property_<hex>" for an id the table does not name. False for anything else.
bool PropertyIdForName(std::string_view name, uint32_t* id);

// The number of single-character insertions, deletions and replacements that turn one text
// into the other, ASCII letters compared without regard to case.
size_t EditDistance(std::string_view a, std::string_view b);

// Of `known`, the one nearest to `name` by EditDistance (the first of equals).
std::string_view Nearest(std::string_view name, std::span<const std::string_view> known);

// The key or alias nearest to an unknown name.
std::string NearestKey(std::string_view name);

}  // namespace kelmo::cli
