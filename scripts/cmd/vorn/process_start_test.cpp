#include "scripts/cmd/vorn/process_start.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vorn::cmd {
namespace {

// Runs `body` in a forked child, where descriptors and signal dispositions may be changed
// freely, and gives its exit status (128 + the signal for a child killed by one).
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool IsDevNull(int fd) {
  struct stat got {};
  struct stat null {};
  return ::fstat(fd, &got) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(got.st_mode) &&
         got.st_rdev == null.st_rdev;
}

TEST(EnsureStandardDescriptors, ClosedOnesGetDevNullAndOpenOnesStay) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    // Exit status 0: as expected; 10 + fd: that descriptor is wrong; 20: a descriptor opened
    // afterwards took a standard stream's place.
    const int status = InChild([&] {
      int pipe_fds[2];
      if (::pipe(pipe_fds) != 0) return 1;
      // Every standard descriptor starts as the pipe's read end, then some are closed.
      for (int fd = 0; fd <= 2; ++fd) ::dup2(pipe_fds[0], fd);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      for (const int fd : closed) ::close(fd);
      if (!EnsureStandardDescriptors()) return 2;
      for (int fd = 0; fd <= 2; ++fd) {
        const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        struct stat st {};
        if (::fstat(fd, &st) != 0) return 10 + fd;
        if (was_closed != IsDevNull(fd) || (!was_closed && !S_ISFIFO(st.st_mode))) return 10 + fd;
      }
      const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      return next > STDERR_FILENO ? 0 : 20;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST(IgnoreBrokenPipes, AWriteToAPipeNobodyReadsFailsWithEpipe) {
  const int status = InChild([] {
    if (!IgnoreBrokenPipes()) return 2;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 1;
    ::close(pipe_fds[0]);
    const ssize_t written = ::write(pipe_fds[1], "x", 1);
    return written == -1 && errno == EPIPE ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "141 is death by SIGPIPE";
}

}  // namespace
}  // namespace vorn::cmd
