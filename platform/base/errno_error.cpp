#include "platform/base/errno_error.h"

#include <cerrno>
#include <cstring>

#include "platform/base/ascii.h"

namespace vorn {

std::string ErrnoText(int errno_value) {
  // The C library's English description, without a look for a translation (the program never
  // selects a locale, so strerror would give the same text, through gettext).
  // A missing file is by far the most common failure, and most are expected (a file looked
  // for that need not be there): its text is not looked up in the C library's table, whose
  // first use costs a start more than the rest of the error.
  if (errno_value == ENOENT) return "no such file or directory";
  std::string text;
  if (const char* description = ::strerrordesc_np(errno_value)) {
    text = description;
  } else {
    char buffer[256];
    // GNU strerror_r returns a pointer that may or may not be the buffer.
    text = ::strerror_r(errno_value, buffer, sizeof buffer);
  }
  if (!text.empty()) text[0] = AsciiToLower(text[0]);
  return text;
}

ErrorCode ErrnoCode(int errno_value) {
  switch (errno_value) {
    case ENOENT:
    case ENOTDIR:
      return ErrorCode::kNotFound;
    case EACCES:
    case EPERM:
    case EXDEV:
      return ErrorCode::kPermissionDenied;
    case EEXIST:
      return ErrorCode::kAlreadyExists;
    case EINVAL:
    case ENAMETOOLONG:
    case EISDIR:
    case ELOOP:
      return ErrorCode::kInvalidArgument;
    case EINTR:
      return ErrorCode::kAborted;
    case ENOSPC:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return ErrorCode::kResourceExhausted;
    case EAGAIN:
    case EBUSY:
      return ErrorCode::kUnavailable;
    default:
      return ErrorCode::kUnknown;
  }
}

Error ErrnoError(std::string_view op, std::string_view path, int errno_value) {
  std::string message(op);
  if (!path.empty()) message.append(" ").append(path);
  message.append(": ").append(ErrnoText(errno_value));
  return Error::WithDetail(std::move(message), ErrnoCode(errno_value),
                           std::make_shared<ErrnoDetail>(errno_value));
}

}  // namespace vorn
