#include "platform/process/errors.h"

#include <cerrno>

#include <fmt/core.h>

#include "platform/base/errno_error.h"
#include "platform/gosem/strconv.h"

namespace vorn::process {

Error ExecError(std::string_view program, std::string_view reason, ErrorCode code) {
  return Error(fmt::format("exec: {}: {}", gosem::Quote(program), reason), code);
}

Error ContainsNul(std::string_view program, std::string_view what) {
  return ExecError(program, fmt::format("{} contains a NUL byte", what),
                   ErrorCode::kInvalidArgument);
}

Error InvalidEnvName(std::string_view name) {
  return InvalidArgument("invalid environment variable name {}", gosem::Quote(name));
}

Error WriterWithoutWrite(std::string_view stream) {
  return InvalidArgument("{} goes to a writer without a write function", stream);
}

Error StartedChildInput() {
  return InvalidArgument("a started child takes standard input from Write, not from the command");
}

Error StartedChildWriter(std::string_view stream) {
  return InvalidArgument("{} of a started child cannot go to a writer", stream);
}

Error InputClosed() {
  return Error("writing standard input: file already closed", ErrorCode::kFailedPrecondition);
}

Error InputBrokenPipe() { return ErrnoError("writing", "standard input", EPIPE); }

}  // namespace vorn::process
