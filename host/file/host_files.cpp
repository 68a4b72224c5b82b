#include "host/file/host_files.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "host/options/pomrix.h"

namespace kelmo::host {
namespace {

constexpr uint32_t kFailed = 1;
// The reader's fill when the option does not size it, and the sizes the option may give.
constexpr uint32_t kDefaultFillKilobytes = 2;
constexpr uint32_t kFillKilobytesLimit = 1u << 22;
// A fill larger than this is not kept as the head: it is read as the reader asks.
constexpr uint32_t kLargestHead = 1u << 20;
// A read near the end takes up to this many reads of its size more.
constexpr uint32_t kTailReads = 1;

// The head buffer of the last disk file this thread destroyed, kept for its next one, so
// that a batch of files allocates it once rather than once a file.
struct SpareHead {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t capacity = 0;
};

// The thread's spare head; none with mingw-w64, which at a thread's end can free a
// thread_local's storage before running its destructor, so that a thread_local owning memory
// corrupts the heap: there every disk file allocates its own.
SpareHead* ThreadSpareHead() {
#if defined(__MINGW32__)
  return nullptr;
#else
  thread_local SpareHead spare;
  return &spare;
#endif
}

DiskFile* Disk(HostFile* file) { return reinterpret_cast<DiskFile*>(file); }
MemoryFile* Memory(HostFile* file) { return reinterpret_cast<MemoryFile*>(file); }

// Positions a file at origin + offset; a negative result is refused.
bool Reposition(int64_t* position, int64_t size, uint32_t origin, int64_t offset) {
  const int64_t base = origin == kHostSeekFromEnd ? size : 0;
  const int64_t target = base + offset;
  if (target < 0) {
    return false;
  }
  *position = target;
  return true;
}

// Reads up to count bytes at `offset`; false when the system refuses.
bool ReadAt(DiskFile* disk, int64_t offset, void* buffer, uint32_t count, int64_t* got) {
#if defined(_WIN32)
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD read = 0;
  ++disk->systemReads;
  if (!ReadFile(static_cast<HANDLE>(disk->handle), buffer, count, &read, &at)) {
    // Reading at or past the end is not a failure: it delivers nothing.
    if (GetLastError() != ERROR_HANDLE_EOF) {
      return false;
    }
    read = 0;
  }
  *got = read;
#else
  ++disk->systemReads;
  const ssize_t read = pread(disk->fd, buffer, count, static_cast<off_t>(offset));
  if (read < 0) {
    return false;
  }
  *got = read;
#endif
  return true;
}

// The bytes of the reader's fill, as the reader sizes its buffer from the global option.
uint32_t ReaderFillBytes() {
  uint32_t area[4] = {};
  uint32_t length = sizeof area;
  uint32_t kilobytes = kDefaultFillKilobytes;
  if (UTGetGlobalOption(kOptionBufferKilobytes, area, &length) == 0 && area[0] != 0 &&
      area[0] < kFillKilobytesLimit) {
    kilobytes = area[0];
  }
  return kilobytes * 1024;
}

// Serves a read from the bytes kept, when it lies in them or reaches past them where the file
// ended inside them. False when the read is to go to the system.
bool ReadFromKept(DiskFile* disk, void* buffer, uint32_t count, uint32_t* delivered) {
  if (disk->headWanted == 0 || disk->position < disk->keptStart) {
    return false;
  }
  const int64_t into = disk->position - disk->keptStart;
  if (into > static_cast<int64_t>(disk->headLength)) {
    // Past a short read the file has ended: a read there delivers nothing.
    if (disk->headLength == disk->headWanted) {
      return false;
    }
    *delivered = 0;
    return true;
  }
  const auto available = static_cast<uint32_t>(disk->headLength - into);
  if (count > available && disk->headLength == disk->headWanted) {
    return false;  // the read goes on past the bytes kept into the rest of the file
  }
  const uint32_t served = std::min(count, available);
  std::memcpy(buffer, disk->head.get() + into, served);
  disk->position += served;
  disk->bytesRead += served;
  *delivered = served;
  return true;
}

// Reads `wanted` bytes at the position into the kept storage, which must hold them, and serves
// the read from them. False when the system refuses.
bool ReadIntoKept(DiskFile* disk, uint32_t wanted, void* buffer, uint32_t count,
                  uint32_t* delivered) {
  int64_t got = 0;
  disk->headWanted = 0;
  if (!ReadAt(disk, disk->position, disk->head.get(), wanted, &got)) {
    return false;
  }
  disk->keptStart = disk->position;
  disk->headLength = static_cast<uint32_t>(got);
  disk->headWanted = wanted;
  return ReadFromKept(disk, buffer, count, delivered);
}

// Serves a read from the file's first bytes, reading them first when this is the file's first
// read, from its start, and smaller than a fill. False when the read is to go to the system.
bool ReadFromHead(DiskFile* disk, void* buffer, uint32_t count, uint32_t* delivered) {
  if (!disk->headRead) {
    disk->headRead = true;
    const uint32_t fill = ReaderFillBytes();
    if (disk->position != 0 || count >= fill || fill > kLargestHead) {
      return false;
    }
    // Room for a fill and the tail that a read near the end takes with it (ReadNearEnd).
    const uint32_t room = fill * (1 + kTailReads);
    SpareHead* const spare = ThreadSpareHead();
    if (disk->headCapacity < room && spare != nullptr && spare->capacity >= room) {
      disk->head = std::move(spare->bytes);
      disk->headCapacity = spare->capacity;
      spare->capacity = 0;
    }
    if (disk->headCapacity < room) {
      disk->head.reset(new (std::nothrow) uint8_t[room]);
      disk->headCapacity = disk->head != nullptr ? room : 0;
      if (disk->head == nullptr) {
        return false;
      }
    }
    return ReadIntoKept(disk, fill, buffer, count, delivered);
  }
  return ReadFromKept(disk, buffer, count, delivered);
}

// A read that begins so near the end of the file that at most another read of its size follows
// it asks for that much more too: the filter's last reads of a file (the rest of the movie
// atom, its user data a few hundred bytes on) then come from one system call. It asks past the
// end as the file's length gave it, so that a short answer shows where the file ends now.
// False when the read is to go to the system as it is.
bool ReadNearEnd(DiskFile* disk, void* buffer, uint32_t count, uint32_t* delivered) {
  if (count > kLargestHead) {
    return false;
  }
  const uint32_t wanted = count * (1 + kTailReads);
  if (disk->position <= 0 || disk->size - disk->position > static_cast<int64_t>(wanted) ||
      disk->size - disk->position <= static_cast<int64_t>(count) ||
      disk->headCapacity < wanted) {
    return false;
  }
  return ReadIntoKept(disk, wanted, buffer, count, delivered);
}

uint32_t KELMO_CDECL DiskRead(HostFile* file, void* buffer, uint32_t count, uint32_t* delivered) {
  DiskFile* disk = Disk(file);
  ++disk->hostCalls;
  *delivered = 0;
  if (ReadFromHead(disk, buffer, count, delivered) ||
      ReadNearEnd(disk, buffer, count, delivered)) {
    return 0;
  }
  int64_t got = 0;
  if (!ReadAt(disk, disk->position, buffer, count, &got)) {
    return kFailed;
  }
  disk->position += got;
  disk->bytesRead += static_cast<uint64_t>(got);
  *delivered = static_cast<uint32_t>(got);
  return 0;
}

uint32_t KELMO_CDECL DiskSeek64(HostFile* file, uint32_t origin, int64_t offset) {
  DiskFile* disk = Disk(file);
  ++disk->hostCalls;
  return Reposition(&disk->position, disk->size, origin, offset) ? 0 : kFailed;
}

uint32_t KELMO_CDECL DiskSeek(HostFile* file, uint32_t origin, int32_t offset) {
  return DiskSeek64(file, origin, offset);
}

uint32_t KELMO_CDECL DiskTell64(HostFile* file, int64_t* position) {
  DiskFile* disk = Disk(file);
  ++disk->hostCalls;
  *position = disk->position;
  return 0;
}

uint32_t KELMO_CDECL DiskTell(HostFile* file, uint32_t* position) {
  DiskFile* disk = Disk(file);
  ++disk->hostCalls;
  *position = static_cast<uint32_t>(disk->position);
  return 0;
}

uint32_t KELMO_CDECL DiskInfo(HostFile* file, uint32_t query, void*) {
  ++Disk(file)->hostCalls;
  return query == kHostInfoLargeFile ? 0 : kFailed;
}

uint32_t KELMO_CDECL MemoryRead(HostFile* file, void* buffer, uint32_t count, uint32_t* delivered) {
  MemoryFile* memory = Memory(file);
  ++memory->slotCalls[1];
  const int64_t at = memory->position;
  memory->readBehind = memory->readBehind || at < memory->furthestRead;
  memory->readPastHeldAfterBehind =
      memory->readPastHeldAfterBehind || (memory->readBehind && at >= memory->dataSize);
  memory->furthestRead = std::max(memory->furthestRead, at);
  if (memory->Refused(HostCall::kRead)) {
    *delivered = 0xDEAD;  // a refusing host may leave anything there
    return kFailed;
  }
  const uint32_t n = memory->Calls(HostCall::kRead);
  int64_t available = memory->dataSize - memory->position;
  available = std::clamp<int64_t>(available, 0, count);
  if (memory->readLimit != 0) {
    available = std::min<int64_t>(available, memory->readLimit);
  }
  if (memory->emptyFrom != 0 && n >= memory->emptyFrom) {
    available = 0;
  }
  if (available > 0) {
    std::memcpy(buffer, memory->data + memory->position, static_cast<size_t>(available));
  }
  memory->position += available;
  memory->bytesRead += static_cast<uint64_t>(available);
  *delivered = static_cast<uint32_t>(available);
  if (memory->overReport != 0 && available == count) {
    *delivered = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{count} + memory->overReport, 0xFFFFFFFFu));
  }
  if (n == memory->shrinkAfter) {
    memory->dataSize = std::min(memory->dataSize, memory->shrinkTo);
  }
  return 0;
}

uint32_t MemorySeekTo(MemoryFile* memory, uint32_t origin, int64_t offset) {
  const HostCall kind = origin == kHostSeekFromEnd ? HostCall::kSeekFromEnd : HostCall::kSeek;
  if (memory->Refused(kind)) {
    return kFailed;
  }
  return Reposition(&memory->position, memory->claimedSize, origin, offset) ? 0 : kFailed;
}

uint32_t KELMO_CDECL MemorySeek(HostFile* file, uint32_t origin, int32_t offset) {
  ++Memory(file)->slotCalls[3];
  return MemorySeekTo(Memory(file), origin, offset);
}

uint32_t KELMO_CDECL MemorySeek64(HostFile* file, uint32_t origin, int64_t offset) {
  ++Memory(file)->slotCalls[7];
  return MemorySeekTo(Memory(file), origin, offset);
}

uint32_t KELMO_CDECL MemoryTell(HostFile* file, uint32_t* position) {
  MemoryFile* memory = Memory(file);
  ++memory->slotCalls[4];
  if (memory->Refused(HostCall::kTell)) {
    return kFailed;
  }
  *position = static_cast<uint32_t>(memory->position);
  return 0;
}

uint32_t KELMO_CDECL MemoryTell64(HostFile* file, int64_t* position) {
  MemoryFile* memory = Memory(file);
  ++memory->slotCalls[8];
  if (memory->Refused(HostCall::kTell)) {
    return kFailed;
  }
  *position = memory->position;
  return 0;
}

uint32_t KELMO_CDECL MemoryInfo(HostFile* file, uint32_t query, void*) {
  MemoryFile* memory = Memory(file);
  ++memory->slotCalls[5];
  if (memory->Refused(HostCall::kInfo)) {
    return kFailed;
  }
  return query == kHostInfoLargeFile ? 0 : kFailed;
}

}  // namespace

bool DiskFile::ReadWholeAt(int64_t offset, void* buffer, size_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    constexpr size_t kLargestRead = 1u << 30;
    int64_t got = 0;
    const auto asked = static_cast<uint32_t>(count < kLargestRead ? count : kLargestRead);
    if (!ReadAt(this, offset, bytes, asked, &got) || got <= 0) {
      return false;
    }
    bytes += got;
    offset += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

DiskFile::DiskFile() {
  slots = HostFile{nullptr,   &DiskRead, nullptr,     &DiskSeek,  &DiskTell,
                   &DiskInfo, nullptr,   &DiskSeek64, &DiskTell64};
}

DiskFile::~DiskFile() {
  Close();
  SpareHead* const spare = ThreadSpareHead();
  if (head != nullptr && spare != nullptr && headCapacity > spare->capacity) {
    spare->bytes = std::move(head);
    spare->capacity = headCapacity;
  }
}

void DiskFile::Begin(int64_t length) {
  size = length;
  position = 0;
  headRead = false;
  headWanted = 0;
  keptStart = 0;
}

#if defined(_WIN32)
namespace {

// The C library's errno for a system error, so that messages read as on other systems.
int ErrnoFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

}  // namespace

bool DiskFile::Open(const std::string& path, std::string* error) {
  Close();
  // Paths are UTF-8, as on other systems.
  const int units = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(units > 0 ? static_cast<size_t>(units) : 1, L'\0');
  if (units <= 0 ||
      MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), units) != units) {
    *error = std::strerror(ENOENT);
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = std::strerror(ErrnoFor(GetLastError()));
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = std::strerror(EISDIR);
    return false;
  }
  const HANDLE opened = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    *error = std::strerror(ErrnoFor(GetLastError()));
    return false;
  }
  // A pipe or a device has no length and may keep a read waiting: only files on disk are read.
  if (GetFileType(opened) != FILE_TYPE_DISK) {
    *error = "not a regular file";
    CloseHandle(opened);
    return false;
  }
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(opened, &length)) {
    *error = std::strerror(ErrnoFor(GetLastError()));
    CloseHandle(opened);
    return false;
  }
  handle = opened;
  Begin(length.QuadPart);
  return true;
}

bool DiskFile::Adopt(void* opened, std::string* error) {
  Close();
  LARGE_INTEGER length{};
  if (GetFileType(static_cast<HANDLE>(opened)) != FILE_TYPE_DISK) {
    *error = "not a regular file";
    CloseHandle(static_cast<HANDLE>(opened));
    return false;
  }
  if (!GetFileSizeEx(static_cast<HANDLE>(opened), &length)) {
    *error = std::strerror(ErrnoFor(GetLastError()));
    CloseHandle(static_cast<HANDLE>(opened));
    return false;
  }
  handle = opened;
  Begin(length.QuadPart);
  return true;
}

void DiskFile::Close() {
  if (handle != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle));
  }
  handle = nullptr;
}
#else
namespace {

// The text for a file that is no regular file: a FIFO, a socket or a device, which a read could
// wait on for ever or which has no length.
constexpr const char* kNotRegular = "not a regular file";

// Opens a path longer than the system takes in one call, a directory at a time from the
// working directory; gives the directory that holds the last component in *directory (or
// AT_FDCWD) and that component in *name.
bool OpenLongPathDirectory(const std::string& path, int* directory, std::string* name) {
  constexpr size_t kPiece = 1024;
  *directory = AT_FDCWD;
  size_t start = 0;
  if (!path.empty() && path[0] == '/') {
    *directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*directory < 0) {
      return false;
    }
  }
  for (;;) {
    // Each piece is relative to the directory reached so far: no slash may lead it.
    while (start < path.size() && path[start] == '/') {
      ++start;
    }
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last < start || path.size() - start <= kPiece) {
      name->assign(path, start, std::string::npos);
      return true;
    }
    // The longest run of whole components that fits in a piece, or one component.
    size_t end = path.rfind('/', start + kPiece);
    if (end == std::string::npos || end <= start) {
      end = path.find('/', start);
    }
    const std::string piece = path.substr(start, end - start);
    const int next = ::openat(*directory, piece.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*directory != AT_FDCWD) {
      ::close(*directory);
    }
    if (next < 0) {
      *directory = AT_FDCWD;
      return false;
    }
    *directory = next;
    start = end + 1;
  }
}

}  // namespace

bool DiskFile::Open(const std::string& path, std::string* error) {
  if (OpenAt(AT_FDCWD, path.c_str(), error)) {
    return true;
  }
  if (errno != ENAMETOOLONG) {
    return false;
  }
  // A path deeper than the system takes at once, as a directory walk may give.
  int directory = AT_FDCWD;
  std::string name;
  if (!OpenLongPathDirectory(path, &directory, &name)) {
    *error = std::strerror(errno);
    return false;
  }
  const bool opened = OpenAt(directory, name.c_str(), error);
  const int saved = errno;
  if (directory != AT_FDCWD) {
    ::close(directory);
  }
  errno = saved;
  return opened;
}

void DescriptorsToClose::Add(int fd) {
  waiting_[count_++] = fd;
  if (count_ == kHeld) {
    CloseAll();
  }
}

bool DescriptorsToClose::CloseAll() {
  if (count_ == 0) {
    return false;
  }
  std::sort(waiting_, waiting_ + count_);
  for (int first = 0; first < count_;) {
    int last = first;
    while (last + 1 < count_ && waiting_[last + 1] == waiting_[last] + 1) {
      ++last;
    }
    if (last == first || ::close_range(static_cast<unsigned>(waiting_[first]),
                                       static_cast<unsigned>(waiting_[last]), 0) != 0) {
      for (int i = first; i <= last; ++i) {
        ::close(waiting_[i]);
      }
    }
    first = last + 1;
  }
  count_ = 0;
  return true;
}

bool DiskFile::OpenAt(int directory, const char* name, std::string* error) {
  Close();
  // Without blocking, so that a FIFO is refused at once instead of waited on.
  fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && closeLater != nullptr &&
      closeLater->CloseAll()) {
    fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    const int reason = errno;
    // A socket cannot be opened at all; say what it is rather than why the open failed.
    struct stat named {};
    *error = reason == ENXIO && fstatat(directory, name, &named, 0) == 0 && !S_ISREG(named.st_mode)
                 ? kNotRegular
                 : std::strerror(reason);
    Close();
    errno = reason;
    return false;
  }
  if (S_ISDIR(info.st_mode) || !S_ISREG(info.st_mode)) {
    *error = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : kNotRegular;
    Close();
    errno = 0;
    return false;
  }
  Begin(info.st_size);
  return true;
}

bool DiskFile::Adopt(int descriptor, std::string* error) {
  Close();
  fd = descriptor;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = S_ISREG(info.st_mode) ? std::strerror(errno) : kNotRegular;
    Close();
    return false;
  }
  Begin(info.st_size);
  return true;
}

void DiskFile::Close() {
  if (fd >= 0 && closeLater != nullptr) {
    closeLater->Add(fd);
  } else if (fd >= 0) {
    ::close(fd);
  }
  fd = -1;
}
#endif

MemoryFile::MemoryFile(const void* bytes, int64_t size, bool wideSlots)
    : data(static_cast<const uint8_t*>(bytes)), dataSize(size), claimedSize(size) {
  slots = HostFile{nullptr,     &MemoryRead, nullptr, &MemorySeek, &MemoryTell,
                   &MemoryInfo, nullptr,     nullptr, nullptr};
  SetWideSlots(wideSlots);
}

void MemoryFile::SetWideSlots(bool wide) {
  slots.seek64 = wide ? &MemorySeek64 : nullptr;
  slots.tell64 = wide ? &MemoryTell64 : nullptr;
}

uint32_t MemoryFile::TotalCalls() const {
  uint32_t total = 0;
  for (const uint32_t count : slotCalls) {
    total += count;
  }
  return total;
}

bool MemoryFile::Refused(HostCall kind) {
  const int k = static_cast<int>(kind);
  const uint32_t n = ++calls[k];
  return n == refuseAt[k] || (refuseAll[k] != 0 && n >= refuseAll[k]);
}

}  // namespace kelmo::host
