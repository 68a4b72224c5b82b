#include "cli/inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace kelmo::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMediaExtensions[] = {".mov", ".qt",  ".mp4", ".m4a", ".m4v", ".m4b",
                                            ".m4p", ".3gp", ".3g2", ".mj2", ".f4v"};

// Collects the media files below `directory`; a directory that cannot be read is kept as an
// error. Links to directories are not followed, so a link cycle cannot trap the walk.
void Walk(const fs::path& directory, InputList* found) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) {
    found->Add(directory.string(), error.message());
    return;
  }
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      found->Add(directory.string(), error.message());
      return;
    }
    const fs::directory_entry& entry = *entries;
    std::error_code kindError;
    if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) {
      Walk(entry.path(), found);
    } else if (entry.is_regular_file(kindError) &&
               HasMediaExtension(entry.path().filename().string())) {
      found->Add(entry.path().generic_string());
    }
  }
  if (error) {
    found->Add(directory.string(), error.message());
  }
}

}  // namespace

void InputList::Add(std::string_view path, std::string_view error) {
  uint32_t reason = 0;
  if (!error.empty()) {
    errors_.emplace_back(error);
    reason = static_cast<uint32_t>(errors_.size());
  }
  entries_.push_back({paths_.size(), static_cast<uint32_t>(path.size()), reason});
  paths_.append(path);
}

std::string_view InputList::Path(size_t index) const {
  const Entry& entry = entries_[index];
  return std::string_view(paths_).substr(entry.offset, entry.length);
}

std::string_view InputList::Error(size_t index) const {
  const uint32_t reason = entries_[index].error;
  return reason == 0 ? std::string_view() : std::string_view(errors_[reason - 1]);
}

void InputList::SortFrom(size_t first) {
  const std::string_view paths(paths_);
  std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end(),
            [paths](const Entry& a, const Entry& b) {
              return paths.substr(a.offset, a.length) < paths.substr(b.offset, b.length);
            });
}

bool HasMediaExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return false;
  }
  const std::string_view extension = name.substr(dot);
  for (const char* media : kMediaExtensions) {
    const std::string_view known(media);
    if (known.size() == extension.size() &&
        std::equal(known.begin(), known.end(), extension.begin(), [](char k, char c) {
          return k == static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        })) {
      return true;
    }
  }
  return false;
}

InputList ExpandInputs(const std::vector<std::string>& arguments) {
  InputList inputs;
  for (const std::string& argument : arguments) {
    std::error_code error;
    if (!fs::is_directory(fs::path(argument), error)) {
      // Anything else is opened as a file, which gives the reason when it cannot be.
      inputs.Add(argument);
      continue;
    }
    // The directory's files go straight into the list and are ordered where they lie.
    const size_t first = inputs.size();
    Walk(fs::path(argument), &inputs);
    inputs.SortFrom(first);
  }
  return inputs;
}

}  // namespace kelmo::cli
