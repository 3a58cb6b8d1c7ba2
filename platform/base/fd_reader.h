#pragma once
// FdReader: reads a file descriptor whose waits for input end when a context ends, for input
// that may never come (a terminal or a pipe that nobody writes to).

#include <cstddef>
#include <memory>
#include <span>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn {

class FdReader {
 public:
  /// A reader of `fd` (not owned; it must stay open while the reader lives) under `ctx`.
  /// Fails with "eventfd: <reason>" when the descriptor that wakes a wait cannot be made.
  [[nodiscard]] static Expected<FdReader> Create(const Context& ctx, int fd);

  FdReader(FdReader&&) noexcept;
  FdReader& operator=(FdReader&&) noexcept;
  ~FdReader();

  /// Waits until `fd` has input (or its end, or an error) and reads at most buffer.size()
  /// bytes as read(2) does: the count read, 0 at the end of the input. Fails with the
  /// context's error when the context ended before (cancellation wins over input that is
  /// there too), and with "poll: <reason>" or "read: <reason>" (ErrnoError, with its
  /// ErrnoDetail) when the descriptor fails; a descriptor that is not open gives "read: bad
  /// file descriptor". Interrupted and would-block reads are retried. Not thread-safe.
  [[nodiscard]] Expected<std::size_t> Read(std::span<char> buffer);

 private:
  struct Waker;
  FdReader(const Context& ctx, int fd, std::shared_ptr<const Waker> waker);

  Context ctx_;
  int fd_;
  // Shared with the cancel callback, which may run on another thread while the reader goes.
  std::shared_ptr<const Waker> waker_;
  Context::Registration registration_;
};

}  // namespace vorn
