/*
 * Moves the buffer's bytes to larger storage, which invalidates pointers taken earlier from End()
 * or View().
 */
#include "cli/text_buffer.h"

#include <new>

namespace kelmo::cli {

namespace {
constexpr size_t kSmallestStorage = 256;
}  // namespace

void TextBuffer::Grow(size_t more) {
  if (more > static_cast<size_t>(-1) / 2 - size_) {
    throw std::bad_alloc();
  }
  size_t capacity = capacity_ < kSmallestStorage ? kSmallestStorage : capacity_ * 2;
  if (capacity < size_ + more) {
    // With 256 bytes full, 300 more need 556, beyond the doubled 512.
    capacity = size_ + more;
  }
  // If this throws, the buffer still holds its old contents.
  char* data = new char[capacity];
  if (size_ != 0) {
    std::memcpy(data, data_, size_);
  }
  delete[] data_;
  data_ = data;
  capacity_ = capacity;
}

}  // namespace kelmo::cli
