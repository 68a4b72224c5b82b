// The inputs of a list of paths as the command reads them: files as given, directories walked
// for media files. One walk, with its rules, for the command and for kelmo_walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo::api {

// The list of inputs as plain tables, wherever they are held: in the list itself, or in an
// image of it in memory that processes share.
class InputTables {
 public:
  static constexpr uint32_t kBelowRoot = 0x80000000;  // in `length`: stored past its root
  struct Entry {
    uint64_t offset;  // of the path in `paths`
    uint32_t length;  // of the path, with kBelowRoot when it is stored past its root
    uint32_t error;   // 1 + the reason's index in `errors`, or 0
  };
  struct Text {
    uint64_t offset;  // in `texts`
    uint64_t length;
  };
  struct Root {
    uint64_t first;  // the first entry below it; it holds up to the next root's first
    Text path;
  };

  size_t size() const { return entryCount; }
  // The input's path: a view of the tables' own storage, or of *storage where the path is put
  // together from the walk's directory and the rest.
  std::string_view Path(size_t index, std::string* storage) const;
  std::string_view Error(size_t index) const;  // empty when the path is to be read

  const Entry* entries = nullptr;
  size_t entryCount = 0;
  const char* paths = nullptr;
  size_t pathBytes = 0;
  const Root* roots = nullptr;
  size_t rootCount = 0;
  const Text* errors = nullptr;
  size_t errorCount = 0;
  const char* texts = nullptr;
  size_t textBytes = 0;
};

// The inputs in order, each a file to read or an argument that gave no file, with the reason.
// A directory may give many thousands of files, so the paths share one string, the files of
// one walk keep only what follows the directory named on the command line (stored once), and
// only the inputs that failed keep a reason.
class InputList {
 public:
  void Add(std::string_view path, std::string_view error = {});
  // From here on the list holds the files of a walk of `root` (a directory's path ending in
  // '/'), which AddBelowRoot adds by what follows it.
  void BeginRoot(std::string_view root);
  // Adds the path root + directory + name, `directory` being empty or ending in '/'.
  void AddBelowRoot(std::string_view directory, std::string_view name,
                    std::string_view error = {});
  size_t size() const { return entries_.size(); }
  // Orders the inputs from `first` on, the last ones added, by path as whole strings.
  void SortFrom(size_t first);
  // Gives back the room the paths' storage grew by and no longer needs, once the list is whole.
  void Trim() { paths_.shrink_to_fit(); }
  // Views of the list's storage, valid until the list next changes: its paths and reasons.
  InputTables Tables() const;

 private:
  using Entry = InputTables::Entry;
  static constexpr uint32_t kBelowRoot = InputTables::kBelowRoot;
  std::string_view Stored(const Entry& entry) const {
    return std::string_view(paths_).substr(entry.offset, entry.length & ~kBelowRoot);
  }
  InputTables::Text Keep(std::string_view text);
  uint32_t Reason(std::string_view error);
  void StoreWhole(size_t first);
  std::string paths_;
  std::vector<Entry> entries_;
  std::vector<InputTables::Root> roots_;
  std::vector<InputTables::Text> errors_;
  std::string texts_;  // the roots' paths and the reasons
};

// Expands the arguments in order. A directory gives the media files below it (by extension,
// any letter case), sorted by path; a missing argument, or a directory that cannot be walked,
// gives an input with its error.
InputList ExpandInputs(const std::vector<std::string>& arguments);

// Whether the argument names a directory, through links.
bool NamesDirectory(const std::string& argument);

// Whether a file name ends in one of the media extensions the directory walk takes.
bool HasMediaExtension(std::string_view name);

}  // namespace kelmo::api
