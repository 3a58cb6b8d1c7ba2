/*
 * Keeps a growing byte buffer whose whole capacity is wiped before it is released; construction
 * fills it through Append, and destruction and move assignment release it through Clear.
 */
#include "platform/crypto/secret_bytes.h"

#include <algorithm>
#include <span>
#include <utility>

#include "platform/crypto/crypto.h"

namespace vorn::crypto {

SecretBytes::SecretBytes(std::string_view bytes) { Append(bytes); }

// The counts are zeroed by hand, since a defaulted move would leave the source with a size but no
// buffer.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Must come before the pointer is replaced, which would free the old bytes unwiped.
    Clear();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { Clear(); }

void SecretBytes::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    // Holding 13 bytes in 64 and adding 200 gives max(64, 128, 213) = 213.
    const std::size_t capacity = std::max<std::size_t>({64, capacity_ * 2, size_ + bytes.size()});
    auto grown = std::make_unique<char[]>(capacity);
    std::copy_n(data_.get(), size_, grown.get());
    if (data_) Wipe(std::span<char>(data_.get(), capacity_));
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  std::copy(bytes.begin(), bytes.end(), data_.get() + size_);
  size_ += bytes.size();
}

void SecretBytes::PopBack() {
  if (size_ == 0) return;
  --size_;
  Wipe(std::span<char>(data_.get() + size_, 1));
}

void SecretBytes::Clear() {
  if (data_) Wipe(std::span<char>(data_.get(), capacity_));
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace vorn::crypto
