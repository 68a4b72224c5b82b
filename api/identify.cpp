/*
 * Turns a file's opening bytes into a file id: IdentifyFile fetches them and rewinds, then
 * FileIdFor decides by comparing four-character codes.
 */
#include "api/identify.h"

#include <algorithm>
#include <cstring>

#include "frame/filter.h"

namespace kelmo::api {
namespace {

constexpr size_t kHeadBytes = 12;
constexpr size_t kTypeOffset = 4;
constexpr size_t kBrandOffset = 8;
constexpr size_t kCodeSize = 4;

// Top-level atoms that only a QuickTime movie opens with.
constexpr const char* kQuickTimeFirstAtoms[] = {"moov", "mdat", "wide", "free", "skip", "pnot"};

bool CodeAt(const uint8_t* head, size_t length, size_t offset, const char* code) {
  // The length test comes first, so memcmp stays within the given bytes: 8 bytes suffice for a
  // type, 12 for a brand.
  return length >= offset + kCodeSize && std::memcmp(head + offset, code, kCodeSize) == 0;
}

}  // namespace

std::optional<uint16_t> FileIdFor(const uint8_t* head, size_t length) {
  if (CodeAt(head, length, kTypeOffset, "ftyp")) {
    // A head of 8 to 11 bytes fails the brand's length test, so its "ftyp" counts as MPEG-4.
    return CodeAt(head, length, kBrandOffset, "qt  ") ? kFileIdQuickTime : kFileIdMpeg4;
  }
  for (const char* type : kQuickTimeFirstAtoms) {
    if (CodeAt(head, length, kTypeOffset, type)) {
      return kFileIdQuickTime;
    }
  }
  return std::nullopt;
}

std::optional<uint16_t> IdentifyFile(HostFile* file, bool* readable) {
  uint8_t head[kHeadBytes] = {};
  uint32_t delivered = 0;
  *readable = file->read(file, head, kHeadBytes, &delivered) == 0 &&
              file->seek(file, kHostSeekFromStart, 0) == 0;
  if (!*readable) {
    return std::nullopt;
  }
  // A short read is no failure: an empty file gives no id but leaves *readable true.
  return FileIdFor(head, std::min<size_t>(delivered, kHeadBytes));
}

}  // namespace kelmo::api
