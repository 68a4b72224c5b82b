// The disk file: reads from the first bytes it keeps, and from the system beyond them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/file/host_files.h"
#include "host/options/pomrix.h"

namespace kelmo::test {
namespace {

struct Read {
  int64_t at;
  uint32_t count;
};

struct Case {
  const char* name;
  size_t fileSize;
  uint32_t bufferKilobytes;  // 0: the option unset
  std::vector<Read> reads;
  uint32_t systemReads;
};

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(i * 31 + 7 + i / 251);
  }
  return bytes;
}

class DiskFileReads : public testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    UTClearGlobalOption(kOptionBufferKilobytes);
    if (!path_.empty()) {
      std::remove(path_.c_str());
    }
  }
  std::string path_;
};

// Every read delivers exactly the file's bytes at its position, whether the head serves it or
// the system does; the identification and the first fill together make one system read.
TEST_P(DiskFileReads, DeliverTheFileBytes) {
  const Case& c = GetParam();
  if (c.bufferKilobytes != 0) {
    UTSetGlobalOption(kOptionBufferKilobytes, c.bufferKilobytes);
  }
  const std::vector<uint8_t> bytes = Pattern(c.fileSize);
  path_ = testing::TempDir() + "disk_file_" + c.name + ".bin";
  FILE* out = std::fopen(path_.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  if (!bytes.empty()) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
  }
  std::fclose(out);

  host::DiskFile disk;
  std::string error;
  ASSERT_TRUE(disk.Open(path_, &error)) << error;
  HostFile* file = &disk.slots;
  uint64_t delivered = 0;
  for (const Read& read : c.reads) {
    ASSERT_EQ(file->seek64(file, kHostSeekFromStart, read.at), 0u);
    std::vector<uint8_t> got(read.count, 0xEE);
    uint32_t count = 0xDEAD;
    ASSERT_EQ(file->read(file, got.data(), read.count, &count), 0u);
    const size_t expected =
        read.at >= static_cast<int64_t>(bytes.size())
            ? 0
            : std::min<size_t>(read.count, bytes.size() - static_cast<size_t>(read.at));
    ASSERT_EQ(count, expected) << "read at " << read.at;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(count),
                           bytes.begin() + read.at))
        << "read at " << read.at;
    int64_t position = 0;
    file->tell64(file, &position);
    EXPECT_EQ(position, read.at + count);
    delivered += count;
  }
  EXPECT_EQ(disk.systemReads, c.systemReads);
  EXPECT_EQ(disk.bytesRead, delivered);

  // The next file opened through the same object starts without a head.
  ASSERT_TRUE(disk.Open(path_, &error)) << error;
  uint8_t head[12];
  uint32_t count = 0;
  const uint32_t before = disk.systemReads;
  ASSERT_EQ(file->read(file, head, sizeof head, &count), 0u);
  EXPECT_EQ(disk.systemReads, before + 1);
  EXPECT_EQ(count, std::min<size_t>(sizeof head, bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Heads, DiskFileReads,
    testing::Values(
        // Identification, then the first fill and one beyond it.
        Case{"identify_then_fill", 5000, 0, {{0, 12}, {0, 2048}, {2048, 2048}}, 2},
        Case{"fill_straddles_head", 5000, 0, {{0, 12}, {1000, 2048}}, 2},
        Case{"inside_head", 5000, 0, {{0, 12}, {100, 50}, {0, 2048}}, 1},
        // A file shorter than a fill: reads past its end deliver nothing, from the head.
        Case{"short_file", 100, 0, {{0, 12}, {0, 2048}, {100, 10}, {500, 10}}, 1},
        Case{"empty_file", 0, 0, {{0, 12}, {0, 2048}}, 1},
        // The option sizes the head as it sizes the fill.
        Case{"buffer_option", 10000, 4, {{0, 12}, {0, 4096}, {4096, 4096}}, 2},
        // A first read that is a whole fill, or not at the start, keeps no head.
        Case{"first_read_is_a_fill", 5000, 0, {{0, 2048}, {0, 12}}, 2},
        Case{"first_read_elsewhere", 5000, 0, {{100, 12}, {0, 12}}, 2},
        // A read less than two fills before the end takes the rest with it: the reads after
        // it up to the end and past it come from those bytes; one far from the end, or back
        // at the start, goes to the system.
        Case{"near_the_end",
             30000,
             0,
             {{0, 12}, {0, 2048}, {27000, 2048}, {29100, 2048}, {28000, 10}, {30000, 10},
              {40000, 10}},
             2},
        Case{"near_the_end_then_back", 30000, 0, {{0, 12}, {27000, 2048}, {0, 2048}}, 3},
        Case{"far_from_the_end", 30000, 0, {{0, 12}, {20000, 2048}, {22500, 2048}}, 3},
        Case{"ends_inside_a_fill", 30000, 0, {{0, 12}, {28500, 2048}, {29900, 2048}}, 3},
        Case{"near_the_end_of_larger_fills", 30000, 4, {{0, 12}, {23000, 4096}, {28000, 4096}},
             2}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A disk file takes the head buffer an earlier one left: what it delivers is its own file's
// bytes and nothing of the earlier file's, also when it is shorter, and a larger fill than
// the buffer kept gets a buffer of its size.
TEST(DiskFileHeads, ALaterFileDeliversOnlyItsOwnBytes) {
  struct File {
    size_t size;
    uint8_t salt;
    uint32_t bufferKilobytes;
  };
  const File files[] = {{5000, 0, 0}, {100, 1, 0}, {0, 2, 0}, {9000, 3, 4}, {3000, 4, 0}};
  const std::string path = testing::TempDir() + "disk_file_later.bin";
  for (const File& f : files) {
    SCOPED_TRACE(testing::Message() << f.size << " bytes, salt " << int{f.salt});
    if (f.bufferKilobytes != 0) {
      UTSetGlobalOption(kOptionBufferKilobytes, f.bufferKilobytes);
    } else {
      UTClearGlobalOption(kOptionBufferKilobytes);
    }
    const uint32_t fill = (f.bufferKilobytes != 0 ? f.bufferKilobytes : 2) * 1024;
    std::vector<uint8_t> bytes = Pattern(f.size);
    for (uint8_t& byte : bytes) {
      byte = static_cast<uint8_t>(byte ^ (f.salt * 0x55));
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    if (!bytes.empty()) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
    }
    std::fclose(out);

    host::DiskFile disk;
    std::string error;
    ASSERT_TRUE(disk.Open(path, &error)) << error;
    HostFile* file = &disk.slots;
    std::vector<uint8_t> got(fill, 0xEE);
    uint32_t count = 0;
    ASSERT_EQ(file->read(file, got.data(), 12, &count), 0u);
    ASSERT_EQ(count, std::min<size_t>(12, f.size));
    ASSERT_EQ(file->seek64(file, kHostSeekFromStart, 0), 0u);
    ASSERT_EQ(file->read(file, got.data(), fill, &count), 0u);
    ASSERT_EQ(count, std::min<size_t>(fill, f.size));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + count, bytes.begin()));
    EXPECT_EQ(disk.systemReads, 1u);
    ASSERT_EQ(file->read(file, got.data(), 10, &count), 0u);
    EXPECT_EQ(count, std::min<size_t>(10, f.size > fill ? f.size - fill : 0));
  }
  UTClearGlobalOption(kOptionBufferKilobytes);
  std::remove(path.c_str());
}

// A read near the end asks past the end the file had when it was opened: a file that has grown
// since gives its new bytes, from what that read delivered or from the system.
TEST(DiskFileHeads, AFileThatGrewGivesItsNewBytes) {
  const std::vector<uint8_t> bytes = Pattern(40000);
  const std::string path = testing::TempDir() + "disk_file_grown.bin";
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, 30000, out);
  std::fclose(out);
  host::DiskFile disk;
  std::string error;
  ASSERT_TRUE(disk.Open(path, &error)) << error;
  out = std::fopen(path.c_str(), "ab");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data() + 30000, 1, 10000, out);
  std::fclose(out);
  HostFile* file = &disk.slots;
  for (const Read& read : {Read{0, 12}, Read{27000, 2048}, Read{29500, 1000}, Read{31000, 2048},
                           Read{39000, 2048}}) {
    SCOPED_TRACE(read.at);
    ASSERT_EQ(file->seek64(file, kHostSeekFromStart, read.at), 0u);
    std::vector<uint8_t> got(read.count, 0xEE);
    uint32_t count = 0;
    ASSERT_EQ(file->read(file, got.data(), read.count, &count), 0u);
    ASSERT_EQ(count, std::min<size_t>(read.count, bytes.size() - static_cast<size_t>(read.at)));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + count, bytes.begin() + read.at));
  }
  EXPECT_EQ(disk.systemReads, 4u);
  std::remove(path.c_str());
}

#if !defined(_WIN32)
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Descriptors handed to the closer are closed in groups, and only they: one it was not given,
// lying between two it was, stays open. A full closer closes at once; the rest wait for the
// end. Disk files given the closer leave their descriptors to it.
TEST(DescriptorsToClose, ClosesWhatItWasGivenAndNothingBetween) {
  std::vector<int> given;
  int kept = -1;
  {
    host::DescriptorsToClose closer;
    for (int i = 0; i < host::DescriptorsToClose::kHeld + 3; ++i) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      if (i == 5) {
        kept = fd;
        continue;
      }
      given.push_back(fd);
    }
    // Handed over in an order of their own, as documents may close.
    std::reverse(given.begin(), given.begin() + 7);
    for (size_t i = 0; i + 2 < given.size(); ++i) {
      closer.Add(given[i]);
    }
    for (size_t i = 0; i + 2 < given.size(); ++i) {
      EXPECT_EQ(IsOpen(given[i]), i >= static_cast<size_t>(host::DescriptorsToClose::kHeld))
          << "descriptor " << given[i];
    }
    host::DiskFile disk;
    disk.closeLater = &closer;
    std::string error;
    ASSERT_TRUE(disk.Open("/proc/self/exe", &error)) << error;
    const int diskFd = disk.fd;
    disk.Close();
    EXPECT_TRUE(IsOpen(diskFd));
    given.push_back(diskFd);
    EXPECT_TRUE(IsOpen(kept));
  }
  for (size_t i = 0; i < given.size(); ++i) {
    // The first kHeld and the disk file's, which is last.
    const bool handedOver =
        i < static_cast<size_t>(host::DescriptorsToClose::kHeld) || i + 1 == given.size();
    EXPECT_EQ(IsOpen(given[i]), !handedOver) << "descriptor " << given[i];
  }
  EXPECT_TRUE(IsOpen(kept));
  for (int fd : given) {
    if (IsOpen(fd)) {
      close(fd);
    }
  }
  close(kept);
}
#endif

}  // namespace
}  // namespace kelmo::test
