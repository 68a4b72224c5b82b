#include "cli/inputs.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kelmo::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMediaExtensions[] = {".mov", ".qt",  ".mp4", ".m4a", ".m4v", ".m4b",
                                                 ".m4p", ".3gp", ".3g2", ".mj2", ".f4v"};

#if defined(_WIN32)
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

void WalkArgument(const std::string& argument, InputList* found) { Walk(argument, found); }
#else
// One directory on the way down: the identity it had when it was read, where its name ends
// in the path, and its subdirectories still to be walked.
struct Level {
  dev_t device;
  ino_t inode;
  size_t pathLength;
  std::vector<std::string> subdirectories;
  size_t next = 0;
};

// Walks a directory tree of any depth in constant descriptors: a directory is read whole and
// closed before its subdirectories are entered, each from the one above it, and the walk climbs
// back through "..", checking that it reaches the directory it left. The path is one string that
// grows and shrinks with the depth. Links to directories are not followed, so a link cycle
// cannot trap the walk; links to media files are taken like the files.
class TreeWalk {
 public:
  explicit TreeWalk(InputList* found) : found_(found) {}

  void Run(const std::string& root) {
    path_ = root;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      found_->Add(path_, std::strerror(errno));
      return;
    }
    if (!Enter(fd)) {
      ::close(fd);
      return;
    }
    int current = fd;
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.subdirectories.size()) {
        // Done with this directory: back up to its parent.
        levels_.pop_back();
        if (levels_.empty()) {
          break;
        }
        path_.resize(levels_.back().pathLength);
        const int parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        current = parent;
        struct stat info {};
        if (parent < 0 || fstat(parent, &info) != 0 || info.st_dev != levels_.back().device ||
            info.st_ino != levels_.back().inode) {
          // The tree was moved while it was walked; what is left of it cannot be found again.
          found_->Add(path_, parent < 0 ? std::strerror(errno) : "changed while it was walked");
          if (parent >= 0) {
            ::close(parent);
          }
          levels_.clear();
          return;
        }
        continue;
      }
      const std::string name = std::move(level.subdirectories[level.next++]);
      path_.resize(level.pathLength);
      Join(name);
      const int child =
          ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        found_->Add(path_, std::strerror(errno));
        continue;
      }
      if (!Enter(child)) {
        ::close(child);
        continue;
      }
      ::close(current);
      current = child;
    }
    ::close(current);
  }

 private:
  // Reads the directory open at `fd` (the path names it): its media files go to the list, its
  // subdirectories onto a new level. False when it cannot be read; `fd` stays open either way.
  bool Enter(int fd) {
    struct stat info {};
    const int listing = fstat(fd, &info) == 0 ? ::dup(fd) : -1;
    DIR* directory = listing >= 0 ? fdopendir(listing) : nullptr;
    if (directory == nullptr) {
      found_->Add(path_, std::strerror(errno));
      if (listing >= 0) {
        ::close(listing);
      }
      return false;
    }
    Level level{info.st_dev, info.st_ino, path_.size(), {}, 0};
    errno = 0;
    while (const dirent* entry = readdir(directory)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") {
        continue;
      }
      unsigned char type = entry->d_type;
      struct stat kind {};
      if (type == DT_UNKNOWN) {
        type = fstatat(fd, entry->d_name, &kind, AT_SYMLINK_NOFOLLOW) != 0 ? DT_UNKNOWN
               : S_ISLNK(kind.st_mode)                                     ? DT_LNK
               : S_ISDIR(kind.st_mode)                                     ? DT_DIR
               : S_ISREG(kind.st_mode)                                     ? DT_REG
                                                                           : DT_UNKNOWN;
      }
      if (type == DT_LNK) {
        // A link counts as the file it names; a link to a directory is not followed.
        type = fstatat(fd, entry->d_name, &kind, 0) == 0 && S_ISREG(kind.st_mode) ? DT_REG
                                                                                  : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        level.subdirectories.emplace_back(name);
      } else if (type == DT_REG && HasMediaExtension(name)) {
        Join(name);
        found_->Add(path_);
        path_.resize(level.pathLength);
      }
      errno = 0;
    }
    const int error = errno;
    closedir(directory);
    if (error != 0) {
      found_->Add(path_, std::strerror(error));
      return false;
    }
    levels_.push_back(std::move(level));
    return true;
  }

  void Join(std::string_view name) {
    if (path_.empty() || path_.back() != '/') {
      path_.push_back('/');
    }
    path_.append(name);
  }

  InputList* found_;
  std::string path_;
  std::vector<Level> levels_;
};

void WalkArgument(const std::string& argument, InputList* found) { TreeWalk(found).Run(argument); }
#endif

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

std::string_view InputList::Path(size_t index, std::string* storage) const {
  const Entry& entry = entries_[index];
  if ((entry.length & kBelowRoot) == 0) {
    return Stored(entry);
  }
  const auto root = std::upper_bound(roots_.begin(), roots_.end(), index,
                                     [](size_t at, const Root& r) { return at < r.first; });
  storage->assign(std::prev(root)->path);
  storage->append(Stored(entry));
  return *storage;
}

std::string_view InputList::Error(size_t index) const {
  const uint32_t reason = entries_[index].error;
  return reason == 0 ? std::string_view() : std::string_view(errors_[reason - 1]);
}

void InputList::SortFrom(size_t first, std::string_view root) {
  const size_t count = entries_.size() - first;
  if (count == 0) {
    return;
  }
  // Below a root that every path of the range starts with, the paths keep only their rest: the
  // range lies at the end of the storage, in the order it was added, so it closes up in place.
  const bool allBelow =
      !root.empty() && std::all_of(entries_.begin() + static_cast<std::ptrdiff_t>(first),
                                   entries_.end(), [&](const Entry& entry) {
                                     const std::string_view stored = Stored(entry);
                                     return stored.size() > root.size() &&
                                            stored.substr(0, root.size()) == root;
                                   });
  if (allBelow) {
    size_t to = entries_[first].offset;
    for (size_t i = first; i < entries_.size(); ++i) {
      Entry& entry = entries_[i];
      const size_t rest = Stored(entry).size() - root.size();
      std::memmove(paths_.data() + to, paths_.data() + entry.offset + root.size(), rest);
      entry.offset = to;
      entry.length = static_cast<uint32_t>(rest) | kBelowRoot;
      to += rest;
    }
    paths_.resize(to);
    paths_.shrink_to_fit();
    roots_.push_back({first, std::string(root)});
    // The entries after this range are not below it.
    roots_.push_back({entries_.size(), std::string()});
  }
  if (count < 2) {
    return;
  }
  auto path = [this](const Entry& entry) { return Stored(entry); };
  // The paths of one walk share the directory's path: comparisons start after the longest
  // beginning they all share, with the next eight bytes as one number (bytes past a path's end
  // count as 0, below any byte a path holds), and read further only when those are equal. The
  // entries are sorted where they lie: a list beside them would outlive the sort in the
  // command's memory.
  const std::string_view head = path(entries_[first]);
  size_t common = head.size();
  for (size_t i = first + 1; i < entries_.size() && common > 0; ++i) {
    const std::string_view other = path(entries_[i]);
    // Mostly the whole beginning is shared: one comparison of it, and a search for where the
    // two part only when they do.
    const size_t length = std::min(common, other.size());
    if (std::memcmp(head.data(), other.data(), length) == 0) {
      common = length;
      continue;
    }
    size_t same = 0;
    while (head[same] == other[same]) {
      ++same;
    }
    common = same;
  }
  auto key = [&path, common](const Entry& entry) {
    const std::string_view stored = path(entry);
    const char* rest = stored.data() + common;
    const size_t size = stored.size() - common;
    uint64_t value = 0;
    if (size >= sizeof value) {
      std::memcpy(&value, rest, sizeof value);
      if constexpr (std::endian::native == std::endian::little) {
        value = __builtin_bswap64(value);
      }
      return value;
    }
    for (size_t i = 0; i < sizeof value; ++i) {
      value = value << 8 | (i < size ? static_cast<uint8_t>(rest[i]) : 0u);
    }
    return value;
  };
  std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end(),
            [&](const Entry& a, const Entry& b) {
              const uint64_t keyA = key(a);
              const uint64_t keyB = key(b);
              if (keyA != keyB) {
                return keyA < keyB;
              }
              return path(a).substr(common) < path(b).substr(common);
            });
}

bool HasMediaExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return false;
  }
  // The extension in ASCII lower case; every known one is at most five bytes with its dot.
  char lower[5];
  const size_t size = name.size() - dot;
  if (size > sizeof lower) {
    return false;
  }
  for (size_t i = 0; i < size; ++i) {
    const char c = name[dot + i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view extension(lower, size);
  for (const std::string_view media : kMediaExtensions) {
    if (extension == media) {
      return true;
    }
  }
  return false;
}

namespace {

// Whether the argument names a directory, through links; anything that cannot be looked at is
// not one.
bool IsDirectory(const std::string& argument) {
#if defined(_WIN32)
  std::error_code error;
  return fs::is_directory(fs::path(argument), error);
#else
  struct stat info {};
  return ::stat(argument.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

}  // namespace

InputList ExpandInputs(const std::vector<std::string>& arguments) {
  InputList inputs;
  for (const std::string& argument : arguments) {
    if (!IsDirectory(argument)) {
      // Anything else is opened as a file, which gives the reason when it cannot be.
      inputs.Add(argument);
      continue;
    }
    // The directory's files go straight into the list and are ordered where they lie.
    const size_t first = inputs.size();
    WalkArgument(argument, &inputs);
    inputs.SortFrom(first, argument.empty() || argument.back() == '/' ? argument : argument + '/');
  }
  return inputs;
}

}  // namespace kelmo::cli
