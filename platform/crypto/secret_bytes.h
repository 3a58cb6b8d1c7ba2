#pragma once
// SecretBytes: bytes of a password or another secret, owned by one value at a time and
// overwritten with zeros when they go (moved from, cleared, grown or destroyed), so no copy
// of a secret stays behind in freed memory.

#include <cstddef>
#include <memory>
#include <string_view>

namespace vorn::crypto {

class SecretBytes {
 public:
  SecretBytes() = default;
  /// A copy of `bytes`; the caller wipes its own.
  explicit SecretBytes(std::string_view bytes);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  /// Adds `bytes` at the end; a larger buffer takes the old one's bytes and the old one is
  /// wiped before it is freed.
  void Append(std::string_view bytes);
  /// Removes the last byte, wiping it; nothing when empty.
  void PopBack();
  /// Wipes the bytes and makes the value empty.
  void Clear();

  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vorn::crypto
