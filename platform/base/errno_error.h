#pragma once
// Errors of failed system calls, worded as Go words its path errors: "open /x: no such file
// or directory", with the code that matches the errno.

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn {

/// The reason text of an errno value in lower case: "no such file or directory".
std::string ErrnoText(int errno_value);
/// ENOENT → kNotFound, EACCES/EPERM → kPermissionDenied, EEXIST → kAlreadyExists …
ErrorCode ErrnoCode(int errno_value);
/// "<op> <path>: <reason>", or "<op>: <reason>" when `path` is empty. The errno is kept in an
/// ErrnoDetail.
Error ErrnoError(std::string_view op, std::string_view path, int errno_value);

struct ErrnoDetail : ErrorDetail {
  explicit ErrnoDetail(int e) : errno_value(e) {}
  int errno_value;
};

}  // namespace vorn
