// The files a command line names: files as given, directories walked for media files.
#pragma once

#include <string>
#include <vector>

namespace kelmo::cli {

// One file to read, or an argument that gave no file, with the reason.
struct Input {
  std::string path;
  std::string error;  // empty when the path is to be read
};

// Expands the arguments in order. A directory gives the media files below it (by extension,
// any letter case), sorted by path; a missing argument, or a directory that cannot be walked,
// gives an Input with its error.
std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments);

// Whether a file name ends in one of the media extensions the directory walk takes.
bool HasMediaExtension(const std::string& name);

}  // namespace kelmo::cli
