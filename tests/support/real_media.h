// The real media files of the tests' data folder, by name, for suites that run every one.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_filter.h"

namespace kelmo::test {

// The names of the files in tests/data/media, sorted; the folder's README is not a file to read.
inline std::vector<std::string> RealMediaNames() {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(KELMO_TEST_DATA) + "/media")) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<uint8_t> ReadRealMedia(const std::string& name) {
  return ReadTestData("media/" + name);
}

// The media files of samples/, as "samples/NAME", sorted; their outputs and scripts are left out.
inline std::vector<std::string> SampleNames() {
  const std::filesystem::path folder = std::filesystem::path(KELMO_TEST_DATA) / ".." / ".." / "samples";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && extension != ".md" && extension != ".json" && extension != ".txt" &&
        extension != ".sh") {
      names.push_back("samples/" + entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file by its name in tests/data/media, or by "samples/NAME".
inline std::vector<uint8_t> ReadMediaOrSample(const std::string& name) {
  if (name.starts_with("samples/")) {
    return ReadTestData("../../" + name);
  }
  return ReadRealMedia(name);
}

// A test name from a file name: letters and digits only.
inline std::string TestNameOf(const std::string& fileName) {
  std::string name;
  for (const char c : fileName) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name.push_back(alnum ? c : '_');
  }
  return name;
}

}  // namespace kelmo::test
