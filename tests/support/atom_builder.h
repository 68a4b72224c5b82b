// A small builder of big-endian bytes and nested atoms for tests. Atoms opened with Open()
// get their size filled in by Close(); OpenSized() writes a deliberate size that stays.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo::test {

class Bytes {
 public:
  Bytes& U8(uint8_t value) {
    data.push_back(value);
    return *this;
  }
  Bytes& U16(uint16_t value) {
    return U8(static_cast<uint8_t>(value >> 8)).U8(static_cast<uint8_t>(value));
  }
  Bytes& U32(uint32_t value) {
    return U16(static_cast<uint16_t>(value >> 16)).U16(static_cast<uint16_t>(value));
  }
  Bytes& U64(uint64_t value) {
    return U32(static_cast<uint32_t>(value >> 32)).U32(static_cast<uint32_t>(value));
  }
  // A four-character code; "\xA9nam" for the QuickTime types that open with 0xA9.
  Bytes& Code(std::string_view code) {
    for (int i = 0; i < 4; ++i) {
      U8(i < static_cast<int>(code.size()) ? static_cast<uint8_t>(code[static_cast<size_t>(i)])
                                           : ' ');
    }
    return *this;
  }
  Bytes& Text(std::string_view text) {
    for (const char c : text) {
      U8(static_cast<uint8_t>(c));
    }
    return *this;
  }
  Bytes& Raw(std::initializer_list<uint8_t> bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes& Append(const Bytes& other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
  Bytes& Zeros(size_t count) {
    data.insert(data.end(), count, 0);
    return *this;
  }

  // An atom whose 32-bit size is filled in when it closes.
  Bytes& Open(std::string_view type) {
    open_.push_back(data.size());
    return U32(0).Code(type);
  }
  // An atom with the 64-bit extended size, filled in when it closes.
  Bytes& OpenExtended(std::string_view type) {
    open_.push_back(data.size() | kExtendedFlag);
    return U32(1).Code(type).U64(0);
  }
  Bytes& Close() {
    const size_t mark = open_.back();
    open_.pop_back();
    const size_t start = mark & ~kExtendedFlag;
    const uint64_t size = data.size() - start;
    if ((mark & kExtendedFlag) != 0) {
      Put(start + 8, size, 8);
    } else {
      Put(start, size, 4);
    }
    return *this;
  }
  // An atom header with a size that is not filled in.
  Bytes& Header(uint32_t size, std::string_view type) { return U32(size).Code(type); }
  Bytes& ExtendedHeader(uint64_t size, std::string_view type) {
    return U32(1).Code(type).U64(size);
  }
  // A whole atom around a body.
  Bytes& Atom(std::string_view type, const Bytes& body) { return Open(type).Append(body).Close(); }

  size_t size() const { return data.size(); }

  std::vector<uint8_t> data;

 private:
  static constexpr size_t kExtendedFlag = size_t{1} << (sizeof(size_t) * 8 - 1);
  void Put(size_t at, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      data[at++] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  std::vector<size_t> open_;
};

// Text item records: length, language code, text.
inline Bytes TextRecord(uint16_t language, std::string_view text) {
  Bytes record;
  record.U16(static_cast<uint16_t>(text.size())).U16(language).Text(text);
  return record;
}

// The usual paths around user-data items and item-list items.
inline Bytes InMovieUserData(const Bytes& items) {
  Bytes file;
  file.Open("moov").Open("udta").Append(items).Close().Close();
  return file;
}

inline Bytes DataAtom(uint32_t indicator, std::string_view value) {
  Bytes atom;
  atom.Open("data").U32(indicator).U32(0).Text(value).Close();
  return atom;
}

// moov/udta/meta(version and flags)/ilst around the given items.
inline Bytes InItemList(const Bytes& items) {
  Bytes meta;
  meta.Open("meta").U32(0).Open("hdlr").U32(0).Code("mhlr").Code("mdir").Zeros(12).Close();
  meta.Open("ilst").Append(items).Close().Close();
  return InMovieUserData(meta);
}

}  // namespace kelmo::test
