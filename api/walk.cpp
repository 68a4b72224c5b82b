#include "api/walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "kelmo/kelmo_c.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kelmo::api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMediaExtensions[] = {".mov", ".qt",  ".mp4", ".m4a", ".m4v", ".m4b",
                                                 ".m4p", ".3gp", ".3g2", ".mj2", ".f4v"};
constexpr size_t kLongestExtension = 4;  // with its dot

// An extension's bytes as one number, the first the highest.
constexpr uint64_t ExtensionValue(std::string_view extension) {
  uint64_t value = 0;
  for (const char c : extension) {
    value = value << 8 | static_cast<uint8_t>(c);
  }
  return value;
}

constexpr auto kMediaExtensionValues = [] {
  std::array<uint64_t, std::size(kMediaExtensions)> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = ExtensionValue(kMediaExtensions[i]);
  }
  return values;
}();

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
  // `rootLength`: of the argument with a '/' at its end, which the list holds as the walk's root.
  TreeWalk(InputList* found, size_t rootLength) : found_(found), rootLength_(rootLength) {}

  void Run(const std::string& root) {
    path_ = root;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      Record(std::strerror(errno));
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
          Record(parent < 0 ? std::strerror(errno) : "changed while it was walked");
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
        Record(std::strerror(errno));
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
      Record(std::strerror(errno));
      if (listing >= 0) {
        ::close(listing);
      }
      return false;
    }
    Level level{info.st_dev, info.st_ino, path_.size(), {}, 0};
    // What the files' paths hold between the root and their names.
    below_.clear();
    if (path_.size() > rootLength_) {
      below_.append(path_, rootLength_);
      below_.push_back('/');
    }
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
        found_->AddBelowRoot(below_, name);
      }
      errno = 0;
    }
    const int error = errno;
    closedir(directory);
    if (error != 0) {
      Record(std::strerror(error));
      return false;
    }
    levels_.push_back(std::move(level));
    return true;
  }

  // Lists the path the walk stands on with the reason it gave no files.
  void Record(const char* error) {
    if (path_.size() > rootLength_) {
      found_->AddBelowRoot({}, std::string_view(path_).substr(rootLength_), error);
    } else {
      found_->Add(path_, error);
    }
  }

  void Join(std::string_view name) {
    if (path_.empty() || path_.back() != '/') {
      path_.push_back('/');
    }
    path_.append(name);
  }

  InputList* found_;
  size_t rootLength_;
  std::string path_;
  std::string below_;
  std::vector<Level> levels_;
};

void WalkArgument(const std::string& argument, InputList* found) {
  const std::string root = argument.back() == '/' ? argument : argument + '/';
  found->BeginRoot(root);
  TreeWalk(found, root.size()).Run(argument);
}
#endif

}  // namespace

InputTables::Text InputList::Keep(std::string_view text) {
  const InputTables::Text kept{texts_.size(), text.size()};
  texts_.append(text);
  return kept;
}

uint32_t InputList::Reason(std::string_view error) {
  if (error.empty()) {
    return 0;
  }
  errors_.push_back(Keep(error));
  return static_cast<uint32_t>(errors_.size());
}

void InputList::Add(std::string_view path, std::string_view error) {
  entries_.push_back({paths_.size(), static_cast<uint32_t>(path.size()), Reason(error)});
  paths_.append(path);
}

void InputList::BeginRoot(std::string_view root) {
  // A walk that found nothing leaves its root unused: the next one takes its place.
  if (!roots_.empty() && roots_.back().first == entries_.size()) {
    roots_.back().path = Keep(root);
  } else {
    roots_.push_back({entries_.size(), Keep(root)});
  }
}

void InputList::AddBelowRoot(std::string_view directory, std::string_view name,
                             std::string_view error) {
  const size_t length = directory.size() + name.size();
  entries_.push_back({paths_.size(), static_cast<uint32_t>(length) | kBelowRoot, Reason(error)});
  paths_.append(directory);
  paths_.append(name);
}

InputTables InputList::Tables() const {
  InputTables tables;
  tables.entries = entries_.data();
  tables.entryCount = entries_.size();
  tables.paths = paths_.data();
  tables.pathBytes = paths_.size();
  tables.roots = roots_.data();
  tables.rootCount = roots_.size();
  tables.errors = errors_.data();
  tables.errorCount = errors_.size();
  tables.texts = texts_.data();
  tables.textBytes = texts_.size();
  return tables;
}

std::string_view InputTables::Path(size_t index, std::string* storage) const {
  const Entry& entry = entries[index];
  const std::string_view stored(paths + entry.offset, entry.length & ~kBelowRoot);
  if ((entry.length & kBelowRoot) == 0) {
    return stored;
  }
  const Root* root = std::upper_bound(roots, roots + rootCount, index,
                                      [](size_t at, const Root& r) { return at < r.first; });
  const Text& rootPath = std::prev(root)->path;
  storage->assign(texts + rootPath.offset, rootPath.length);
  storage->append(stored);
  return *storage;
}

std::string_view InputTables::Error(size_t index) const {
  const uint32_t reason = entries[index].error;
  if (reason == 0) {
    return {};
  }
  const Text& text = errors[reason - 1];
  return std::string_view(texts + text.offset, text.length);
}

// Gives the entries from `first` on their whole paths again, so that they compare as they are
// stored: for a walk that also listed its root itself, as when the root could not be read.
void InputList::StoreWhole(size_t first) {
  std::string whole;
  std::string storage;
  const InputTables tables = Tables();
  for (size_t i = first; i < entries_.size(); ++i) {
    const std::string_view path = tables.Path(i, &storage);
    entries_[i].length = static_cast<uint32_t>(path.size());
    whole.append(path);
  }
  size_t offset = entries_[first].offset;
  paths_.resize(offset);
  paths_.append(whole);
  for (size_t i = first; i < entries_.size(); ++i) {
    entries_[i].offset = offset;
    offset += entries_[i].length;
  }
  while (!roots_.empty() && roots_.back().first >= first) {
    roots_.pop_back();
  }
}

namespace {

// Memory for one sort, given back to the system when it ends, so that the command does not
// keep it through the whole run.
class SortScratch {
 public:
  explicit SortScratch(size_t bytes) : bytes_(bytes) {
    if (bytes == 0) {
      return;
    }
#if defined(_WIN32)
    area_ = ::operator new(bytes, std::nothrow);
#else
    // Every page is written, and is had at once cheaper than page by page.
    area_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                 -1, 0);
    if (area_ == MAP_FAILED) {
      area_ = nullptr;
    }
#endif
  }
  ~SortScratch() {
    if (area_ != nullptr) {
#if defined(_WIN32)
      ::operator delete(area_);
#else
      munmap(area_, bytes_);
#endif
    }
  }
  SortScratch(const SortScratch&) = delete;
  SortScratch& operator=(const SortScratch&) = delete;
  void* area() const { return area_; }

 private:
  size_t bytes_;
  void* area_ = nullptr;
};

// Orders `count` sort keys, and the places in the range that go with them, by key, stably, a
// byte at a time from the lowest; `spareKeys` and `spareIndex` hold as many. Bytes that every
// key has alike take no pass. Returns where the order ended up: at `keys` or at `spareKeys`
// (and the index beside it).
bool RadixSort(uint64_t* keys, uint32_t* index, uint64_t* spareKeys, uint32_t* spareIndex,
               size_t count) {
  uint64_t differ = 0;  // the bits in which some key differs from the first
  for (size_t i = 1; i < count; ++i) {
    differ |= keys[i] ^ keys[0];
  }
  bool spare = false;
  for (unsigned byte = 0; byte < 8; ++byte) {
    const unsigned shift = 8 * byte;
    if (((differ >> shift) & 0xFF) == 0) {
      continue;
    }
    size_t bucket[256] = {};
    for (size_t i = 0; i < count; ++i) {
      ++bucket[(keys[i] >> shift) & 0xFF];
    }
    size_t at = 0;
    for (size_t value = 0; value < 256; ++value) {
      const size_t here = bucket[value];
      bucket[value] = at;
      at += here;
    }
    for (size_t i = 0; i < count; ++i) {
      const size_t to = bucket[(keys[i] >> shift) & 0xFF]++;
      spareKeys[to] = keys[i];
      spareIndex[to] = index[i];
    }
    std::swap(keys, spareKeys);
    std::swap(index, spareIndex);
    spare = !spare;
  }
  return spare;
}

}  // namespace

void InputList::SortFrom(size_t first) {
  const size_t count = entries_.size() - first;
  const auto begin = entries_.begin() + static_cast<std::ptrdiff_t>(first);
  // Paths below a root compare as their rest does, as long as all of the range are below it.
  const size_t below = static_cast<size_t>(std::count_if(
      begin, entries_.end(), [](const Entry& entry) { return (entry.length & kBelowRoot) != 0; }));
  if (below != 0 && below != count) {
    StoreWhole(first);
  }
  if (count < 2) {
    return;
  }
  auto path = [this](const Entry& entry) { return Stored(entry); };
  // The paths of one walk mostly share a beginning: they are ordered by the next eight bytes
  // after it (bytes past a path's end count as 0, below any byte a path holds), and those that
  // have these alike by the rest.
  const std::string_view head = path(*begin);
  size_t common = head.size();
  for (auto it = begin + 1; it != entries_.end() && common > 0; ++it) {
    const std::string_view other = path(*it);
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
  auto restBefore = [&path, common](const Entry& a, const Entry& b) {
    return path(a).substr(common) < path(b).substr(common);
  };

  // Places in the range are 32-bit numbers; a longer list is sorted where it lies.
  SortScratch scratch(count < UINT32_MAX ? count * 2 * (sizeof(uint64_t) + sizeof(uint32_t)) : 0);
  if (scratch.area() == nullptr) {
    std::sort(begin, entries_.end(), [&](const Entry& a, const Entry& b) {
      const uint64_t keyA = key(a);
      const uint64_t keyB = key(b);
      return keyA != keyB ? keyA < keyB : restBefore(a, b);
    });
    return;
  }
  uint64_t* keys = static_cast<uint64_t*>(scratch.area());
  uint64_t* spareKeys = keys + count;
  uint32_t* index = reinterpret_cast<uint32_t*>(spareKeys + count);
  uint32_t* spareIndex = index + count;
  for (size_t i = 0; i < count; ++i) {
    keys[i] = key(begin[static_cast<std::ptrdiff_t>(i)]);
    index[i] = static_cast<uint32_t>(i);
  }
  if (RadixSort(keys, index, spareKeys, spareIndex, count)) {
    keys = spareKeys;
    index = spareIndex;
  }
  // The entries move to their places along the cycles of the order: the entry at i is to take
  // the one at index[i]; a place that has its entry is marked with `count`.
  Entry* const entries = &*begin;
  for (size_t start = 0; start < count; ++start) {
    if (index[start] == count) {
      continue;
    }
    const Entry first = entries[start];
    size_t at = start;
    while (index[at] != start) {
      const size_t from = index[at];
      entries[at] = entries[from];
      index[at] = static_cast<uint32_t>(count);
      at = from;
    }
    entries[at] = first;
    index[at] = static_cast<uint32_t>(count);
  }
  // Paths alike in their eight bytes are ordered by the rest.
  for (size_t run = 0; run < count;) {
    size_t end = run + 1;
    while (end < count && keys[end] == keys[run]) {
      ++end;
    }
    if (end - run > 1) {
      std::sort(entries + run, entries + end, restBefore);
    }
    run = end;
  }
}

bool HasMediaExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kLongestExtension) {
    return false;
  }
  // The extension in ASCII lower case, as one number to compare with the known ones.
  uint64_t extension = 0;
  for (size_t i = dot; i < name.size(); ++i) {
    const char c = name[i];
    extension = extension << 8 |
                static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  for (const uint64_t media : kMediaExtensionValues) {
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

bool NamesDirectory(const std::string& argument) { return IsDirectory(argument); }

InputList ExpandInputs(const std::vector<std::string>& arguments) {
  InputList inputs;
  for (const std::string& argument : arguments) {
    if (!IsDirectory(argument)) {
      // Anything else is opened as a file, which gives the reason when it cannot be.
      inputs.Add(argument);
      continue;
    }
    // The directory's files go straight into the list and are ordered there.
    const size_t first = inputs.size();
    WalkArgument(argument, &inputs);
    inputs.SortFrom(first);
  }
  inputs.Trim();
  return inputs;
}

}  // namespace kelmo::api

extern "C" {

int kelmo_walk(const char* const* paths, size_t count, kelmo_walk_fn on_input, void* context) {
  if ((paths == nullptr && count != 0) || on_input == nullptr) {
    return KELMO_ERROR_ARGUMENT;
  }
  for (size_t i = 0; i < count; ++i) {
    if (paths[i] == nullptr) {
      return KELMO_ERROR_ARGUMENT;
    }
  }
  // The list is made whole before the first call: the callback may take as long as it likes,
  // and no directory is held open meanwhile.
  try {
    const kelmo::api::InputList inputs =
        kelmo::api::ExpandInputs(std::vector<std::string>(paths, paths + count));
    const kelmo::api::InputTables tables = inputs.Tables();
    std::string storage;
    std::string path;
    std::string error;
    for (size_t i = 0; i < tables.size(); ++i) {
      path.assign(tables.Path(i, &storage));
      const std::string_view reason = tables.Error(i);
      error.assign(reason);
      on_input(path.c_str(), reason.empty() ? nullptr : error.c_str(), context);
    }
  } catch (const std::bad_alloc&) {
    return KELMO_ERROR_MEMORY;
  }
  return KELMO_OK;
}

}  // extern "C"
