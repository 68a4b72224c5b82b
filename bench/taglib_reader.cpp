// The TagLib peer: reads the item list of every file through TagLib's MP4 reader in one process
// and prints each tag as `key=value`, the way kelmo prints its properties. A directory argument
// is walked for the same extensions kelmo takes, in sorted order.
//
// usage: kelmo-taglib [--properties] FILE|DIR...
#include <taglib/mp4file.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The extension is lowercased before the exact comparison, so "CLIP.MOV" gives ".mov" and matches;
// a name without an extension gives an empty string, which matches nothing.
bool MediaExtension(const std::filesystem::path& path) {
  static const char* const kExtensions[] = {".mov", ".qt",  ".mp4", ".m4a", ".m4v", ".m4b",
                                            ".m4p", ".3gp", ".3g2", ".mj2", ".f4v"};
  std::string ext = path.extension().string();
  // std::tolower is undefined for a negative char, so each byte goes in as unsigned char.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* known) { return ext == known; });
}

// Appends to *files. An argument that is not a directory is taken as it stands, whatever its
// extension; one that does not exist also lands here and is reported when main opens it.
void Collect(const std::string& argument, std::vector<std::string>* files) {
  std::error_code error;
  if (!std::filesystem::is_directory(argument, error)) {
    files->push_back(argument);
    return;
  }
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argument, error)) {
    if (entry.is_regular_file(error) && MediaExtension(entry.path())) {
      found.push_back(entry.path().string());
    }
  }
  // Directory iteration has no set order. Only this argument's finds are sorted, so the arguments
  // keep their own order.
  std::sort(found.begin(), found.end());
  files->insert(files->end(), found.begin(), found.end());
}

}  // namespace

int main(int argc, char** argv) {
  // Static because stdout is still flushed from this buffer after main returns.
  static char output[1 << 16];
  std::setvbuf(stdout, output, _IOFBF, sizeof output);
  bool properties = false;
  std::vector<std::string> files;
  // The files are opened after this loop, so --properties counts wherever it stands.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--properties") == 0) {
      properties = true;
    } else {
      Collect(argv[i], &files);
    }
  }
  int failed = 0;
  for (const std::string& path : files) {
    TagLib::MP4::File file(path.c_str(), properties);
    if (!file.isValid()) {
      std::fprintf(stderr, "kelmo-taglib: %s: not read\n", path.c_str());
      ++failed;
      continue;
    }
    std::printf("%s\n", path.c_str());
    const TagLib::PropertyMap map = file.properties();
    for (const auto& [key, values] : map) {
      // A key with several values gives one line for each: two artists print two lines with the
      // same key.
      for (const TagLib::String& value : values) {
        std::printf("  %s=%s\n", key.toCString(true), value.toCString(true));
      }
    }
    if (properties && file.audioProperties() != nullptr) {
      std::printf("  channels=%d bitrate=%d\n", file.audioProperties()->channels(),
                  file.audioProperties()->bitrate());
    }
  }
  return failed == 0 ? 0 : 1;
}
