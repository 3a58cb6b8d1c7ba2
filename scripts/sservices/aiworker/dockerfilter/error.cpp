/*
 * Builds errors that pair an HTTP status with the text the client is told.
 */
#include "scripts/sservices/aiworker/dockerfilter/error.h"

#include <utility>

namespace vorn::dockerfilter {

Error::~Error() = default;

vorn::Error NewError(int status, std::string message) {
  const ErrorCode code = status == 403 ? ErrorCode::kPermissionDenied : ErrorCode::kInvalidArgument;
  // Copied first because message itself is moved into the detail, which needs the same text.
  std::string text = message;
  return vorn::Error::WithDetail(std::move(text), code,
                                 std::make_shared<const Error>(status, std::move(message)));
}

vorn::Error Refusal(std::string_view text) {
  return NewError(403, std::string("vorn sandbox: ").append(text));
}

}  // namespace vorn::dockerfilter
