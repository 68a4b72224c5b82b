// The walk: its list, a walk's files ordered by their whole paths however they are stored and
// each keeping its own reason, and kelmo_walk, which gives programs the same walk.
#include "api/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kelmo/kelmo.h"
#include "kelmo/kelmo_c.h"

namespace kelmo::api {
namespace {

struct Listed {
  std::string path;
  std::string error;
  bool operator==(const Listed&) const = default;
};
void PrintTo(const Listed& listed, std::ostream* out) {
  *out << '"' << listed.path << '"';
  if (!listed.error.empty()) {
    *out << " (" << listed.error << ')';
  }
}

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

TEST(WalkList, AWalkIsOrderedByWholePathsWithItsReasons) {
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

TEST(WalkList, AWalkThatAlsoListsItsRootOrdersItWithTheRest) {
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

TEST(WalkList, WalksAndFilesKeepTheirOwnRoots) {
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

// What kelmo_walk calls back with.
struct Walked {
  std::vector<Listed> inputs;
  static void Take(const char* path, const char* error, void* context) {
    static_cast<Walked*>(context)->inputs.push_back({path, error != nullptr ? error : ""});
  }
};

TEST(Walk, APathWithANulCharacterStandsForItselfInTheCppInterface) {
  const std::string withNul("a\0b.mov", 7);
  const std::vector<kelmo::Input> inputs = kelmo::Walk({"x.mov", withNul});
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].path, "x.mov");
  EXPECT_EQ(inputs[0].error, "");
  EXPECT_EQ(inputs[1].path, withNul);
  EXPECT_EQ(inputs[1].error, "embedded null byte");
}

TEST(Walk, RefusesMissingArguments) {
  const char* one[] = {"x.mov"};
  const char* withNull[] = {"x.mov", nullptr};
  struct Case {
    const char* name;
    const char* const* paths;
    size_t count;
    kelmo_walk_fn callback;
    int expected;
  };
  const Case cases[] = {
      {"no list", nullptr, 1, &Walked::Take, KELMO_ERROR_ARGUMENT},
      {"a null path", withNull, 2, &Walked::Take, KELMO_ERROR_ARGUMENT},
      {"no callback", one, 1, nullptr, KELMO_ERROR_ARGUMENT},
      {"an empty list", nullptr, 0, &Walked::Take, KELMO_OK},
      {"a path", one, 1, &Walked::Take, KELMO_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walked walked;
    EXPECT_EQ(kelmo_walk(c.paths, c.count, c.callback, &walked), c.expected);
    // A refused call calls back for nothing; a path that is no directory stands for itself.
    const std::vector<Listed> expected = c.expected == KELMO_OK && c.count != 0
                                             ? std::vector<Listed>{{"x.mov", ""}}
                                             : std::vector<Listed>{};
    EXPECT_EQ(walked.inputs, expected);
  }
}

#if !defined(_WIN32)
// A directory of its own for the test, removed with what it holds.
class WalkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kelmo-walk-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override {
    const std::string remove = "chmod -R u+rwx '" + root_ + "' && rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(remove.c_str()), 0);
  }
  void File(const std::string& name) {
    Directory(name.substr(0, name.rfind('/')));
    FILE* file = std::fopen((root_ + "/" + name).c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    std::fclose(file);
  }
  void Directory(const std::string& name) {
    std::string path = root_;
    for (size_t at = 0; at != std::string::npos && !name.empty();) {
      const size_t slash = name.find('/', at);
      path = root_ + "/" + name.substr(0, slash);
      mkdir(path.c_str(), 0700);
      at = slash == std::string::npos ? slash : slash + 1;
    }
  }
  std::string root_;
};

TEST_F(WalkTree, GivesTheCommandsInputsByItsRules) {
  for (const char* name : {"b/inner.M4A", "a.mov", "b/deeper/x.Mp4", "c.qt", "d.m4v", "e.m4b",
                           "f.m4p", "g.3gp", "h.3G2", "i.mj2", "j.f4v", "a-b.mp4", "notes.txt",
                           "song.mp3", "movie.mov.bak", "mov", "b/.mov", "z/target.mov"}) {
    File(std::string("tree/") + name);
  }
  // A link to a file counts as the file; a link to a directory is not followed; a FIFO is
  // passed over, as anything but files is.
  ASSERT_EQ(symlink("z/target.mov", (root_ + "/tree/link.mov").c_str()), 0);
  ASSERT_EQ(symlink("z", (root_ + "/tree/linked-dir").c_str()), 0);
  ASSERT_EQ(mkfifo((root_ + "/tree/fifo.mov").c_str(), 0600), 0);
  const bool privileged = geteuid() == 0;
  File("tree/locked/hidden.mov");
  ASSERT_EQ(chmod((root_ + "/tree/locked").c_str(), 0), 0);

  const std::string tree = root_ + "/tree";
  const std::string missing = root_ + "/missing.mov";
  const char* paths[] = {missing.c_str(), tree.c_str()};
  Walked walked;
  ASSERT_EQ(kelmo_walk(paths, 2, &Walked::Take, &walked), KELMO_OK);
  // A name that is its extension alone (".mov") names no media file.
  std::vector<Listed> expected = {{missing, ""}};
  for (const char* name :
       {"a-b.mp4", "a.mov", "b/deeper/x.Mp4", "b/inner.M4A", "c.qt", "d.m4v", "e.m4b", "f.m4p",
        "g.3gp", "h.3G2", "i.mj2", "j.f4v", "link.mov", "z/target.mov"}) {
    expected.push_back({tree + "/" + name, ""});
  }
  // The unreadable directory, in its place by path, with the reason.
  const Listed locked = privileged ? Listed{tree + "/locked/hidden.mov", ""}
                                   : Listed{tree + "/locked", "Permission denied"};
  expected.insert(
      std::lower_bound(expected.begin() + 1, expected.end(), locked,
                       [](const Listed& a, const Listed& b) { return a.path < b.path; }),
      locked);
  EXPECT_EQ(walked.inputs, expected);
  // As the command's list gives them, and the C++ interface.
  EXPECT_EQ(Contents(ExpandInputs({missing, tree})), expected);
  std::vector<Listed> fromCpp;
  for (const kelmo::Input& input : kelmo::Walk({missing, tree})) {
    fromCpp.push_back({input.path, input.error});
  }
  EXPECT_EQ(fromCpp, expected);
}
#endif

}  // namespace
}  // namespace kelmo::api
