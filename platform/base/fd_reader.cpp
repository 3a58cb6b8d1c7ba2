#include "platform/base/fd_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

#include "platform/base/errno_error.h"

namespace vorn {

// The eventfd that the context's cancel callback signals; closed when the last holder goes.
struct FdReader::Waker {
  explicit Waker(int fd) : fd(fd) {}
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker() { ::close(fd); }

  void Wake() const {
    const std::uint64_t one = 1;
    if (::write(fd, &one, sizeof one) < 0) {
      // The counter is saturated: a wake-up is pending already.
    }
  }

  const int fd;
};

Expected<FdReader> FdReader::Create(const Context& ctx, int fd) {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return Fail(ErrnoError("eventfd", "", errno));
  return FdReader(ctx, fd, std::make_shared<const Waker>(wake));
}

FdReader::FdReader(const Context& ctx, int fd, std::shared_ptr<const Waker> waker)
    : ctx_(ctx), fd_(fd), waker_(std::move(waker)) {
  registration_ = ctx_.OnCancel([waker = waker_] { waker->Wake(); });
}

FdReader::FdReader(FdReader&&) noexcept = default;
FdReader& FdReader::operator=(FdReader&&) noexcept = default;
FdReader::~FdReader() = default;

// The time left until the context's deadline, for ppoll; nullopt without a deadline.
static std::optional<timespec> TimeLeft(const Context& ctx) {
  const std::optional<Context::Clock::time_point> deadline = ctx.Deadline();
  if (!deadline) return std::nullopt;
  const auto left = std::max(Context::Clock::duration::zero(), *deadline - Context::Clock::now());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return timespec{.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
                  .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
}

Expected<std::size_t> FdReader::Read(std::span<char> buffer) {
  for (;;) {
    // Also sees a deadline that ended the last wait: deadlines run no cancel callback.
    VORN_TRY(ctx_.Check(), "");
    pollfd fds[2] = {{fd_, POLLIN, 0}, {waker_->fd, POLLIN, 0}};
    std::optional<timespec> left = TimeLeft(ctx_);
    const int ready = ::ppoll(fds, 2, left ? &*left : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("poll", "", errno));
    }
    if (fds[1].revents != 0 || fds[0].revents == 0) continue;
    if ((fds[0].revents & POLLNVAL) != 0) return Fail(ErrnoError("read", "", EBADF));
    // POLLIN, POLLHUP or POLLERR: read(2) tells which, with the input, 0 or an errno.
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Fail(ErrnoError("read", "", errno));
  }
}

}  // namespace vorn
