// The command's names for properties: keys in any case, other tools' names, the nearest name.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/keys.h"
#include "host/output/labels.h"

#ifndef KELMO_DOCS
#error "KELMO_DOCS must name the docs folder"
#endif

namespace kelmo::cli {
namespace {

// Matches the key exactly, case included, so expected ids don't depend on the lookup under test. A
// missing key records a failure without stopping the caller, which goes on with 0.
uint32_t IdOf(const char* key) {
  for (const host::PropertyLabel& row : host::PropertyLabels()) {
    if (std::string(row.key) == key) {
      return row.id;
    }
  }
  ADD_FAILURE() << "no key " << key;
  return 0;
}

TEST(CommandKeys, NamesInAnyCaseAndOtherToolsNames) {
  struct Case {
    const char* name;
    bool known;
    uint32_t id;
  };
  // The number form is read as hexadecimal in either case. "property_bb" is refused although 0xbb
  // is an id in use: that property has the key "title".
  const Case cases[] = {
      {"title", true, 0xbb},       {"Title", true, 0xbb},         {"TITLE", true, 0xbb},
      {"CreateDate", true, 0xab},  {"createdate", true, 0xab},    {"creation_time", true, 0xab},
      {"TVEpisodeID", true, 0xe7}, {"property_1f3", true, 0x1f3}, {"PROPERTY_1F3", true, 0x1f3},
      {"property_bb", false, 0},   {"titles", false, 0},          {"", false, 0},
      {"creation date", false, 0}, {"property_", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t id = 0;
    EXPECT_EQ(PropertyIdForName(c.name, &id), c.known);
    if (c.known) {
      EXPECT_EQ(id, c.id);
    }
  }
}

// If the page can't be opened, its text stays empty and the search below fails for each alias.
TEST(CommandKeys, EveryAliasNamesAKeyAndTheManualPageListsIt) {
  std::ifstream in(std::string(KELMO_DOCS) + "/kelmo.1");
  std::stringstream page;
  page << in.rdbuf();
  for (const KeyAlias& alias : KeyAliases()) {
    SCOPED_TRACE(alias.name);
    // An alias that a key already is in another case would say nothing.
    uint32_t id = 0;
    // EditDistance ignores case, so a distance of 0 means the two names differ in case at most.
    for (const host::PropertyLabel& row : host::PropertyLabels()) {
      EXPECT_NE(EditDistance(alias.name, row.key), 0u);
    }
    ASSERT_TRUE(PropertyIdForName(alias.name, &id));
    EXPECT_EQ(id, IdOf(alias.key));
    const std::string entry = ".B " + std::string(alias.name) + "\nThe key \\fB" + alias.key;
    EXPECT_NE(page.str().find(entry), std::string::npos);
  }
}

TEST(CommandKeys, TheNearestName) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  };
  // Swapping two neighbouring letters counts as two edits, as "titel" to "title" shows; "kitten"
  // to "sitting" is two replacements and one insertion.
  const Case distances[] = {{"", "", 0},           {"", "abc", 3},        {"kitten", "sitting", 3},
                            {"Title", "title", 0}, {"titel", "title", 2}, {"--jsn", "--json", 1}};
  // Both orders are checked because the distance must not depend on which name comes first.
  for (const Case& c : distances) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
  EXPECT_EQ(NearestKey("titel"), "title");
  EXPECT_EQ(NearestKey("creationdate"), "CreationDate");
  EXPECT_EQ(NearestKey("artst"), "artist");
  EXPECT_EQ(NearestKey("copyrigth"), "copyright");
  // Both keys are three edits away: "duration" adds three letters, "format" replaces two and adds
  // one.
  EXPECT_EQ(NearestKey("durat"), "duration");  // as near as "format", and its beginning
}

}  // namespace
}  // namespace kelmo::cli
