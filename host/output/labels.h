// What our host calls each property id: a snake_case key for machines and a label for people.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kelmo::host {

struct PropertyLabel {
  uint32_t id;
  const char* key;     // snake_case, as --json writes it
  const char* label;   // as the default output writes it
  const char* source;  // where a file carries it, for the help text
  const char* type = "text";  // the value's type, as --json writes it
  bool library = false;       // a property of the library's view, which the host never sees
};

// Every property id the filter emits in the host's view, in id order, then the library's
// keys (ids from 0x100, numbers of the library's own, never sent to a host).
std::span<const PropertyLabel> PropertyLabels();

// Every id of the table is below kLabelIdLimit; kLabelRows holds each id's row, null for an
// id the table does not name.
inline constexpr uint32_t kLabelIdLimit = 0x200;
extern const std::array<const PropertyLabel*, kLabelIdLimit> kLabelRows;

// The row of an id, or null for an id the table does not name: one look-up.
inline const PropertyLabel* FindPropertyLabel(uint32_t id) {
  return id < kLabelIdLimit ? kLabelRows[id] : nullptr;
}

// The key of an id; an id without a row is "property_<id in hex>".
void AppendPropertyKey(uint32_t id, std::string* out);
// The label of an id; an id without a row prints as its number in hex ("0x1f3").
void AppendPropertyLabel(uint32_t id, std::string* out);

// The widest label of the table, so that one column fits every known property.
size_t WidestPropertyLabel();

}  // namespace kelmo::host
