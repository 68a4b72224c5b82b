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
void Walk(const fs::path& directory, std::vector<Input>* found) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) {
    found->push_back({directory.string(), error.message()});
    return;
  }
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      found->push_back({directory.string(), error.message()});
      return;
    }
    const fs::directory_entry& entry = *entries;
    std::error_code kindError;
    if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) {
      Walk(entry.path(), found);
    } else if (entry.is_regular_file(kindError) &&
               HasMediaExtension(entry.path().filename().string())) {
      found->push_back({entry.path().generic_string(), ""});
    }
  }
  if (error) {
    found->push_back({directory.string(), error.message()});
  }
}

}  // namespace

bool HasMediaExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return false;
  }
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), extension) !=
         std::end(kMediaExtensions);
}

std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments) {
  std::vector<Input> inputs;
  for (const std::string& argument : arguments) {
    std::error_code error;
    if (!fs::is_directory(fs::path(argument), error)) {
      // Anything else is opened as a file, which gives the reason when it cannot be.
      inputs.push_back({argument, ""});
      continue;
    }
    std::vector<Input> found;
    Walk(fs::path(argument), &found);
    std::sort(found.begin(), found.end(),
              [](const Input& a, const Input& b) { return a.path < b.path; });
    inputs.insert(inputs.end(), found.begin(), found.end());
  }
  return inputs;
}

}  // namespace kelmo::cli
