// Our host's file objects: a file on disk, and a block of memory that tests can script.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame/host_file.h"

namespace kelmo::host {

#if !defined(_WIN32)
// Descriptors whose closing may wait a little: a program that reads file after file hands
// them here and they are closed together, one system call for each run of consecutive
// numbers, when kHeld of them are waiting, when an open runs out of descriptors, and at the end.
class DescriptorsToClose {
 public:
  static constexpr int kHeld = 16;

  DescriptorsToClose() = default;
  ~DescriptorsToClose() { CloseAll(); }
  DescriptorsToClose(const DescriptorsToClose&) = delete;
  DescriptorsToClose& operator=(const DescriptorsToClose&) = delete;

  void Add(int fd);
  // Closes every waiting descriptor; false when none was waiting.
  bool CloseAll();

 private:
  int waiting_[kHeld] = {};
  int count_ = 0;
};
#endif

// A file on disk with the 64-bit slots; it keeps its own position and reads at that position
// (pread, or ReadFile with an offset under Windows), so a fill is one system call.
//
// The first read from the start of the file reads as much as the reader's fill (the buffer
// size the global option sets) and keeps it: the identification's few bytes and the reader's
// first fill, which follows at the start, then come from one system call. Reads that lie in
// those bytes, or reach past them where the file ended inside them, are served from them. A
// read that begins less than two of its size before the end asks for twice its size, and the
// reads after it that lie in what it delivered are served from that.
struct DiskFile {
  HostFile slots;  // first: the filter sees this record
#if defined(_WIN32)
  void* handle = nullptr;  // the file's HANDLE; null when closed
#else
  int fd = -1;
#endif
  int64_t position = 0;
  int64_t size = 0;
  uint64_t bytesRead = 0;  // what the reads delivered
  uint32_t hostCalls = 0;
  uint32_t systemReads = 0;

  // Bytes of the file kept from one system read: its first bytes, once read, and later the
  // bytes from a read near its end with what follows it. The storage serves file after file.
  std::unique_ptr<uint8_t[]> head;
  uint32_t headCapacity = 0;
  uint32_t headWanted = 0;  // bytes the read asked for; 0 when none are kept
  uint32_t headLength = 0;  // bytes it delivered
  int64_t keptStart = 0;    // where they lie in the file
  bool headRead = false;    // the file open now has had its first read
#if !defined(_WIN32)
  DescriptorsToClose* closeLater = nullptr;  // when set, the descriptor is closed there
#endif

  DiskFile();
  ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Opens the file for reading; false with errno's text in *error when it cannot.
  bool Open(const std::string& path, std::string* error);
#if !defined(_WIN32)
  // Opens `name` relative to the open directory `directory` (or to the working directory for
  // AT_FDCWD), so that only the name's own components are looked up.
  bool OpenAt(int directory, const char* name, std::string* error);
#endif
  // Takes a file already open for reading, as Open would have opened it: the descriptor (the
  // handle under Windows) is the DiskFile's from then on, closed when it fails too. False with
  // the reason when it is not a file on disk.
#if defined(_WIN32)
  bool Adopt(void* opened, std::string* error);
#else
  bool Adopt(int descriptor, std::string* error);
#endif
  void Close();
  // Takes up a file just opened, of `length` bytes: read from its start, nothing kept of it.
  void Begin(int64_t length);
  // Reads `count` bytes at `offset` whole, apart from the filter's reads (a picture's bytes);
  // false when they cannot all be read.
  bool ReadWholeAt(int64_t offset, void* buffer, size_t count);
};

// The kinds of host call a script can count and refuse.
enum class HostCall : int { kRead, kSeek, kSeekFromEnd, kTell, kInfo, kCount };

// A block of memory behind the HostFile slots. By default it behaves like a well-mannered
// host; the script makes it lack its 64-bit slots, refuse the n-th call of a kind (or every
// one from the n-th), deliver short reads, deliver nothing from the n-th read on, shrink after
// the n-th read, report more bytes than a read asked for, or measure a larger size than the
// bytes it holds.
struct MemoryFile {
  HostFile slots;  // first: the filter sees this record
  const uint8_t* data = nullptr;
  int64_t dataSize = 0;     // the bytes it holds now
  int64_t claimedSize = 0;  // what a seek from the end measures
  int64_t position = 0;

  // Script.
  uint32_t readLimit = 0;                                       // 0: whole requests
  uint32_t refuseAt[static_cast<int>(HostCall::kCount)] = {};   // n-th call refused, 0 none
  uint32_t refuseAll[static_cast<int>(HostCall::kCount)] = {};  // nonzero: every call from the n-th
  uint32_t emptyFrom = 0;    // nonzero: reads from the n-th on succeed and deliver nothing
  uint32_t shrinkAfter = 0;  // nonzero: after the n-th read the file holds only shrinkTo bytes
  int64_t shrinkTo = 0;
  // Nonzero: a read that delivers all it was asked for reports this many bytes more, up to
  // 0xFFFFFFFF; it still writes only the bytes asked for.
  uint32_t overReport = 0;

  // The order of the reads: the furthest position a read began at, whether a read began behind
  // it, and whether one began past what the file holds after that.
  int64_t furthestRead = -1;
  bool readBehind = false;
  bool readPastHeldAfterBehind = false;

  // Counts.
  uint64_t bytesRead = 0;
  uint32_t calls[static_cast<int>(HostCall::kCount)] = {};
  uint32_t slotCalls[9] = {};

  MemoryFile(const void* bytes, int64_t size, bool wideSlots = true);
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  void SetWideSlots(bool wide);
  uint32_t TotalCalls() const;
  uint32_t Calls(HostCall kind) const { return calls[static_cast<int>(kind)]; }
  void RefuseNth(HostCall kind, uint32_t n) { refuseAt[static_cast<int>(kind)] = n; }
  void RefuseFrom(HostCall kind, uint32_t n) { refuseAll[static_cast<int>(kind)] = n; }
  // Measures `excess` bytes more than it holds.
  void MeasureMore(int64_t excess) { claimedSize = dataSize + excess; }
  // Counts a call of this kind and tells whether the script refuses it.
  bool Refused(HostCall kind);
};

}  // namespace kelmo::host
