#pragma once
// FakeHttpClient: an HttpClient that answers from a table of URLs without any network, and
// records every request it was asked to send. It keeps the real client's rules where a caller
// can see them: a response without a reason phrase gets the standard one, no redirect is
// followed, the body stops at the request's limit, an ended context fails the request, and
// errors name the request as `Get "URL": ...`.

#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/net/http_client.h"

namespace vorn::net::testing {

class FakeHttpClient final : public HttpClient {
 public:
  /// Answers requests for exactly `url` with `response` from now on. A URL without an answer
  /// gets a 404 with an empty body.
  void Respond(std::string url, HttpResponse response);
  /// Fails requests for exactly `url` with `error` (the failure of a connection, say),
  /// prefixed `Method "URL": ` as the real client's errors are.
  void FailWith(std::string url, Error error);

  /// Safe to call from several threads at once.
  [[nodiscard]] Expected<HttpResponse> Do(const Context& ctx,
                                          const HttpRequest& request) override;

  /// The requests asked for so far, in order, answered or not.
  std::vector<HttpRequest> requests() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::variant<HttpResponse, Error>> answers_;  // guarded by mu_
  std::vector<HttpRequest> requests_;                                  // guarded by mu_
};

}  // namespace vorn::net::testing
