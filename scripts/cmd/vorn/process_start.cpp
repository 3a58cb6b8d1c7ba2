#include "scripts/cmd/vorn/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/errno_error.h"

namespace vorn::cmd {

Status EnsureStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so open(2), which takes the lowest free one,
    // normally lands on `fd` itself. Not close-on-exec: it stands for a standard stream.
    const int null_fd = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null_fd < 0) return Fail(ErrnoError("open", "/dev/null", errno));
    if (null_fd == fd) continue;
    const int duplicated = ::dup2(null_fd, fd);
    const int dup_errno = errno;
    ::close(null_fd);
    if (duplicated < 0) return Fail(ErrnoError("dup2", "/dev/null", dup_errno));
  }
  return Ok();
}

Status IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    return Fail(ErrnoError("sigaction", "SIGPIPE", errno));
  }
  return Ok();
}

}  // namespace vorn::cmd
