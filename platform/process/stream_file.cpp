/*
 * Opens files as close-on-exec descriptors and hands each to a StreamFile, which closes it exactly
 * once.
 */
#include "platform/process/stream_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/base/errno_error.h"

namespace vorn::process {

namespace {

Expected<int> OpenRetrying(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    // A signal can interrupt open, for instance on a FIFO, before anything is opened, so that case
    // is tried again.
    if (errno != EINTR) return Fail(ErrnoError("open", path, errno));
  }
}

}  // namespace

Expected<StreamFile> StreamFile::OpenForReading(const std::string& path) {
  VORN_ASSIGN_OR_RETURN(const int fd, OpenRetrying(path, O_RDONLY, 0), "");
  return StreamFile(fd);
}

Expected<StreamFile> StreamFile::Create(const std::string& path, mode_t mode) {
  VORN_ASSIGN_OR_RETURN(const int fd, OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, mode), "");
  return StreamFile(fd);
}

// Leaves -1 behind, which the destructor of the moved-from value skips.
StreamFile::StreamFile(StreamFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StreamFile::~StreamFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vorn::process
