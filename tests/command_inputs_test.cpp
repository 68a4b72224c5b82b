// The command's list of inputs: a walk's files ordered by their whole paths however they are
// stored, and each keeping its own reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/inputs.h"

namespace kelmo::cli {
namespace {

struct Listed {
  std::string path;
  std::string error;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> Contents(const InputTables& tables) {
  std::vector<Listed> contents;
  std::string storage;
  for (size_t i = 0; i < tables.size(); ++i) {
    contents.push_back({std::string(tables.Path(i, &storage)), std::string(tables.Error(i))});
  }
  return contents;
}
std::vector<Listed> Contents(const InputList& list) { return Contents(list.Tables()); }

// Names of 1 to 20 bytes from a small alphabet, so that many share long beginnings, are
// beginnings of one another, or differ only past their eighth byte; bytes from 0x80 up sort
// after ASCII, as whole strings compare.
std::vector<std::pair<std::string, std::string>> Names(size_t count, uint32_t seed) {
  const std::string alphabet = std::string("ab.-/0") + "\x80\xff";
  std::vector<std::pair<std::string, std::string>> names;  // directory, name
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const bool deep = (seed >> 7) % 3 == 0;
    std::string name = (seed >> 9) % 4 == 0 ? "same-beginning" : "";
    const size_t length = 1 + (seed >> 12) % 20;
    for (size_t j = 0; j < length; ++j) {
      seed = seed * 1664525u + 1013904223u;
      name.push_back(alphabet[(seed >> 16) % (alphabet.size() - 1)]);  // no '/' in a name
    }
    name.push_back('#');  // names are unique, as in a directory
    name.append(std::to_string(i));
    names.emplace_back(deep ? "sub/dir/" : "", name);
  }
  return names;
}

TEST(CommandInputs, AWalkIsOrderedByWholePathsWithItsReasons) {
  for (const size_t count : {size_t{2}, size_t{3}, size_t{50}, size_t{5000}}) {
    SCOPED_TRACE(count);
    InputList list;
    list.Add("first.mov");
    std::vector<Listed> expected;
    list.BeginRoot("walk/");
    size_t n = 0;
    for (const auto& [directory, name] : Names(count, static_cast<uint32_t>(count))) {
      std::string error;
      if (n++ % 7 == 0) {
        error.append("reason ").append(name);
      }
      list.AddBelowRoot(directory, name, error);
      expected.push_back({std::string("walk/").append(directory).append(name), error});
    }
    list.SortFrom(1);
    std::sort(expected.begin(), expected.end(),
              [](const Listed& a, const Listed& b) { return a.path < b.path; });
    expected.insert(expected.begin(), {"first.mov", ""});
    EXPECT_EQ(Contents(list), expected);
  }
}

TEST(CommandInputs, AWalkThatAlsoListsItsRootOrdersItWithTheRest) {
  InputList list;
  list.BeginRoot("tree/");
  list.AddBelowRoot("", "b.mov");
  list.Add("tree", "changed while it was walked");
  list.AddBelowRoot("a/", "x.mov", "Permission denied");
  list.AddBelowRoot("", "a.mov");
  list.SortFrom(0);
  list.Add("after.mp4");
  const std::vector<Listed> expected = {{"tree", "changed while it was walked"},
                                        {"tree/a.mov", ""},
                                        {"tree/a/x.mov", "Permission denied"},
                                        {"tree/b.mov", ""},
                                        {"after.mp4", ""}};
  EXPECT_EQ(Contents(list), expected);
}

TEST(CommandInputs, WalksAndFilesKeepTheirOwnRoots) {
  InputList list;
  list.BeginRoot("one/");
  list.AddBelowRoot("", "z.mov");
  list.AddBelowRoot("", "y.mov");
  list.SortFrom(0);
  list.Add("file.mov");
  list.BeginRoot("empty/");  // a walk that found nothing
  list.SortFrom(3);
  list.BeginRoot("two//");
  list.AddBelowRoot("d/", "b.mp4");
  list.AddBelowRoot("", "a.mp4");
  list.SortFrom(3);
  const std::vector<Listed> expected = {{"one/y.mov", ""},
                                        {"one/z.mov", ""},
                                        {"file.mov", ""},
                                        {"two//a.mp4", ""},
                                        {"two//d/b.mp4", ""}};
  EXPECT_EQ(Contents(list), expected);
}

TEST(CommandInputs, AnImageOfTheListReadsAsTheList) {
  InputList list;
  list.Add("missing.mov", "No such file or directory");
  list.BeginRoot("walk/");
  list.AddBelowRoot("sub/", "b.mp4");
  list.AddBelowRoot("", "a.m4a", "Permission denied");
  list.SortFrom(1);
  list.Add("plain.mov");
  const InputTables tables = list.Tables();
  std::vector<uint64_t> image((tables.ImageBytes() + 7) / 8);
  tables.WriteImage(image.data());
  // The list's own storage is gone: the image holds everything.
  const std::vector<Listed> expected = Contents(list);
  list = InputList();
  InputTables read;
  ASSERT_TRUE(InputTables::FromImage(image.data(), tables.ImageBytes(), &read));
  EXPECT_EQ(Contents(read), expected);
  EXPECT_EQ(expected.size(), 4u);
  // An image cut short, or claiming more entries than it could hold, is refused.
  EXPECT_FALSE(InputTables::FromImage(image.data(), tables.ImageBytes() - 8, &read));
  image[0] = uint64_t{1} << 60;
  EXPECT_FALSE(InputTables::FromImage(image.data(), tables.ImageBytes(), &read));
  // The empty list has an image too.
  const InputTables none = InputList().Tables();
  std::vector<uint64_t> empty((none.ImageBytes() + 7) / 8);
  none.WriteImage(empty.data());
  ASSERT_TRUE(InputTables::FromImage(empty.data(), none.ImageBytes(), &read));
  EXPECT_EQ(read.size(), 0u);
}

}  // namespace
}  // namespace kelmo::cli
