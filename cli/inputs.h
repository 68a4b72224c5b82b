// The files a command line names: files as given, directories walked for media files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo::cli {

// The inputs in order, each a file to read or an argument that gave no file, with the reason.
// A directory may give many thousands of files, so the paths share one string and only the
// inputs that failed keep a reason.
class InputList {
 public:
  void Add(std::string_view path, std::string_view error = {});
  size_t size() const { return entries_.size(); }
  std::string_view Path(size_t index) const;
  std::string_view Error(size_t index) const;  // empty when the path is to be read
  // Orders the inputs from `first` on by path.
  void SortFrom(size_t first);

 private:
  struct Entry {
    size_t offset;    // of the path in paths_
    uint32_t length;  // of the path
    uint32_t error;   // 1 + the reason's index in errors_, or 0
  };
  std::string paths_;
  std::vector<Entry> entries_;
  std::vector<std::string> errors_;
};

// Expands the arguments in order. A directory gives the media files below it (by extension,
// any letter case), sorted by path; a missing argument, or a directory that cannot be walked,
// gives an input with its error.
InputList ExpandInputs(const std::vector<std::string>& arguments);

// Whether a file name ends in one of the media extensions the directory walk takes.
bool HasMediaExtension(std::string_view name);

}  // namespace kelmo::cli
