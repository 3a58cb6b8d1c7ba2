#pragma once
// UniqueFd: the move-only owner of one file descriptor, closed when the owner goes.

namespace vorn::confined {

class UniqueFd {
 public:
  UniqueFd() = default;
  /// Takes ownership of `fd` (-1 for none).
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Gives up ownership and returns the descriptor.
  int Release();
  /// Closes the descriptor now and returns close(2)'s errno, 0 on success (or when empty).
  int Close();

 private:
  int fd_ = -1;
};

}  // namespace vorn::confined
