#pragma once
// StreamFile: a local file opened to be one of a child's standard streams (handed to a
// Command as process::Fd), for callers that open the file themselves so that they word its
// failure and choose when it is opened.

#include <sys/types.h>

#include <string>

#include "platform/base/error.h"

namespace vorn::process {

/// The move-only owner of one descriptor, closed when the value goes. Not inherited by
/// children except as the stream a Command duplicates it to.
class StreamFile {
 public:
  /// Opens `path` read-only. Fails with "open PATH: REASON" (the errno kept).
  [[nodiscard]] static Expected<StreamFile> OpenForReading(const std::string& path);
  /// Creates `path` with `mode` (before the umask), or truncates it when it exists, write-only.
  /// Fails with "open PATH: REASON" (the errno kept).
  [[nodiscard]] static Expected<StreamFile> Create(const std::string& path, mode_t mode);

  StreamFile(StreamFile&& other) noexcept;
  StreamFile& operator=(StreamFile&&) = delete;
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;
  ~StreamFile();

  int fd() const { return fd_; }

 private:
  explicit StreamFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vorn::process
