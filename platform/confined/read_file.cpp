/*
 * Reads an already opened descriptor into one string, holding the byte bound twice: against the
 * size fstat reports, then against the bytes that really arrive. Reading starts at the
 * descriptor's current offset and leaves it moved.
 */
#include "platform/confined/read_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/base/errno_error.h"

namespace vorn::confined {

Error FileTooLarge(std::string_view op, std::string_view name, std::size_t max_bytes) {
  return Error(std::string(op) + " " + std::string(name) + ": file too large (over " +
                   std::to_string(max_bytes) + " bytes)",
               ErrorCode::kResourceExhausted);
}

Expected<std::string> ReadOpenFile(int fd, std::string_view name, std::size_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoError("stat", name, errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return Fail("read " + std::string(name) + ": not a regular file",
                ErrorCode::kFailedPrecondition);
  }
  const bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return Fail(FileTooLarge("read", name, max_bytes));
  }
  std::string content;
  // The size check above keeps this reservation within max_bytes, whatever size is reported.
  if (regular && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    // One byte more than the room left is asked for, so a file past the bound is noticed
    // without reading more of it.
    const std::size_t room = max_bytes - content.size();
    // With max_bytes 4 and 4 bytes held, room is 0 and want is 1: one more byte means too large,
    // none means the end. Testing room first also keeps room + 1 from wrapping.
    const std::size_t want = room >= sizeof buffer ? sizeof buffer : room + 1;
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read", name, errno));
    }
    if (got == 0) break;
    // Refusing before the append keeps content.size() within max_bytes, so the subtraction for
    // room cannot wrap.
    if (static_cast<std::size_t>(got) > room) return Fail(FileTooLarge("read", name, max_bytes));
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace vorn::confined
