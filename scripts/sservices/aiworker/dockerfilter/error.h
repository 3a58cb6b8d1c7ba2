#pragma once
// The refusal record of the Docker API filter and of the gateway profile: an HTTP status and
// the message its client is told, carried by a vorn::Error whose message is that text.

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::dockerfilter {

/// A refusal: the HTTP status to answer with and the message to send. Callers find it with
/// `error.As<dockerfilter::Error>()` and look only at Status.
class Error final : public ErrorDetail {
 public:
  Error(int status, std::string message) : Status(status), Message(std::move(message)) {}
  ~Error() override;

  int Status;
  std::string Message;
};

/// The error carrying the refusal {status, message}: its message is `message` unchanged, its
/// code kPermissionDenied for status 403 and kInvalidArgument for any other status.
[[nodiscard]] vorn::Error NewError(int status, std::string message);

/// A refusal of the gateway profile: status 403 and the message "vorn sandbox: " + `text`.
[[nodiscard]] vorn::Error Refusal(std::string_view text);

}  // namespace vorn::dockerfilter
