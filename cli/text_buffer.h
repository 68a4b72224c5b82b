// The growable byte buffer into which the command renders its output. Most of what a rendering
// writes is a few bytes long: a run of such pieces is written into room taken once (Room), with
// no check of the capacity for each piece, and taken in at its end (CommitTo).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kelmo::cli {

namespace text_buffer_detail {
template <size_t kBytes>
inline void CopyWord(char* to, const char* from) {
  char word[kBytes];
  std::memcpy(word, from, kBytes);
  std::memcpy(to, word, kBytes);
}
}  // namespace text_buffer_detail

// Writes `count` bytes at `to` and gives the end. Up to 32 bytes are copied in line as two
// overlapping blocks of 16, 8 or 4 bytes (or as single bytes), longer runs by memcpy.
inline char* PutBytes(char* to, const char* from, size_t count) {
  using text_buffer_detail::CopyWord;
  constexpr size_t kShort = 32;
  if (count > kShort) {
    std::memcpy(to, from, count);
  } else if (count >= 16) {
    CopyWord<16>(to, from);
    CopyWord<16>(to + count - 16, from + count - 16);
  } else if (count >= 8) {
    CopyWord<8>(to, from);
    CopyWord<8>(to + count - 8, from + count - 8);
  } else if (count >= 4) {
    CopyWord<4>(to, from);
    CopyWord<4>(to + count - 4, from + count - 4);
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
  return to + count;
}
inline char* PutBytes(char* to, std::string_view text) {
  return PutBytes(to, text.data(), text.size());
}

// A constant text, copied as one block of its length.
template <size_t kSize>
char* Put(char* to, const char (&text)[kSize]) {
  std::memcpy(to, text, kSize - 1);
  return to + kSize - 1;
}

class TextBuffer final {
 public:
  TextBuffer() = default;
  ~TextBuffer() { delete[] data_; }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  TextBuffer(TextBuffer&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  TextBuffer& operator=(TextBuffer&&) = delete;

  void Append(std::string_view text) {
    if (text.size() > capacity_ - size_) {
      Grow(text.size());
    }
    PutBytes(data_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  void Push(char c) {
    if (size_ == capacity_) {
      Grow(1);
    }
    data_[size_++] = c;
  }
  // Room for `count` more bytes, to be written at End() and taken in with Commit.
  void Reserve(size_t count) {
    if (count > capacity_ - size_) {
      Grow(count);
    }
  }
  char* End() { return data_ + size_; }
  void Commit(size_t count) { size_ += count; }
  // Room for `count` more bytes from the place given, where pieces are written one after the
  // other; CommitTo(the end of the last) takes them in.
  char* Room(size_t count) {
    Reserve(count);
    return End();
  }
  void CommitTo(const char* end) { size_ = static_cast<size_t>(end - data_); }
  void PopBack() { --size_; }

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  size_t Capacity() const { return capacity_; }
  char Back() const { return data_[size_ - 1]; }
  std::string_view View() const { return std::string_view(data_, size_); }
  void Clear() { size_ = 0; }
  // Empties the buffer and gives its storage back.
  void Release() {
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

 private:
  // Makes room for `more` bytes past the size, at least doubling the storage; throws
  // std::bad_alloc as a string would when memory runs out.
  void Grow(size_t more);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kelmo::cli
