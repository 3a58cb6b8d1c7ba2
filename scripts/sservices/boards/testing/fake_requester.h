#pragma once
// FakeRequester: an AccountRequester that answers from a handler in memory and records every
// request, for the tests of the boards client and its commands.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/sservices/account/requesters.h"

namespace vorn::boards::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::optional<std::string> body;
  std::string content_type;
};

struct FakeResponse {
  int status = 200;
  std::string body;
};

class FakeRequester final : public account::AccountRequester {
 public:
  using Handler = std::function<FakeResponse(const Context& ctx, const SeenRequest& request)>;
  explicit FakeRequester(Handler handler) : handler_(std::move(handler)) {}

  /// The handler's reply, kept up to the reply options' bound or handed to their sink.
  Expected<net::HttpResponse> AccountRequest(const Context& ctx, std::string_view method,
                                             std::string_view path,
                                             const std::optional<account::RequestBody>& body,
                                             const account::ReplyOptions& reply) const override;

  mutable std::vector<SeenRequest> requests;

 private:
  Handler handler_;
};

}  // namespace vorn::boards::testing
